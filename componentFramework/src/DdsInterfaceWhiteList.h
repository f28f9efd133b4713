#pragma once

#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <string>
#include <vector>

namespace zenka::componentFramework {

struct LocalInterface {
    std::string name;     // "lo", "eth0"
    std::string address;  // dotted IPv4 address
};

// Every IPv4 address of this machine's interfaces, with its interface name.
std::vector<LocalInterface> LocalIpv4Interfaces();

// The IPv4 addresses a white list stands for: an entry is an interface name (all of its IPv4
// addresses) or an IPv4 address of one of the local interfaces. Addresses come in the order
// of the entries, each once. Throws std::runtime_error naming the first entry that matches
// no local interface.
std::vector<std::string> ResolveInterfaceWhiteList(const std::vector<std::string>& entries,
                                                   const std::vector<LocalInterface>& local);

// Restricts every UDPv4 transport of the participant to the given addresses; the built-in
// transports are replaced by their explicit equivalents (shared memory and UDPv4) so that
// the restriction can apply. Descriptors taken from a loaded profile are copied, not changed.
void ApplyInterfaceWhiteList(eprosima::fastdds::dds::DomainParticipantQos& qos,
                             const std::vector<std::string>& addresses);

}  // namespace zenka::componentFramework

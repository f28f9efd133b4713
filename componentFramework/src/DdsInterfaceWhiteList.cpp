/*
 * Turns a white list of interface names or IPv4 addresses into the local IPv4 addresses they stand
 * for, then writes those addresses into a participant's transport QoS. LocalIpv4Interfaces lists
 * the machine's IPv4 addresses with their interface names, and ResolveInterfaceWhiteList matches
 * each entry against such a list. ApplyInterfaceWhiteList then puts the resolved addresses on
 * every UDPv4 descriptor. When built-in transports are on, it first replaces them with explicit
 * shared-memory and UDPv4 descriptors.
 */
#include "DdsInterfaceWhiteList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "FastDdsCompat.h"

namespace zenka::componentFramework {

namespace {

// The canonical dotted form of an IPv4 address text, or empty when it is none.
std::string CanonicalIpv4(const std::string& text) {
    in_addr address{};
    // The text counts as an address only if inet_pton parses it as IPv4. Passing it back through
    // inet_ntop makes it comparable, as text, with the addresses that LocalIpv4Interfaces renders
    // the same way.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return {};
    }
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

// A linear search keeps each address at its first position. So an interface that is named and also
// given by its address appears once, where it first came.
void AddOnce(std::vector<std::string>& addresses, const std::string& address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        addresses.push_back(address);
    }
}

}  // namespace

std::vector<LocalInterface> LocalIpv4Interfaces() {
    ifaddrs* list = nullptr;
    // On failure no list was allocated, so there is nothing to free before throwing the errno
    // text.
    if (getifaddrs(&list) != 0) {
        throw std::runtime_error(std::string("cannot list the network interfaces: ") +
                                 std::strerror(errno));
    }
    std::vector<LocalInterface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address, and non-IPv4 families such as IPv6, are skipped. An
        // interface with several IPv4 addresses yields one entry per address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        char buffer[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer);
        interfaces.push_back({entry->ifa_name, buffer});
    }
    freeifaddrs(list);
    return interfaces;
}

std::vector<std::string> ResolveInterfaceWhiteList(const std::vector<std::string>& entries,
                                                   const std::vector<LocalInterface>& local) {
    std::vector<std::string> addresses;
    for (const auto& entry : entries) {
        const std::string asAddress = CanonicalIpv4(entry);
        bool matched = false;
        for (const auto& interface : local) {
            // A name can match several entries, one per address of that interface; all of them are
            // added.
            if (asAddress.empty() ? interface.name == entry : interface.address == asAddress) {
                AddOnce(addresses, interface.address);
                matched = true;
            }
        }
        // One unmatched entry fails the whole list, so no partial result is returned. An empty
        // entry list yields an empty result.
        if (!matched) {
            throw std::runtime_error("interface white list entry '" + entry +
                                     "' matches no local interface with an IPv4 address");
        }
    }
    return addresses;
}

void ApplyInterfaceWhiteList(eprosima::fastdds::dds::DomainParticipantQos& qos,
                             const std::vector<std::string>& addresses) {
    auto& transport = qos.transport();
    for (auto& descriptor : transport.user_transports) {
        // Only UDPv4 descriptors get the allow list; other user transports are kept as they are.
        if (auto udp = std::dynamic_pointer_cast<DdsUDPv4TransportDescriptor>(descriptor)) {
            // The profile's descriptor may be shared with the loaded profile: change a copy.
            auto restricted = std::make_shared<DdsUDPv4TransportDescriptor>(*udp);
            // Any allow list the descriptor already had is replaced, not extended.
            InterfaceAllowList(*restricted) = addresses;
            descriptor = restricted;
        }
    }
    // Built-in transports offer no descriptor to restrict, so they are switched off and rebuilt
    // explicitly. The socket buffer sizes from the transport QoS are carried over to the new UDPv4
    // descriptor.
    if (transport.use_builtin_transports) {
        transport.use_builtin_transports = false;
        transport.user_transports.push_back(std::make_shared<DdsSharedMemTransportDescriptor>());
        auto udp = std::make_shared<DdsUDPv4TransportDescriptor>();
        udp->sendBufferSize = transport.send_socket_buffer_size;
        udp->receiveBufferSize = transport.listen_socket_buffer_size;
        InterfaceAllowList(*udp) = addresses;
        transport.user_transports.push_back(udp);
    }
}

}  // namespace zenka::componentFramework

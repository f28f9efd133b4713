/*
 * Finds the highest DDS domain id for which every port Fast DDS derives stays within 16 bits, and
 * rejects a domain id above it. The sums are done in 64 bits, so they cannot wrap. A port is
 * portBase plus domainIDGain times the domain id plus an offset.
 */
#include "DdsPorts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace zenka::componentFramework {

namespace {

constexpr uint64_t HIGHEST_PORT = 65535;

std::string Settings(const DdsPortParameters& port) {
    return "port base " + std::to_string(port.portBase) + ", domain id gain " +
           std::to_string(port.domainIDGain);
}

}  // namespace

std::optional<uint32_t> HighestDomainId(const DdsPortParameters& port, int32_t participantId) {
    // Discovery multicast (d0), discovery unicast (d1), user multicast (d2), user unicast (d3);
    // the unicast ones rise with the participant id.
    const uint64_t participantOffset =
        uint64_t{port.participantIDGain} * static_cast<uint64_t>(std::max(participantId, 0));
    // The multicast offsets are fixed, while the unicast ones also carry the participant offset. A
    // negative participant id counts as 0.
    const uint64_t highestOffset =
        std::max({uint64_t{port.offsetd0}, uint64_t{port.offsetd2},
                  port.offsetd1 + participantOffset, port.offsetd3 + participantOffset});
    // This is the highest port for domain 0. For example, portBase 7400, offsets d0 0, d1 10, d2
    // 1, d3 11, participantIDGain 2 and participant 0 give 7411.
    const uint64_t lowest = port.portBase + highestOffset;
    if (lowest > HIGHEST_PORT) {
        return std::nullopt;
    }
    // With a zero gain every domain uses the same ports, so any id fits.
    if (port.domainIDGain == 0) {
        return std::numeric_limits<uint32_t>::max();
    }
    // Integer division rounds down. Continuing the example with gain 250: (65535 - 7411) / 250 =
    // 232.
    return static_cast<uint32_t>((HIGHEST_PORT - lowest) / port.domainIDGain);
}

void CheckDomainId(uint32_t domainId, const DdsPortParameters& port, int32_t participantId) {
    const auto highest = HighestDomainId(port, participantId);
    if (!highest) {
        throw std::runtime_error("no DDS domain id can be used with the port settings (" +
                                 Settings(port) + "): the ports would pass 65535");
    }
    // No domain id fits is reported apart from a domain id that is too high, and the second
    // message gives the highest allowed.
    if (domainId > *highest) {
        throw std::runtime_error("DDS domain id " + std::to_string(domainId) +
                                 " is out of range: the highest that the port settings (" +
                                 Settings(port) + ") allow is " + std::to_string(*highest));
    }
}

}  // namespace zenka::componentFramework

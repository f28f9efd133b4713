// The domain ids that Fast DDS can use with a participant's port settings.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "DdsPorts.h"

using namespace zenka::componentFramework;

namespace {

// Only the port base and the domain id gain are set; every other field keeps what a
// default-constructed DdsPortParameters holds.
DdsPortParameters Ports(uint16_t portBase, uint16_t domainIdGain) {
    DdsPortParameters port;
    port.portBase = portBase;
    port.domainIDGain = domainIdGain;
    return port;
}

}  // namespace

// With the usual RTPS port mapping, participant 62 of domain 232 takes 7400 + 58000 + 10 + 124 =
// 65534 and 65535, while participant 63 would need 65537, hence 231. A base of 65524 fits domain
// 0, since 65524 + 11 = 65535, but 65525 does not. A gain of 1 allows 7400 + d + 11 <= 65535.
// Participant -1 is expected to bound like participant 0.
TEST(DdsPorts, HighestDomainId) {
    // Expected result meaning that every 32-bit domain id fits, as with a gain of 0.
    constexpr uint32_t ANY = std::numeric_limits<uint32_t>::max();
    const struct {
        const char* name;
        DdsPortParameters port;
        int32_t participantId;
        // std::nullopt when the port base leaves no domain id whose ports stay within 16 bits.
        std::optional<uint32_t> highest;
    } cases[] = {
        // 7400 + 250 * 232 + 11 = 65411: discovery and user unicast of participant 0.
        {"defaults, participant chosen by Fast DDS", DdsPortParameters(), -1, 232},
        {"defaults, participant 0", DdsPortParameters(), 0, 232},
        {"defaults, participant 62 ends on 65535", DdsPortParameters(), 62, 232},
        {"defaults, participant 63", DdsPortParameters(), 63, 231},
        {"a higher port base", Ports(65000, 250), -1, 2},
        {"a port base that leaves room for domain 0 only", Ports(65524, 250), -1, 0},
        {"a port base that leaves no room", Ports(65525, 250), -1, std::nullopt},
        {"a domain id gain of 1", Ports(7400, 1), -1, 65535 - 7411},
        {"no domain id gain: every domain on the same ports", Ports(7400, 0), -1, ANY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HighestDomainId(c.port, c.participantId), c.highest) << c.name;
    }
}

// Default settings accept ids up to 232 and refuse each larger id with a message naming the
// settings. For 4294967295, 250 times the id is -250 modulo 2^32, so the unicast port would come
// out as 7400 - 250 + 11 = 7161, which is a valid port and must still be refused.
TEST(DdsPorts, CheckDomainIdRefusesEveryIdPastTheHighest) {
    const DdsPortParameters defaults;
    for (const uint32_t domainId : {0u, 1u, 232u}) {
        EXPECT_NO_THROW(CheckDomainId(domainId, defaults, -1)) << domainId;
    }
    // Ids whose 32-bit port arithmetic wraps onto the ports of domain 0 and below are no
    // exception.
    for (const uint32_t domainId : {233u, 2147483647u, 2147483648u, 4294967295u}) {
        try {
            CheckDomainId(domainId, defaults, -1);
            ADD_FAILURE() << "accepted " << domainId;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "DDS domain id " + std::to_string(domainId) +
                                        " is out of range: the highest that the port settings "
                                        "(port base 7400, domain id gain 250) allow is 232");
        }
    }
    // With a base that fits no domain, even domain 0 is refused.
    EXPECT_THROW(CheckDomainId(0, Ports(65525, 250), -1), std::runtime_error);
}

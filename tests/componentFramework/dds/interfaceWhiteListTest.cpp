// Interface white list entries resolved against a fixed set of local interfaces.

#include <gtest/gtest.h>

#include "DdsInterfaceWhiteList.h"

using namespace zenka::componentFramework;

namespace {

const std::vector<LocalInterface> LOCAL = {
    {"lo", "127.0.0.1"}, {"eth0", "192.168.1.5"}, {"eth0", "10.0.0.5"}, {"wlan0", "172.16.0.9"}};

TEST(InterfaceWhiteList, ResolvesNamesAndAddresses) {
    const struct {
        std::vector<std::string> entries;
        std::vector<std::string> addresses;
    } cases[] = {
        {{"lo"}, {"127.0.0.1"}},
        {{"127.0.0.1"}, {"127.0.0.1"}},
        {{"eth0"}, {"192.168.1.5", "10.0.0.5"}},
        {{"10.0.0.5", "lo"}, {"10.0.0.5", "127.0.0.1"}},
        {{"eth0", "192.168.1.5", "eth0"}, {"192.168.1.5", "10.0.0.5"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveInterfaceWhiteList(c.entries, LOCAL), c.addresses);
    }
}

TEST(InterfaceWhiteList, EntryMatchingNoLocalInterfaceIsRefused) {
    for (const std::string entry : {"eth1", "10.0.0.6", "ETH0", "", "127.0.0.1/8", "lo "}) {
        try {
            ResolveInterfaceWhiteList({"lo", entry}, LOCAL);
            ADD_FAILURE() << "accepted '" << entry << "'";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "interface white list entry '" + entry +
                                        "' matches no local interface with an IPv4 address");
        }
    }
}

TEST(InterfaceWhiteList, LocalInterfacesIncludeLoopback) {
    bool loopback = false;
    for (const auto& interface : LocalIpv4Interfaces()) {
        loopback = loopback || (interface.name == "lo" && interface.address == "127.0.0.1");
    }
    EXPECT_TRUE(loopback);
}

}  // namespace

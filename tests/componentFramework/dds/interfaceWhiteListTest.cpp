// Interface white list entries resolved against a fixed set of local interfaces.

#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include "DdsInterfaceWhiteList.h"
#include "FastDdsCompat.h"
#include "QosFile.h"
#include "zenka/componentFramework/Dds.h"

using namespace zenka::componentFramework;

namespace {

// eth0 has two addresses, so one name can resolve to several.
const std::vector<LocalInterface> LOCAL = {
    {"lo", "127.0.0.1"}, {"eth0", "192.168.1.5"}, {"eth0", "10.0.0.5"}, {"wlan0", "172.16.0.9"}};

// Addresses follow the order of the entries, and for a name the order of LOCAL. An address already
// added is not repeated, as the third case shows, and no entries give no addresses.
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
    // Matching is exact, so each of these is refused: an unknown name, an address no interface
    // holds, a name in another case, a CIDR form, an empty entry and a trailing space. "lo" before
    // each one is valid, so the error is about that entry.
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
    // Reads the real interfaces of the host that runs the test.
    for (const auto& interface : LocalIpv4Interfaces()) {
        loopback = loopback || (interface.name == "lo" && interface.address == "127.0.0.1");
    }
    EXPECT_TRUE(loopback);
}

// The UDPv4 transports of a participant QoS, with their allow lists.
std::vector<std::vector<std::string>> UdpAllowLists(
    eprosima::fastdds::dds::DomainParticipantQos& qos) {
    // One list per UDPv4 descriptor among the user transports, in their order; other transports
    // add nothing.
    std::vector<std::vector<std::string>> lists;
    for (auto& descriptor : qos.transport().user_transports) {
        if (auto udp = std::dynamic_pointer_cast<DdsUDPv4TransportDescriptor>(descriptor)) {
            lists.push_back(InterfaceAllowList(*udp));
        }
    }
    return lists;
}

// The default QoS uses the built-in transports. Applying a list turns them off and adds two user
// transports: shared memory first, then UDPv4 restricted to the list.
TEST(InterfaceWhiteList, RestrictsTheBuiltInUdpTransportKeepingSharedMemory) {
    eprosima::fastdds::dds::DomainParticipantQos qos;
    ASSERT_TRUE(qos.transport().use_builtin_transports);
    ApplyInterfaceWhiteList(qos, {"127.0.0.1"});
    EXPECT_FALSE(qos.transport().use_builtin_transports);
    ASSERT_EQ(qos.transport().user_transports.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<DdsSharedMemTransportDescriptor>(
        qos.transport().user_transports[0]));
    EXPECT_EQ(UdpAllowLists(qos), (std::vector<std::vector<std::string>>{{"127.0.0.1"}}));
}

TEST(InterfaceWhiteList, RestrictsTheDefaultProfilesUdpTransportWithoutChangingTheProfile) {
    auto& factory = *eprosima::fastdds::dds::DomainParticipantFactory::get_instance();
    // The data-path QoS file must be loaded before its profile can be read.
    ASSERT_TRUE(IsOk(factory.load_XML_profiles_file(ResolveQosFile(Dds::TELEM_DP_QOS_FILE))));
    eprosima::fastdds::dds::DomainParticipantQos qos;
    ASSERT_TRUE(IsOk(factory.get_participant_qos_from_profile(Dds::DEFAULT_QOS_PROFILE, qos)));
    // Only the fetched copy is changed.
    ApplyInterfaceWhiteList(qos, {"127.0.0.1", "10.0.0.5"});
    EXPECT_EQ(UdpAllowLists(qos),
              (std::vector<std::vector<std::string>>{{"127.0.0.1", "10.0.0.5"}}));

    // Fetched again, the profile still has its single UDPv4 transport with an empty allow list, so
    // the change to the copy did not reach it.
    eprosima::fastdds::dds::DomainParticipantQos again;
    ASSERT_TRUE(IsOk(factory.get_participant_qos_from_profile(Dds::DEFAULT_QOS_PROFILE, again)));
    EXPECT_EQ(UdpAllowLists(again), (std::vector<std::vector<std::string>>{{}}));
}

}  // namespace

// The DDS set-up classes against the test publisher, over real Fast DDS in a private network
// namespace.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "AgnosticPayload.h"
#include "AgnosticTopic.h"
#include "EventServiceQos.h"
#include "JsonEventPubSubTypes.h"
#include "PublisherProcess.h"
#include "RawSamples.h"
#include "SafeTypeSupport.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/TopicName.h"

using namespace zenka::componentFramework;
using zenka::testTools::PublisherProcess;
using namespace std::chrono_literals;
namespace fdds = eprosima::fastdds::dds;

namespace {

// One sample as the listener keeps it; the defaulted equality lets a whole vector of these be
// compared with an expected one.
struct Received {
    uint32_t sampleId;
    std::vector<uint8_t> payload;

    bool operator==(const Received&) const = default;
};

// Takes everything on each call and keeps what decoded; counts the samples that did not,
// and the calls that come when they must not.
class RecordingListener : public fdds::DataReaderListener {
public:
    // Takes every available sample in one loan. Decode failures are collected straight after take
    // on this same callback thread, because failures are kept per decoding thread. A sample whose
    // object is marked as failed is counted, not recorded, and entries without valid data are
    // skipped.
    void on_data_available(fdds::DataReader* reader) override {
        Enter();
        fdds::LoanableSequence<AgnosticTopic> data;
        fdds::LoanableSequence<fdds::SampleInfo> infos;
        // On any other return code, no data included, nothing is recorded, but waiters are still
        // notified and the pause still applies.
        if (reader->take(data, infos) == eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
            const DecodeFailures failures = TakeDecodeFailures();
            std::lock_guard lock(m_mutex);
            for (fdds::LoanableCollection::size_type i = 0; i < data.length(); ++i) {
                if (!infos[i].valid_data) {
                    continue;
                }
                if (failures.Failed(&data[i])) {
                    ++decodeFailures;
                } else {
                    m_samples.push_back({data[i].sample_id(), data[i].payload()});
                }
            }
            // The loan goes back to the reader only when take succeeded, as only then do the
            // sequences hold one.
            reader->return_loan(data, infos);
        }
        m_changed.notify_all();
        // The pause sits inside Enter and Leave, so `running` stays above zero for its whole
        // length, which lets a test catch a callback in flight.
        std::this_thread::sleep_for(callbackPause);
        Leave();
    }

    // Counted only through Enter and Leave, so a match also raises dataCalls and counts as
    // forbidden once callbacks are forbidden.
    void on_subscription_matched(fdds::DataReader*,
                                 const fdds::SubscriptionMatchedStatus&) override {
        Enter();
        Leave();
    }

    // False when fewer than `count` samples came within the time-out.
    // Longer than the test publisher waits for its readers.
    bool WaitForSamples(std::size_t count, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked under m_mutex on each wake-up; the result is false only when
        // the time-out passes first.
        return m_changed.wait_for(lock, timeout, [&] { return m_samples.size() >= count; });
    }

    // Returns a copy made under the lock, so the caller can read it while callbacks keep
    // appending.
    std::vector<Received> Samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

    // Ids in the order the samples were recorded.
    std::vector<uint32_t> SampleIds() {
        std::vector<uint32_t> ids;
        for (const auto& sample : Samples()) {
            ids.push_back(sample.sampleId);
        }
        return ids;
    }

    // Sleep at the end of each data callback; zero means none.
    std::chrono::milliseconds callbackPause{0};
    // Once set, each callback that starts raises forbiddenCallbacks.
    std::atomic<bool> callbacksForbidden{false};
    std::atomic<int> forbiddenCallbacks{0};
    // Callbacks currently between Enter and Leave.
    std::atomic<int> running{0};
    // Counts entries into both callbacks, subscription matches included, not only data arrivals.
    std::atomic<int> dataCalls{0};
    // Samples taken whose decode failed; these never reach m_samples.
    std::atomic<int> decodeFailures{0};

private:
    void Enter() {
        ++running;
        ++dataCalls;
        if (callbacksForbidden) {
            ++forbiddenCallbacks;
        }
    }
    void Leave() { --running; }

    // Guards m_samples and is the mutex that m_changed waits with.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Received> m_samples;
};

// Consecutive ids starting at first, e.g. Range(0, 20) gives 0 to 19, matching a publisher that
// numbers from 0.
std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
        ids.push_back(first + i);
    }
    return ids;
}

// A subscriber with the default profile and one reader per topic, enabled.
struct Subscription {
    // The steps run in the order the set-up requires: white list before the participant, then the
    // subscriber, the readers, and enabling. Each topic gets a listener of its own, so a repeated
    // topic gives separate readers with separate recordings. The multicast text, empty by default,
    // goes to every reader.
    explicit Subscription(const std::vector<std::string>& topics, const std::string& multicast = "",
                          const std::vector<std::string>& whiteList = {})
        : dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest") {
        if (!whiteList.empty()) {
            dds.SetInterfaceWhiteList(whiteList);
        }
        dds.CreateParticipant();
        dds.CreateSubscriber();
        std::vector<DdsReaderParams> params;
        for (const auto& topic : topics) {
            listeners.push_back(std::make_shared<RecordingListener>());
            params.push_back({topic, listeners.back(), multicast});
        }
        dds.CreateManyDataReaders(params);
        dds.EnableAllDataReaders();
    }

    // Domain 0, with the data-path QoS file and its default profile.
    DdsSub dds;
    // Same order as the topics, so listeners[i] belongs to the reader of topics[i].
    std::vector<std::shared_ptr<RecordingListener>> listeners;
};

// Each row adds writer QoS options to a publisher of 20 samples; the default reader profile must
// receive all of them, ids 0 to 19 in order.
TEST(DdsSetup, DefaultProfileReadsEveryKindOfWriter) {
    const std::vector<std::vector<std::string>> writers = {
        {"--reliability", "best_effort"},
        {"--reliability", "reliable"},
        {"--reliability", "reliable", "--durability", "transient_local"},
        {"--reliability", "best_effort", "--liveliness-lease", "1"},
        {"--reliability", "reliable", "--deadline", "0.5"},
    };
    int row = 0;
    for (const auto& writer : writers) {
        SCOPED_TRACE("writer row " + std::to_string(row));
        // One topic per row, Kinds0 to Kinds4, so a row never reads samples left over from the one
        // before; each row's subscription ends with its loop iteration.
        const std::string topic = "Kinds" + std::to_string(row++);
        Subscription subscription({topic});
        std::vector<std::string> args{"-t", topic, "-w", "1", "-n", "20", "-r", "200"};
        args.insert(args.end(), writer.begin(), writer.end());
        PublisherProcess publisher(args);
        // The publisher's "sent 20" line comes first; after it, the reader still has its own
        // time-out to see all the samples.
        ASSERT_TRUE(publisher.WaitForLine("sent 20", 60s));
        ASSERT_TRUE(subscription.listeners[0]->WaitForSamples(20));
        EXPECT_EQ(subscription.listeners[0]->SampleIds(), Range(0, 20));
        EXPECT_EQ(publisher.Wait(), 0);
    }
}

TEST(DdsSetup, CarriesPayloadsOfOneMebibyteAndMore) {
    Subscription subscription({"Big"});
    // 1048576 + 8 = 1048584 bytes, just over one mebibyte.
    const std::size_t size = (1U << 20) + 8;
    PublisherProcess publisher({"-t", "Big", "-w", "1", "-n", "3", "-r", "20", "-s",
                                std::to_string(size), "--pattern", "ramp"});
    // On failure, the message shows how many samples arrived and their ids.
    ASSERT_TRUE(subscription.listeners[0]->WaitForSamples(3))
        << subscription.listeners[0]->Samples().size() << " sample(s)"
        << ::testing::PrintToString(subscription.listeners[0]->SampleIds());
    const auto expected =
        zenka::testTools::MakePayload(zenka::testTools::PayloadPattern::Ramp, size, 0.0F, 0, 0);
    for (const auto& sample : subscription.listeners[0]->Samples()) {
        // EXPECT_TRUE keeps gtest from printing both megabyte vectors when they differ.
        EXPECT_TRUE(sample.payload == expected) << "sample " << sample.sampleId;
    }
    EXPECT_EQ(publisher.Wait(), 0);
}

TEST(DdsSetup, ReadersOfOneTopicEachReceiveItsSamples) {
    // Two readers on each of two topics, each reader with its own listener.
    Subscription subscription({"Shared", "Other", "Shared", "Other"});
    PublisherProcess publisher(
        {"-t", "Shared", "Other", "-w", "2", "--ids", "7,4294967295,0,0,9", "-r", "100"});
    for (const auto& listener : subscription.listeners) {
        ASSERT_TRUE(listener->WaitForSamples(5));
        EXPECT_EQ(listener->SampleIds(), (std::vector<uint32_t>{7, 4294967295, 0, 0, 9}));
    }
    EXPECT_EQ(publisher.Wait(), 0);
}

// The readers are created but not enabled, so a publisher must not find them.
TEST(DdsSetup, ReadersStayUnseenUntilEnabled) {
    DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest");
    dds.CreateParticipant();
    dds.CreateSubscriber();
    auto listener = std::make_shared<RecordingListener>();
    dds.CreateManyDataReaders({{"Disabled", listener, ""}});
    {
        // Discovery on loopback takes well under a second, a few seconds at worst.
        PublisherProcess early({"-t", "Disabled", "-w", "1", "--wait-timeout", "5"});
        // Expected status 1: the early publisher gives up after its 5 s wait without discovering
        // the disabled reader.
        EXPECT_EQ(early.Wait(), 1);
    }
    // No callback of either kind reached the listener while the reader was disabled.
    EXPECT_EQ(listener->dataCalls, 0);
    dds.EnableAllDataReaders();
    // A new publisher started after enabling does reach the same reader.
    PublisherProcess publisher({"-t", "Disabled", "-w", "1", "-n", "5", "-r", "100"});
    ASSERT_TRUE(listener->WaitForSamples(5));
    EXPECT_EQ(publisher.Wait(), 0);
}

TEST(DdsSetup, NoCallbackRunsAfterDestroyAllDataReaders) {
    Subscription subscription({"Stream"});
    auto& listener = *subscription.listeners[0];
    // A 20 ms pause per callback makes it likely that one is still running when the readers are
    // destroyed.
    listener.callbackPause = 20ms;
    // Keeps writing for the rest of the test, so samples keep arriving before and after the
    // readers go.
    PublisherProcess publisher({"-t", "Stream", "-w", "1", "-n", "0", "-r", "2000"});
    ASSERT_TRUE(listener.WaitForSamples(50));
    // Above 1 because the reader side holds a reference alongside the test's own.
    EXPECT_GT(subscription.listeners[0].use_count(), 1) << "the reader keeps its listener";

    // Must wait out any callback in flight, since running is checked as soon as it returns.
    subscription.dds.DestroyAllDataReaders();
    EXPECT_EQ(listener.running, 0) << "a callback was still running";
    // From here on, any callback entry counts as forbidden.
    listener.callbacksForbidden = true;
    const auto received = listener.Samples().size();
    std::this_thread::sleep_for(300ms);  // the publisher goes on writing meanwhile
    EXPECT_EQ(listener.forbiddenCallbacks, 0);
    EXPECT_EQ(listener.Samples().size(), received);
    // Only the test's own shared_ptr remains once the readers are gone.
    EXPECT_EQ(subscription.listeners[0].use_count(), 1) << "the listener is released";
}

// The listener is kept only through a weak_ptr. Once the test drops its shared_ptr, the set-up's
// reference alone keeps the listener alive, and the set-up's destructor must drop that reference
// too.
TEST(DdsSetup, DestructorReleasesReadersAndListeners) {
    std::weak_ptr<RecordingListener> kept;
    // Started before the subscription, so samples are still flowing while the subscription is
    // destroyed.
    PublisherProcess publisher({"-t", "Released", "-w", "1", "-n", "0", "-r", "1000"});
    {
        Subscription subscription({"Released"});
        kept = subscription.listeners[0];
        subscription.listeners.clear();
        ASSERT_FALSE(kept.expired()) << "the set-up owns the listener while its reader exists";
        ASSERT_TRUE(kept.lock()->WaitForSamples(20));
    }
    EXPECT_TRUE(kept.expired());
}

TEST(DdsSetup, TopicNamesUpToTheLongestThatDdsCarries) {
    // The longest accepted name; the refusal text below puts the limit at 251 bytes.
    const std::string longest(MAX_TOPIC_NAME_LENGTH, 'L');
    {
        Subscription subscription({longest});
        PublisherProcess publisher({"-t", longest, "-w", "1", "-n", "5", "-r", "100"});
        ASSERT_TRUE(subscription.listeners[0]->WaitForSamples(5));
        EXPECT_EQ(publisher.Wait(), 0);
    }
    // One more, or none: a reader that would never match. None is made, not even for the good
    // name.
    DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest");
    dds.CreateParticipant();
    dds.CreateSubscriber();
    auto listener = std::make_shared<RecordingListener>();
    // A name one byte past the longest and an empty name, each paired with its exact refusal text.
    const std::pair<std::string, const char*> refused[] = {
        {longest + "L", "topic name of 252 bytes is too long: DDS carries at most 251"},
        {"", "topic name is empty: DDS carries no empty name"}};
    for (const auto& [name, text] : refused) {
        try {
            // The good name comes first in each batch, so a reader missing for it later shows that
            // the whole batch is checked before any reader is made.
            dds.CreateManyDataReaders({{"Short", listener, ""}, {name, listener, ""}});
            ADD_FAILURE() << "accepted a name of " << name.size() << " bytes";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
    // Enabling now would expose any reader made for "Short" during the refused batches.
    dds.EnableAllDataReaders();
    // Discovery on loopback takes well under a second, a few seconds at worst.
    PublisherProcess publisher({"-t", "Short", "-w", "1", "--wait-timeout", "5"});
    // Status 1: no reader of "Short" is found, so none was made.
    EXPECT_EQ(publisher.Wait(), 1);
}

TEST(DdsSetup, MulticastReaderReceives) {
    Subscription subscription({"Multicast"}, "239.255.0.7");
    PublisherProcess publisher({"-t", "Multicast", "-w", "1", "-n", "10", "-r", "100"});
    ASSERT_TRUE(subscription.listeners[0]->WaitForSamples(10));
    EXPECT_EQ(subscription.listeners[0]->SampleIds(), Range(0, 10));
    EXPECT_EQ(publisher.Wait(), 0);
}

TEST(DdsSetup, MulticastTextThatIsNoMulticastAddressIsRefused) {
    // A unicast address, three octets, an interface name and an address with a trailing space are
    // all refused; nothing is trimmed.
    for (const std::string text : {"10.0.0.1", "239.255.0", "lo", "239.255.0.1 "}) {
        // A fresh set-up for each text, so one refusal cannot affect the next.
        DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest");
        dds.CreateParticipant();
        dds.CreateSubscriber();
        try {
            dds.CreateManyDataReaders({{"T", nullptr, text}});
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(),
                      "multicast address '" + text + "' is not an IPv4 multicast address");
        }
    }
}

TEST(DdsSetup, InterfaceWhiteListByNameAndAddressReceives) {
    for (const std::string entry : {"lo", "127.0.0.1"}) {
        SCOPED_TRACE(entry);
        const std::string topic = "WhiteList" + std::to_string(entry.size());
        // Passing the list through Subscription sets it before the participant is created.
        Subscription subscription({topic}, "", {entry});
        PublisherProcess publisher({"-t", topic, "-w", "1", "-n", "10", "-r", "100"});
        ASSERT_TRUE(subscription.listeners[0]->WaitForSamples(10));
        EXPECT_EQ(publisher.Wait(), 0);
    }
}

TEST(DdsSetup, InterfaceWhiteListEntryOfNoLocalInterfaceIsRefused) {
    // An unknown interface name, an address that no local interface holds, and an empty entry.
    for (const std::string entry : {"nosuch0", "10.123.45.67", ""}) {
        DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest");
        try {
            // "lo" is valid and comes first, so the error must name the bad entry;
            // SetInterfaceWhiteList refuses it by itself, before any participant exists.
            dds.SetInterfaceWhiteList({"lo", entry});
            ADD_FAILURE() << "accepted '" << entry << "'";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "interface white list entry '" + entry +
                                        "' matches no local interface with an IPv4 address");
        }
    }
}

TEST(DdsSetup, InterfaceWhiteListAfterTheParticipantIsRefused) {
    DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest");
    dds.CreateParticipant();
    // Once the participant exists, setting a white list is refused.
    EXPECT_THROW(dds.SetInterfaceWhiteList({"lo"}), std::runtime_error);
}

TEST(DdsQos, FileOrProfileThatCannotBeLoadedIsAClearError) {
    {
        // Truncated profile XML. The stream closes at the end of the block, so the file is
        // complete on disk before it is loaded.
        std::ofstream broken("broken.xml");
        broken << "<dds><profiles><data_reader profile_name=\"X\">";
    }
    // Returns the runtime_error text of a call, or "no error" when the call returns normally;
    // other exception types pass through.
    const auto textOf = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    };
    const std::string absent = textOf([] { DdsSub("/nonexistent/q.xml", "P", 0, "t"); });
    // An absolute path that does not exist gives an exact message.
    EXPECT_EQ(absent, "QoS file '/nonexistent/q.xml' not found");
    const std::string relative = textOf([] { DdsSub("nosuch.xml", "P", 0, "t"); });
    // A relative name is looked for in more than one place, so only the start of the message is
    // fixed; rfind at position 0 returns 0 only when the text starts with that prefix.
    EXPECT_EQ(relative.rfind("QoS file 'nosuch.xml' not found (looked for nosuch.xml, ", 0), 0u)
        << relative;
    // The file exists but is not a valid profiles file.
    const std::string broken = textOf([] { DdsSub("broken.xml", "X", 0, "t"); });
    EXPECT_EQ(broken,
              "cannot load the QoS file 'broken.xml' (not a valid Fast DDS XML "
              "profiles file)");
    // The file is valid but lacks the profile. The message starts with the profile name and then
    // gives the resolved path, whose directory part is not checked.
    const std::string profile = textOf([] {
        DdsSub dds(Dds::TELEM_DP_QOS_FILE, "No_Such_Profile", 0, "t");
        dds.CreateParticipant();
        dds.CreateSubscriber();
    });
    EXPECT_EQ(profile.rfind("QoS profile 'No_Such_Profile' not found in '", 0), 0u) << profile;
    EXPECT_NE(profile.find("telemDataPathDdsQos.xml' (no data_reader profile of that name)"),
              std::string::npos)
        << profile;
}

TEST(DdsQos, TestProfilesLoad) {
    // Each profile of the test QoS file must be usable for creating a subscriber.
    for (const std::string profile :
         {"Test_Reliable_Reader", "Test_Deadline_Reader", "Test_Liveliness_Reader",
          "Test_Incompatible_Reader", "Test_Small_Limits_Reader"}) {
        SCOPED_TRACE(profile);
        DdsSub dds(TEST_QOS_FILE, profile, 0, "ddsSetupTest");
        dds.CreateParticipant();
        EXPECT_NO_THROW(dds.CreateSubscriber());
    }
}

TEST(DdsSetup, CallsInTheWrongOrderAreRefused) {
    DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "ddsSetupTest");
    // A subscriber before the participant is refused.
    EXPECT_THROW(dds.CreateSubscriber(), std::runtime_error);
    // Readers before the participant are refused too.
    EXPECT_THROW(dds.CreateManyDataReaders({{"T", nullptr, ""}}), std::runtime_error);
    dds.CreateParticipant();
    // A second participant is refused.
    EXPECT_THROW(dds.CreateParticipant(), std::runtime_error);
}

// Payloads of valid samples, one more than there are samples that do not decode; no two
// of the same size, so that a stale one shows.
std::vector<std::vector<uint8_t>> ValidPayloads() {
    std::vector<std::vector<uint8_t>> payloads;
    for (std::size_t i = 0; i <= zenka::testTools::UNDECODABLE_SAMPLES.size(); ++i) {
        // Entry i has i + 1 bytes, each 0xa0 + i: one byte 0xa0, then two bytes 0xa1, and so on.
        payloads.emplace_back(i + 1, static_cast<uint8_t>(0xa0 + i));
    }
    return payloads;
}

// The valid samples with one that does not decode after each but the last.
std::vector<std::string> Interleaved(const std::vector<std::string>& valid) {
    std::vector<std::string> hex;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        hex.push_back(valid[i]);
        // The last valid sample has no index in UNDECODABLE_SAMPLES, so nothing follows it. With
        // two undecodable samples the order is V0 U0 V1 U1 V2.
        if (i < zenka::testTools::UNDECODABLE_SAMPLES.size()) {
            hex.push_back(zenka::testTools::UNDECODABLE_SAMPLES[i]);
        }
    }
    return hex;
}

// Writes `hex` with the raw sample writer to one reader; true once it has been acknowledged.
bool WriteRaw(const std::string& topic, const std::string& typeName,
              const std::vector<std::string>& hex) {
    // Topic and type name come first, then one hex sample per argument.
    std::vector<std::string> args{topic, typeName};
    args.insert(args.end(), hex.begin(), hex.end());
    // Runs the raw sample writer program with these arguments.
    PublisherProcess writer(args, RAW_SAMPLE_WRITER);
    // It waits up to 30 s for the reader and as long again for the acknowledgments.
    return writer.WaitForLine("sent " + std::to_string(hex.size()), 90s) && writer.Wait() == 0;
}

TEST(DdsSetup, SamplesThatDoNotDecodeAreNamedAndTheReaderGoesOn) {
    // Reliable, so that every sample arrives.
    DdsSub dds(TEST_QOS_FILE, "Test_Reliable_Reader", 0, "ddsSetupTest");
    dds.CreateParticipant();
    dds.CreateSubscriber();
    auto listener = std::make_shared<RecordingListener>();
    dds.CreateManyDataReaders({{"Raw", listener, ""}});
    dds.EnableAllDataReaders();

    std::vector<std::string> valid;
    std::vector<Received> expected;
    for (const auto& payload : ValidPayloads()) {
        // Ids start at 1 and follow the payload order, so each expected entry pairs an id with its
        // payload.
        const auto sampleId = static_cast<uint32_t>(expected.size() + 1);
        valid.push_back(zenka::testTools::AgnosticSampleHex(sampleId, payload));
        expected.push_back({sampleId, payload});
    }
    // The writer uses AgnosticTopic's type name, since a DDS writer and reader match only on the
    // same topic and type name.
    ASSERT_TRUE(WriteRaw("Raw", "zenka::componentFramework::AgnosticTopic", Interleaved(valid)));
    ASSERT_TRUE(listener->WaitForSamples(expected.size()));
    // Exact equality shows that every valid sample arrived in order, and that none following a
    // failure carries the failed sample's leftovers, since all payload sizes differ.
    EXPECT_EQ(listener->Samples(), expected);
    // Exactly one count per undecodable sample.
    EXPECT_EQ(listener->decodeFailures,
              static_cast<int>(zenka::testTools::UNDECODABLE_SAMPLES.size()));
}

// Takes as the event service does: one sample at a time, into an event of its own.
class EventReader : public fdds::DataReaderListener {
public:
    // Takes one sample at a time into one reused event until take_next_sample stops returning OK.
    // Failures are collected after every call, the last one that took nothing included, so a
    // failure recorded during that call is still counted. A taken sample is kept only if it has
    // valid data and its object is not marked as failed.
    void on_data_available(fdds::DataReader* reader) override {
        JsonEvent sample;
        fdds::SampleInfo info;
        for (;;) {
            const bool taken = IsOk(reader->take_next_sample(&sample, &info));
            const DecodeFailures failures = TakeDecodeFailures();
            std::lock_guard lock(m_mutex);
            m_failures += failures.Count();
            if (!taken) {
                break;
            }
            if (info.valid_data && !failures.Failed(&sample)) {
                m_events.push_back(sample.cbor());
            }
        }
        m_changed.notify_all();
    }

    // True once count events have arrived within 60 s.
    bool WaitForEvents(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_events.size() >= count; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_events;
    // Total failures over all callbacks, guarded by m_mutex.
    std::size_t m_failures = 0;
};

// Built by hand the way the event service builds its reader: its participant QoS and domain id,
// SafeTypeSupport around JsonEvent, and its reader QoS, instead of going through DdsSub.
TEST(DdsEventChannelReader, TakesTheEventsThatDecodeAndCountsTheRest) {
    auto& factory = *fdds::DomainParticipantFactory::get_instance();
    fdds::DomainParticipant* participant =
        factory.create_participant(EVENT_SERVICE_DOMAIN_ID, EventServiceParticipantQos());
    ASSERT_NE(participant, nullptr);
    // TypeSupport takes ownership of the raw pointer.
    fdds::TypeSupport type{new SafeTypeSupport<JsonEventPubSubType>()};
    ASSERT_TRUE(IsOk(type.register_type(participant)));
    fdds::Topic* topic =
        participant->create_topic("RawEvents", type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
    fdds::Subscriber* subscriber = participant->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    EventReader listener;
    // The listener lives on the stack, so the reader must be deleted before the test returns; the
    // cleanup at the end does this.
    ASSERT_NE(subscriber->create_datareader(topic, EventServiceReaderQos(), &listener), nullptr);

    const auto payloads = ValidPayloads();
    std::vector<std::string> valid;
    for (const auto& payload : payloads) {
        // Each payload travels as one event's CBOR bytes, so the expected events are the payloads
        // themselves.
        valid.push_back(zenka::testTools::JsonEventSampleHex(payload));
    }
    ASSERT_TRUE(WriteRaw("RawEvents", "zenka::componentFramework::JsonEvent", Interleaved(valid)));
    EXPECT_TRUE(listener.WaitForEvents(payloads.size()));
    {
        std::lock_guard lock(listener.m_mutex);
        EXPECT_EQ(listener.m_events, payloads);
        // One failure counted per undecodable sample.
        EXPECT_EQ(listener.m_failures, zenka::testTools::UNDECODABLE_SAMPLES.size());
    }
    // Contained entities go first, because DDS does not delete a participant that still has
    // entities.
    participant->delete_contained_entities();
    factory.delete_participant(participant);
}

TEST(RetcodeToString, NamesTheEnumerator) {
    // Codes 14 and -1 have no enumerator, so they give the generic text with the number.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "RETCODE_OK"},
        {1, "RETCODE_ERROR"},
        {3, "RETCODE_BAD_PARAMETER"},
        {4, "RETCODE_PRECONDITION_NOT_MET"},
        {10, "RETCODE_TIMEOUT"},
        {11, "RETCODE_NO_DATA"},
        {13, "RETCODE_NOT_ALLOWED_BY_SECURITY"},
        {14, "unknown return code 14"},
        {-1, "unknown return code -1"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(RetcodeToString(code), name);
    }
}

}  // namespace

// The listener's take and loan on a real Fast DDS reader, in one process: a data call that an
// exception ends still returns its loan, and a take that finds nothing is no error. Runs in a
// private network namespace (discovery uses multicast).

#include <algorithm>
#include <chrono>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "AgnosticTopicPubSubTypes.h"
#include "listenerFixture.h"

using namespace eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;

namespace {

// Throws out of the record whose message holds `trigger`, once.
class ThrowingAppender : public CaptureAppender {
public:
    explicit ThrowingAppender(std::string trigger) : m_trigger(std::move(trigger)) {}

protected:
    // The record is stored before the throw, so the trigger message still shows up in Records();
    // m_thrown lets every later record through.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        CaptureAppender::append(event);
        if (!m_thrown && event.getMessage().find(m_trigger) != std::string::npos) {
            m_thrown = true;
            throw std::runtime_error("appender failed");
        }
    }

private:
    std::string m_trigger;
    bool m_thrown = false;
};

class LoanTest : public ListenerTest {
protected:
    // Reader and writer share one participant on domain 0, both reliable so no write is dropped.
    // m_ready is set before create_datareader, which hands the listener to the library.
    void SetUp() override {
        ListenerTest::SetUp();
        auto* factory = DomainParticipantFactory::get_instance();
        m_participant = factory->create_participant(0, PARTICIPANT_QOS_DEFAULT);
        ASSERT_NE(m_participant, nullptr);
        ASSERT_EQ(m_type.register_type(m_participant), ReturnCode_t::RETCODE_OK);
        m_topic =
            m_participant->create_topic("LoanTopic", m_type.get_type_name(), TOPIC_QOS_DEFAULT);
        m_subscriber = m_participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
        m_publisher = m_participant->create_publisher(PUBLISHER_QOS_DEFAULT);
        ASSERT_NE(m_topic, nullptr);

        DataReaderQos readerQos = m_subscriber->get_default_datareader_qos();
        readerQos.reliability().kind = RELIABLE_RELIABILITY_QOS;
        readerQos.endpoint().history_memory_policy =
            eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
        m_listener->m_ready = true;
        m_reader = m_subscriber->create_datareader(m_topic, readerQos, m_listener.get());
        DataWriterQos writerQos = m_publisher->get_default_datawriter_qos();
        writerQos.reliability().kind = RELIABLE_RELIABILITY_QOS;
        m_writer = m_publisher->create_datawriter(m_topic, writerQos);
        ASSERT_NE(m_reader, nullptr);
        ASSERT_NE(m_writer, nullptr);
        // Waits for the writer to match the reader, so Write(1) is not sent before discovery.
        WaitFor([&] {
            PublicationMatchedStatus status;
            m_writer->get_publication_matched_status(status);
            return status.current_count == 1;
        });
    }

    void TearDown() override {
        if (m_participant != nullptr) {
            // Entities inside the participant are deleted first, leaving delete_participant an
            // emptied one.
            m_participant->delete_contained_entities();
            DomainParticipantFactory::get_instance()->delete_participant(m_participant);
        }
        ListenerTest::TearDown();
    }

    template <typename Condition>
    static void WaitFor(Condition condition) {
        // Polls every 5 ms for up to 20 s. The ASSERT only returns from WaitFor, so the caller
        // goes on after a recorded timeout.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            ASSERT_LT(Clock::now(), deadline) << "timed out";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Write(uint32_t sampleId) {
        auto sample = Sample(sampleId, Payload({1, 2}));
        ASSERT_TRUE(m_writer->write(&sample));
    }

    void WaitForCount(int64_t count) {
        WaitFor([&] { return m_listener->m_samplesReceived == count; });
    }

    // "LoanTopic" and 0 make the "[LoanTopic][0]" prefix of every record.
    std::shared_ptr<GenSubReaderListener> m_listener =
        std::make_shared<GenSubReaderListener>("LoanTopic", 0);
    // TypeSupport takes ownership of the new pub-sub type.
    TypeSupport m_type{new zenka::componentFramework::AgnosticTopicPubSubType()};
    DomainParticipant* m_participant = nullptr;
    Topic* m_topic = nullptr;
    Subscriber* m_subscriber = nullptr;
    Publisher* m_publisher = nullptr;
    DataReader* m_reader = nullptr;
    DataWriter* m_writer = nullptr;
};

}  // namespace

TEST_F(LoanTest, AnExceptionAfterTheTakeStillReturnsTheLoan) {
    m_logger.removeAllAppenders();
    auto* appender = new ThrowingAppender("SampleId: 1 Payload size");
    // Records() reads m_appender, so it must point at the new appender.
    m_appender = appender;
    m_logger.addAppender(log4cplus::SharedAppenderPtr(appender));

    std::vector<Record> seen;
    // Records() empties the capture, so everything is kept in seen. logged("") below just drains
    // the rest.
    const auto logged = [&](const std::string& text) {
        for (auto& record : Records()) {
            seen.push_back(std::move(record));
        }
        return std::any_of(seen.begin(), seen.end(), [&](const Record& record) {
            return record.message.find(text) != std::string::npos;
        });
    };
    Write(1);
    WaitFor([&] { return logged("Exception"); });
    // Had the loan stayed out, these takes would fail.
    Write(2);
    Write(3);
    // Sample 1's data call threw, so it left m_firstSample set and did not count. Sample 2 logs as
    // first and takes -1 to 0, and 3 takes it to 1.
    WaitForCount(1);  // the subscription match set -1; sample 1 was not counted
    logged("");
    std::vector<Record> data;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(data), [](const Record& record) {
        return record.message.find("SampleId") != std::string::npos;
    });
    EXPECT_EQ(data, (std::vector<Record>{
                        {INFO, "[LoanTopic][0] SampleId: 1 Payload size: 8"},
                        {ERROR, "[LoanTopic][0] SampleId: 1 Exception: appender failed."},
                        {INFO, "[LoanTopic][0] SampleId: 2 Payload size: 8"},
                    }));
}

TEST_F(LoanTest, ATakeThatFindsNothingIsNoErrorAndDoesNotSleep) {
    // Before any sample, so that no data call of the library runs alongside.
    Records();
    // Set only for this empty take, so the two-second bound shows the empty take skipped the
    // sleep.
    g_sleepPeriod = 3'000'000;
    const auto start = Clock::now();
    m_listener->on_data_available(m_reader);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    g_sleepPeriod = 0;
    const auto records = Records();
    EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                             [](const Record& record) { return record.level >= WARN; }));
    // The reader goes on as before.
    Write(7);
    // Sample 7 is the first after the match's -1, so the count lands on 0.
    WaitForCount(0);
}

// Test writer of raw samples: sends given bytes, encapsulation header included, as whole
// serialized samples under any type name, so that readers can be fed samples that no
// well-behaved writer produces.
//
// rawSampleWriter [--readers N] TOPIC TYPE_NAME HEX...
//
// Joins domain 0 with the default participant QoS, waits until N readers (default 1) have
// matched, writes each HEX argument as one sample, in order, waits until they are
// acknowledged and prints "sent <count>". HEX is pairs of hexadecimal digits, with blanks
// allowed between bytes ("ff ff ff ff 01 00"), one byte at least. Reliable, transient local and
// keep-all, so that it matches best-effort and reliable readers of any durability; only reliable
// readers are sure to get every sample. Exit status 0; 1 when the readers do not come or do not
// acknowledge within 30 s, or DDS fails; 2 for a command-line error.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FastDdsCompat.h"
#include "FastDdsLog.h"
#include "RawSamples.h"

namespace fdds = eprosima::fastdds::dds;
using zenka::componentFramework::DdsDuration;
using zenka::componentFramework::IsOk;
using zenka::testTools::ParseHex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto MATCH_TIMEOUT = std::chrono::seconds(30);
constexpr int32_t ACK_TIMEOUT_SECONDS = 30;
// For best-effort readers, which neither acknowledge nor ask for what they missed: a reader
// drops samples of a writer it has not seen yet, though the writer has seen the reader; and
// samples still in the writer's shared-memory segment are lost when the writer goes.
constexpr auto SETTLE = std::chrono::milliseconds(250);
constexpr auto LINGER = std::chrono::milliseconds(500);

struct RawSample {
    std::vector<uint8_t> bytes;
};

// Hands a sample's bytes over as the serialized sample, unchanged: the writer never looks
// inside, whatever the type name says.
class RawType : public fdds::TopicDataType {
public:
    RawType(const std::string& typeName, uint32_t largestSample) {
        setName(typeName.c_str());
        m_typeSize = largestSample;
        m_isGetKeyDefined = false;
    }

    bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
        const auto& bytes = static_cast<RawSample*>(data)->bytes;
        if (bytes.size() > payload->max_size) {
            return false;
        }
        if (!bytes.empty()) {
            std::memcpy(payload->data, bytes.data(), bytes.size());
        }
        payload->length = static_cast<uint32_t>(bytes.size());
        payload->encapsulation = CDR_LE;
        return true;
    }

    bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t*, void*) override {
        return false;  // it only writes
    }

    std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
        return
            [data] { return static_cast<uint32_t>(static_cast<RawSample*>(data)->bytes.size()); };
    }

    void* createData() override { return new RawSample(); }
    void deleteData(void* data) override { delete static_cast<RawSample*>(data); }
    bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

class Writer {
public:
    Writer(const std::string& topicName, const std::string& typeName, uint32_t largestSample)
        : m_type(new RawType(typeName, largestSample)) {
        auto& factory = *fdds::DomainParticipantFactory::get_instance();
        m_participant = factory.create_participant(0, factory.get_default_participant_qos());
        if (m_participant == nullptr) {
            throw std::runtime_error("cannot create the participant");
        }
        if (!IsOk(m_type.register_type(m_participant))) {
            throw std::runtime_error("cannot register the type " + typeName);
        }
        fdds::Topic* topic =
            m_participant->create_topic(topicName, typeName, fdds::TOPIC_QOS_DEFAULT);
        fdds::Publisher* publisher = m_participant->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
        if (topic == nullptr || publisher == nullptr) {
            throw std::runtime_error("cannot create the topic or the publisher");
        }
        fdds::DataWriterQos qos = publisher->get_default_datawriter_qos();
        qos.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
        qos.durability().kind = fdds::TRANSIENT_LOCAL_DURABILITY_QOS;
        qos.history().kind = fdds::KEEP_ALL_HISTORY_QOS;
        // Each sample at its own size: the bytes need not fit the type's idea of a sample.
        qos.endpoint().history_memory_policy = zenka::componentFramework::DDS_DYNAMIC_RESERVE;
        m_writer = publisher->create_datawriter(topic, qos);
        if (m_writer == nullptr) {
            throw std::runtime_error("cannot create the writer");
        }
    }

    ~Writer() {
        m_participant->delete_contained_entities();
        fdds::DomainParticipantFactory::get_instance()->delete_participant(m_participant);
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool WaitForReaders(int32_t readers) {
        const auto deadline = Clock::now() + MATCH_TIMEOUT;
        for (;;) {
            fdds::PublicationMatchedStatus status;
            m_writer->get_publication_matched_status(status);
            if (status.current_count >= readers) {
                return true;
            }
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void Write(RawSample& sample) {
        if (!m_writer->write(&sample)) {
            throw std::runtime_error("a write failed");
        }
    }

    bool WaitForAcknowledgments() {
        return IsOk(m_writer->wait_for_acknowledgments(DdsDuration(ACK_TIMEOUT_SECONDS, 0)));
    }

private:
    fdds::TypeSupport m_type;
    fdds::DomainParticipant* m_participant = nullptr;
    fdds::DataWriter* m_writer = nullptr;
};

int Usage() {
    std::cerr << "usage: rawSampleWriter [--readers N] TOPIC TYPE_NAME HEX..." << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int32_t readers = 1;
    if (args.size() >= 2 && args[0] == "--readers") {
        const std::string& text = args[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), readers);
        if (error != std::errc() || end != text.data() + text.size()) {
            return Usage();
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 3 || readers < 0) {
        return Usage();
    }
    std::vector<RawSample> samples;
    for (auto arg = args.begin() + 2; arg != args.end(); ++arg) {
        // Fast DDS cannot write a sample of no bytes.
        auto bytes = ParseHex(*arg);
        if (!bytes || bytes->empty()) {
            std::cerr << "rawSampleWriter: not hexadecimal bytes: '" << *arg << "'" << std::endl;
            return Usage();
        }
        samples.push_back({std::move(*bytes)});
    }
    std::size_t largest = 0;
    for (const auto& sample : samples) {
        largest = std::max(largest, sample.bytes.size());
    }

    // Standard output is for the line the tests wait on.
    zenka::componentFramework::RouteFastDdsLogToStderr();
    try {
        Writer writer(args[0], args[1], static_cast<uint32_t>(largest));
        if (!writer.WaitForReaders(readers)) {
            std::cerr << "rawSampleWriter: " << readers << " matched reader(s) did not come"
                      << std::endl;
            return 1;
        }
        std::this_thread::sleep_for(SETTLE);
        for (auto& sample : samples) {
            writer.Write(sample);
        }
        if (!writer.WaitForAcknowledgments()) {
            std::cerr << "rawSampleWriter: the samples were not acknowledged" << std::endl;
            return 1;
        }
        std::this_thread::sleep_for(LINGER);
        std::cout << "sent " << samples.size() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "rawSampleWriter: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

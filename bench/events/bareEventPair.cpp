// bareEventPair: the baseline of the event channel's benchmark. A bare Fast DDS writer and
// reader of one topic that carry the JSON text of an event as a string, with the event
// service's own DDS settings (domain, reliability, durability, history), and nothing else:
// no JSON, no encoding, no callback.
//   bareEventPair write TOPIC TEXT COUNT   waits for a reader, prints "start", writes the
//                                          text COUNT times, prints "done", waits for the
//                                          acknowledgments and ends
//   bareEventPair read TOPIC COUNT         takes samples on loan until COUNT have arrived,
//                                          prints "got COUNT" and ends
// Lines are flushed at once, so that a benchmark can time them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <string>
#include <thread>

#include "EventServiceQos.h"
#include "JsonTextPubSubTypes.h"

namespace fdds = eprosima::fastdds::dds;
namespace cf = zenka::componentFramework;
using namespace std::chrono_literals;

namespace {

class CountingListener : public fdds::DataReaderListener {
public:
    void on_data_available(fdds::DataReader* reader) override {
        if (!cf::IsOk(reader->take(m_data, m_infos))) {
            return;
        }
        for (fdds::LoanableCollection::size_type i = 0; i < m_infos.length(); ++i) {
            if (m_infos[i].valid_data) {
                ++received;
            }
        }
        reader->return_loan(m_data, m_infos);
    }

    std::atomic<uint64_t> received{0};

private:
    fdds::LoanableSequence<zenkaBench::JsonText> m_data;
    fdds::SampleInfoSeq m_infos;
};

int Write(fdds::DomainParticipant& participant, fdds::Topic& topic, const std::string& text,
          uint64_t count) {
    fdds::Publisher* publisher = participant.create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    fdds::DataWriter* writer = publisher->create_datawriter(&topic, cf::EventServiceWriterQos());
    fdds::PublicationMatchedStatus matched;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        writer->get_publication_matched_status(matched);
        if (matched.current_count > 0) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "bareEventPair: no reader came\n");
            return 1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // As the event publisher tool pauses after its subscribers have announced themselves.
    std::this_thread::sleep_for(100ms);
    std::printf("start\n");
    std::fflush(stdout);
    zenkaBench::JsonText sample;
    sample.text(text);
    for (uint64_t i = 0; i < count; ++i) {
        if (!writer->write(&sample)) {
            std::fprintf(stderr, "bareEventPair: write %llu failed\n",
                         static_cast<unsigned long long>(i));
            return 1;
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    writer->wait_for_acknowledgments(cf::ToDdsDuration(cf::EVENT_SERVICE_ACK_WAIT));
    return 0;
}

int Read(fdds::DomainParticipant& participant, fdds::Topic& topic, uint64_t count) {
    fdds::Subscriber* subscriber = participant.create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    CountingListener listener;
    fdds::DataReader* reader =
        subscriber->create_datareader(&topic, cf::EventServiceReaderQos(), &listener);
    // Polled as the event subscriber tool polls its received events.
    while (listener.received < count) {
        std::this_thread::sleep_for(10ms);
    }
    subscriber->delete_datareader(reader);
    std::printf("got %llu\n", static_cast<unsigned long long>(listener.received.load()));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "write" && argc == 5) || (mode == "read" && argc == 4))) {
        std::fprintf(stderr, "usage: %s write TOPIC TEXT COUNT | read TOPIC COUNT\n", argv[0]);
        return 2;
    }
    auto& factory = *fdds::DomainParticipantFactory::get_instance();
    fdds::DomainParticipant* participant =
        factory.create_participant(cf::EVENT_SERVICE_DOMAIN_ID, cf::EventServiceParticipantQos());
    fdds::TypeSupport type(new zenkaBench::JsonTextPubSubType());
    type.register_type(participant);
    fdds::Topic* topic =
        participant->create_topic(argv[2], type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
    const int status =
        mode == "write" ? Write(*participant, *topic, argv[3], std::strtoull(argv[4], nullptr, 10))
                        : Read(*participant, *topic, std::strtoull(argv[3], nullptr, 10));
    participant->delete_contained_entities();
    factory.delete_participant(participant);
    return status;
}

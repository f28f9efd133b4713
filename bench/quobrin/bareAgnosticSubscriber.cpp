// bareAgnosticSubscriber: the baseline of quobrin's benchmark. One reader of AgnosticTopic
// per topic, on a QoS profile of a Fast DDS XML file (quobrin's own), whose listener takes
// every sample on loan, notes its sample id and returns the loan: nothing else.
// On SIGINT or SIGTERM it prints, per topic in command-line order, one line
//   <topic> received <count> runs <first>-<last> <first>-<last> ...
// where each run is a stretch of consecutive sample ids (a new run starts at every id that
// does not follow the previous one), and ends with status 0.
// Usage: bareAgnosticSubscriber QOS_FILE QOS_PROFILE TOPIC...

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AgnosticTopicPubSubTypes.h"

namespace fdds = eprosima::fastdds::dds;
using zenka::componentFramework::AgnosticTopic;
using ReturnCode = eprosima::fastrtps::types::ReturnCode_t;

namespace {

std::atomic<bool> g_stop{false};

void Stop(int) {
    g_stop = true;
}

class IdListener : public fdds::DataReaderListener {
public:
    void on_data_available(fdds::DataReader* reader) override {
        if (reader->take(m_data, m_infos, fdds::LENGTH_UNLIMITED, fdds::ANY_SAMPLE_STATE,
                         fdds::ANY_VIEW_STATE,
                         fdds::ANY_INSTANCE_STATE) != ReturnCode::RETCODE_OK) {
            return;
        }
        const auto n = m_data.length();
        for (fdds::LoanableCollection::size_type i = 0; i < n; ++i) {
            if (m_infos[i].valid_data) {
                Note(m_data[i].sample_id());
            }
        }
        reader->return_loan(m_data, m_infos);
    }

    void Print(const std::string& topic) const {
        std::printf("%s received %llu runs", topic.c_str(),
                    static_cast<unsigned long long>(m_received));
        for (const auto& [first, last] : m_runs) {
            std::printf(" %u-%u", first, last);
        }
        std::printf("\n");
    }

private:
    void Note(uint32_t id) {
        ++m_received;
        if (!m_runs.empty() && id == m_runs.back().second + 1) {
            m_runs.back().second = id;
        } else {
            m_runs.emplace_back(id, id);
        }
    }

    fdds::LoanableSequence<AgnosticTopic> m_data;
    fdds::SampleInfoSeq m_infos;
    uint64_t m_received = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_runs;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s QOS_FILE QOS_PROFILE TOPIC...\n", argv[0]);
        return 2;
    }
    const std::string qosFile = argv[1];
    const std::string profile = argv[2];
    const std::vector<std::string> topics(argv + 3, argv + argc);
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);

    auto& factory = *fdds::DomainParticipantFactory::get_instance();
    if (factory.load_XML_profiles_file(qosFile) != ReturnCode::RETCODE_OK) {
        std::fprintf(stderr, "bareAgnosticSubscriber: cannot load %s\n", qosFile.c_str());
        return 1;
    }
    fdds::DomainParticipantQos participantQos = factory.get_default_participant_qos();
    factory.get_participant_qos_from_profile(profile, participantQos);
    fdds::DomainParticipant* participant = factory.create_participant(0, participantQos);
    fdds::TypeSupport type(new zenka::componentFramework::AgnosticTopicPubSubType());
    type.register_type(participant);
    fdds::Subscriber* subscriber = participant->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    fdds::DataReaderQos readerQos = subscriber->get_default_datareader_qos();
    if (subscriber->get_datareader_qos_from_profile(profile, readerQos) != ReturnCode::RETCODE_OK) {
        std::fprintf(stderr, "bareAgnosticSubscriber: no data_reader profile %s\n",
                     profile.c_str());
        return 1;
    }

    std::vector<std::unique_ptr<IdListener>> listeners;
    for (const auto& name : topics) {
        fdds::Topic* topic =
            participant->create_topic(name, type.get_type_name(), fdds::TOPIC_QOS_DEFAULT);
        listeners.push_back(std::make_unique<IdListener>());
        subscriber->create_datareader(topic, readerQos, listeners.back().get());
    }

    while (!g_stop) {
        usleep(20000);
    }
    // Once the readers are gone no listener runs, and the counts can be read.
    participant->delete_contained_entities();
    factory.delete_participant(participant);
    for (std::size_t i = 0; i < topics.size(); ++i) {
        listeners[i]->Print(topics[i]);
    }
    return 0;
}

// Test publisher of AgnosticTopic samples: chosen sample ids, payload patterns and rates on
// one or more topics. Prints "matched <n> reader(s)" once every topic has its readers and
// "sent <n> sample(s) per topic" when it has written the last one, so tests can wait on them.

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AgnosticPayload.h"
#include "AgnosticTopicPubSubTypes.h"
#include "FastDdsLog.h"

namespace fdds = eprosima::fastdds::dds;
using namespace zenka::testTools;
using Clock = std::chrono::steady_clock;

namespace {

// Set by the SIGINT and SIGTERM handler. SleepUntil, WaitForReaders and the send loop in Run poll
// it, so a stop takes effect within one of their sleeps.
std::atomic<bool> g_stop{false};

void Stop(int) {
    g_stop = true;
}

// Holds one field per command-line option. Zero means unlimited or infinite for count, rate,
// livelinessLease and deadline. A non-empty ids replaces count, firstId and idIncrement. An empty
// corruptSamples spoils every sample when corruptElement is set.
struct Options {
    std::vector<std::string> topics{"TestTopic"};
    uint32_t domainId = 0;
    uint64_t count = 10;
    double rate = 0;
    std::size_t payloadSize = 16;
    uint32_t firstId = 0;
    uint32_t idIncrement = 1;
    std::vector<uint32_t> ids;
    std::string pattern = "zeros";
    float rampStart = 0;
    uint32_t readerIndex = 0;
    std::optional<std::size_t> corruptElement;
    std::set<uint64_t> corruptSamples;
    std::string reliability = "reliable";
    std::string durability = "volatile";
    double livelinessLease = 0;
    double deadline = 0;
    std::string qosFile;
    std::string qosProfile;
    uint32_t waitReaders = 0;
    double waitTimeout = 30;
    double settle = 0.25;
    double linger = 0.5;
};

// A value of zero or below becomes an infinite duration. For example, a liveliness lease of 0
// gives an infinite lease and an infinite announcement period (0 / 2 is still 0).
eprosima::fastrtps::Duration_t Seconds(double seconds) {
    return seconds > 0 ? eprosima::fastrtps::Duration_t(seconds)
                       : eprosima::fastrtps::c_TimeInfinite;
}

// Sleeps until `until`, or less when a stop is requested.
void SleepUntil(Clock::time_point until) {
    // Sleeps in slices of at most 50 ms, so a stop request ends the wait within about 50 ms.
    while (!g_stop && Clock::now() < until) {
        std::this_thread::sleep_until(
            std::min(until, Clock::now() + std::chrono::milliseconds(50)));
    }
}

fdds::DataWriterQos WriterQos(const Options& options, fdds::Publisher& publisher) {
    // Starts from the publisher's defaults, then takes the named profile if one is given. Every
    // setting below is assigned after that, so the command line overrides the profile for
    // reliability, history, limits, durability, liveliness and deadline.
    fdds::DataWriterQos qos = publisher.get_default_datawriter_qos();
    if (!options.qosProfile.empty() &&
        publisher.get_datawriter_qos_from_profile(options.qosProfile, qos) !=
            eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
        throw std::runtime_error("no data_writer profile '" + options.qosProfile + "'");
    }
    const bool reliable = options.reliability == "reliable";
    qos.reliability().kind =
        reliable ? fdds::RELIABLE_RELIABILITY_QOS : fdds::BEST_EFFORT_RELIABILITY_QOS;
    // A reliable writer blocks rather than drops samples its reliable readers still need.
    qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(60, 0);
    // A reliable writer keeps all samples until they are acknowledged, bounded by max_samples. A
    // best-effort writer keeps only the last 100.
    qos.history().kind = reliable ? fdds::KEEP_ALL_HISTORY_QOS : fdds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = reliable ? 1 : 100;
    qos.resource_limits().max_samples = 2000;
    qos.resource_limits().max_samples_per_instance = 2000;
    // Up to 2000 samples may be held, of which 100 are allocated up front.
    qos.resource_limits().allocated_samples = 100;
    qos.durability().kind = options.durability == "transient_local"
                                ? fdds::TRANSIENT_LOCAL_DURABILITY_QOS
                                : fdds::VOLATILE_DURABILITY_QOS;
    qos.liveliness().lease_duration = Seconds(options.livelinessLease);
    // The liveliness announcements are sent twice per lease.
    qos.liveliness().announcement_period = Seconds(options.livelinessLease / 2);
    qos.deadline().period = Seconds(options.deadline);
    // The payload is unbounded.
    qos.endpoint().history_memory_policy =
        eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    return qos;
}

class Publisher {
public:
    // Builds, in order, the participant, the type registration, the publisher, and one topic and
    // one writer per name. Any failure throws, and main turns the exception into exit code 1.
    explicit Publisher(const Options& options) : m_options(options) {
        auto& factory = *fdds::DomainParticipantFactory::get_instance();
        fdds::DomainParticipantQos participantQos = factory.get_default_participant_qos();
        if (!options.qosFile.empty()) {
            if (factory.load_XML_profiles_file(options.qosFile) !=
                eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
                throw std::runtime_error("cannot load QoS file '" + options.qosFile + "'");
            }
            // The participant QoS comes from the profile with the same name as the writer profile.
            factory.get_participant_qos_from_profile(options.qosProfile, participantQos);
        }
        participantQos.name("agnosticPublisher");
        // The transports are replaced only while the built-in ones are still selected, so a QoS
        // file that sets its own transports keeps them.
        if (participantQos.transport().use_builtin_transports) {
            // Samples sit in the writer's shared-memory segment until the readers have taken
            // them: the default 512 KiB loses every sample above it, and fast writers lose
            // samples whenever a reader pauses for a moment. All writers share the segment:
            // room for 64 samples per writer and 4 MiB.
            auto shm = std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
            // Counts at least one writer, even with no topics.
            const std::size_t writers = std::max<std::size_t>(options.topics.size(), 1);
            // For example, 16-byte payloads on one topic give 64 * 16 + 4 MiB = 4195328 bytes. The
            // segment takes the larger of this and its default size, capped at 1 GiB.
            const std::size_t wanted = 64 * options.payloadSize * writers + (4U << 20);
            shm->segment_size(static_cast<uint32_t>(std::min<std::size_t>(
                std::max<std::size_t>(shm->segment_size(), wanted), 1U << 30)));
            participantQos.transport().use_builtin_transports = false;
            participantQos.transport().user_transports = {
                shm, std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>()};
        }
        m_participant = factory.create_participant(options.domainId, participantQos);
        if (m_participant == nullptr) {
            throw std::runtime_error("cannot create the participant");
        }
        m_type.register_type(m_participant);
        m_publisher = m_participant->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
        if (m_publisher == nullptr) {
            throw std::runtime_error("cannot create the publisher");
        }
        const fdds::DataWriterQos qos = WriterQos(options, *m_publisher);
        for (const auto& name : options.topics) {
            // Each distinct name gets one Topic, but each listed name gets its own writer. A name
            // listed twice therefore has two writers on one topic, and every sample is written by
            // each of them.
            auto [entry, added] = m_topics.try_emplace(name, nullptr);
            if (added) {
                entry->second = m_participant->create_topic(name, m_type.get_type_name(),
                                                            fdds::TOPIC_QOS_DEFAULT);
                if (entry->second == nullptr) {
                    throw std::runtime_error("cannot create topic '" + name + "'");
                }
            }
            fdds::DataWriter* writer = m_publisher->create_datawriter(entry->second, qos);
            if (writer == nullptr) {
                throw std::runtime_error("cannot create a writer on topic '" + name + "'");
            }
            m_writers.push_back(writer);
        }
    }

    ~Publisher() {
        if (m_participant != nullptr) {
            m_participant->delete_contained_entities();
            fdds::DomainParticipantFactory::get_instance()->delete_participant(m_participant);
        }
    }

    // The class owns the raw DDS entity pointers, and a copy would delete them a second time.
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // False when the readers did not come in time (or a stop was requested).
    bool WaitForReaders() {
        // Every writer must have at least waitReaders matched readers; with 0 the first pass
        // returns true. The deadline is checked after the match test, so even a time-out of 0 gets
        // one check.
        const auto deadline = Clock::now() + std::chrono::duration<double>(m_options.waitTimeout);
        while (!g_stop) {
            bool all = true;
            for (auto* writer : m_writers) {
                fdds::PublicationMatchedStatus status;
                writer->get_publication_matched_status(status);
                all = all && status.current_count >= static_cast<int32_t>(m_options.waitReaders);
            }
            if (all) {
                return true;
            }
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Returns the number of samples written on each topic.
    uint64_t Run() {
        // Builds two payloads once, one for even ids and one for odd ids, because the alternating
        // ramp changes its sign with the id's parity. Each sample reuses the payload that matches
        // its id.
        const auto pattern = PayloadPatternNamed(m_options.pattern);
        zenka::componentFramework::AgnosticTopic even;
        zenka::componentFramework::AgnosticTopic odd;
        even.payload(MakePayload(pattern, m_options.payloadSize, m_options.rampStart,
                                 m_options.readerIndex, 0));
        odd.payload(MakePayload(pattern, m_options.payloadSize, m_options.rampStart,
                                m_options.readerIndex, 1));
        // Spoiling a throwaway copy checks the element index before anything is sent: an index out
        // of range throws here, not partway through the run.
        if (m_options.corruptElement) {
            auto probe = even.payload();
            CorruptElement(probe, *m_options.corruptElement);  // refuses an index out of range
        }
        const bool explicitIds = !m_options.ids.empty();
        // A count of 0 means the loop runs until a stop is requested.
        const uint64_t count = explicitIds ? m_options.ids.size() : m_options.count;
        const auto period = m_options.rate > 0 ? std::chrono::duration<double>(1.0 / m_options.rate)
                                               : std::chrono::duration<double>(0);
        const auto start = Clock::now();
        uint32_t id = m_options.firstId;
        uint64_t sent = 0;
        for (; !g_stop && (count == 0 || sent < count); ++sent) {
            if (m_options.rate > 0) {
                // Each sample is due at start + sent * period, on a fixed schedule, so a late
                // sample does not delay the ones after it. For example, a rate of 4 sends at 0,
                // 0.25 and 0.5 s.
                SleepUntil(start + std::chrono::duration_cast<Clock::duration>(
                                       period * static_cast<double>(sent)));
                if (g_stop) {
                    break;
                }
            }
            const uint32_t sampleId = explicitIds ? m_options.ids[sent] : id;
            id += m_options.idIncrement;  // wraps past 4294967295
            auto& sample = (sampleId & 1U) != 0 ? odd : even;
            sample.sample_id(sampleId);
            const bool corrupt =
                m_options.corruptElement &&
                (m_options.corruptSamples.empty() || m_options.corruptSamples.count(sent) != 0);
            zenka::componentFramework::AgnosticTopic spoiled;
            if (corrupt) {
                // The spoiled sample is a copy, so the even and odd payloads stay intact for the
                // samples after it.
                spoiled = sample;
                CorruptElement(spoiled.payload(), *m_options.corruptElement);
            }
            for (auto* writer : m_writers) {
                // A failed write throws with the sample's number, and the run ends with no "sent"
                // line.
                if (!writer->write(corrupt ? &spoiled : &sample)) {
                    throw std::runtime_error("write of sample " + std::to_string(sent) + " failed");
                }
            }
        }
        // The break skips ++sent, so sent counts only samples written by every writer.
        return sent;
    }

    // Stays for the linger time. A reliable writer then waits up to 2 s for its readers to
    // acknowledge, once per writer.
    void Linger() {
        SleepUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(m_options.linger)));
        if (m_options.reliability == "reliable") {
            for (auto* writer : m_writers) {
                writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(2, 0));
            }
        }
    }

private:
    // Refers to main's Options, which must outlive the Publisher.
    const Options& m_options;
    // Registered on the participant by the constructor before any topic is created with its type
    // name.
    fdds::TypeSupport m_type{new zenka::componentFramework::AgnosticTopicPubSubType()};
    fdds::DomainParticipant* m_participant = nullptr;
    fdds::Publisher* m_publisher = nullptr;
    // Keyed by name so that a name listed twice maps to the one Topic created for it.
    std::map<std::string, fdds::Topic*> m_topics;
    std::vector<fdds::DataWriter*> m_writers;
};

}  // namespace

// Parses the options, then creates the publisher, waits for readers, settles, prints the "matched"
// line, sends, prints the "sent" line and lingers. Every failure prints a message to standard
// error and returns 1.
int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Publishes AgnosticTopic samples for the tests of the DDS readers."};
    app.add_option("-t,--topic", options.topics, "Topic names")->capture_default_str();
    app.add_option("--domain-id", options.domainId, "DDS domain id")->capture_default_str();
    auto* count = app.add_option("-n,--count", options.count,
                                 "Samples per topic; 0 sends until SIGINT or SIGTERM");
    count->capture_default_str();
    app.add_option("-r,--rate", options.rate, "Samples per second; 0 is as fast as possible")
        ->capture_default_str();
    app.add_option("-s,--payload-size", options.payloadSize, "Payload bytes")
        ->capture_default_str();
    auto* firstId = app.add_option("--first-id", options.firstId, "Sample id of the first sample")
                        ->capture_default_str();
    auto* increment =
        app.add_option("--id-increment", options.idIncrement, "Sample id step (wraps at 2^32)")
            ->capture_default_str();
    // Takes a comma-separated list, such as --ids 5,3,9, sent in that order.
    app.add_option("--ids", options.ids, "Explicit sample ids, in order (sets the count)")
        ->delimiter(',');
    app.add_option("--pattern", options.pattern, "Payload pattern")
        ->check(CLI::IsMember({"zeros", "ramp", "alternating_float_ramp"}))
        ->capture_default_str();
    app.add_option("--ramp-start", options.rampStart, "First element of the ramp")
        ->capture_default_str();
    app.add_option("--reader-index", options.readerIndex,
                   "Start value of the alternating float ramp")
        ->capture_default_str();
    auto* corrupt = app.add_option("--corrupt-element", options.corruptElement,
                                   "Element index to spoil in the corrupted samples");
    // Sample numbers count from 0 in sending order and are not sample ids.
    app.add_option("--corrupt-samples", options.corruptSamples,
                   "Sample numbers (from 0, in sending order) to spoil; all when absent")
        ->delimiter(',')
        ->needs(corrupt);
    app.add_option("--reliability", options.reliability, "Writer reliability")
        ->check(CLI::IsMember({"reliable", "best_effort"}))
        ->capture_default_str();
    app.add_option("--durability", options.durability, "Writer durability")
        ->check(CLI::IsMember({"volatile", "transient_local"}))
        ->capture_default_str();
    app.add_option("--liveliness-lease", options.livelinessLease,
                   "Writer liveliness lease in seconds; 0 is infinite")
        ->capture_default_str();
    app.add_option("--deadline", options.deadline,
                   "Writer deadline period in seconds; 0 is infinite")
        ->capture_default_str();
    auto* qosFile = app.add_option("--qos-file", options.qosFile,
                                   "Fast DDS XML file with the participant and writer profiles");
    app.add_option("--qos-profile", options.qosProfile, "Profile name in the QoS file")
        ->needs(qosFile);
    app.add_option("-w,--wait-readers", options.waitReaders,
                   "Matched readers each topic waits for before sending")
        ->capture_default_str();
    app.add_option("--wait-timeout", options.waitTimeout, "Seconds to wait for the readers")
        ->capture_default_str();
    app.add_option("--settle", options.settle,
                   "Seconds between the match and the first sample, so the readers know the writer")
        ->capture_default_str();
    app.add_option("--linger", options.linger,
                   "Seconds to stay after the last sample, so that it arrives")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    // count() reports how often an option was given on the command line, so defaults never
    // conflict with --ids.
    if (!options.ids.empty() && (count->count() + firstId->count() + increment->count()) > 0) {
        std::cerr << "agnosticPublisher: --ids excludes --count, --first-id and --id-increment"
                  << std::endl;
        return 1;
    }

    // Standard output is for the lines the tests wait on.
    zenka::componentFramework::RouteFastDdsLogToStderr();
    // These signals end the run through g_stop. A stop during sending still prints the "sent" line
    // with the number actually sent.
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    try {
        Publisher publisher(options);
        if (!publisher.WaitForReaders()) {
            std::cerr << "agnosticPublisher: " << options.waitReaders
                      << " matched reader(s) did not come" << std::endl;
            return 1;
        }
        // The writer sees a reader before that reader has seen the writer, and a reader
        // drops samples of writers it does not know yet.
        if (options.waitReaders > 0) {
            // Settles only after waiting for readers. With --wait-readers 0 sending starts at
            // once, and the line reads "matched 0 reader(s)".
            SleepUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(options.settle)));
        }
        std::cout << "matched " << options.waitReaders << " reader(s)" << std::endl;
        const uint64_t sent = publisher.Run();
        // Printed before Linger, so a test sees it while the last samples may still be in transit.
        std::cout << "sent " << sent << " sample(s) per topic" << std::endl;
        publisher.Linger();
    } catch (const std::exception& error) {
        std::cerr << "agnosticPublisher: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}

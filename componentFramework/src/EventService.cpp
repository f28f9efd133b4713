#include "zenka/componentFramework/EventService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "EventDelivery.h"
#include "EventServiceCodec.h"
#include "EventServiceQos.h"
#include "FastDdsCompat.h"
#include "JsonEventPubSubTypes.h"
#include "SafeTypeSupport.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/Logging.h"
#include "zenka/componentFramework/TopicName.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;

namespace {

std::string Failure(const std::string& what, const std::string& topic) {
    return "event service: cannot " + what + " for topic '" + topic + "'";
}

}  // namespace

// Listens to discovery, for two things the publishers need to know. The participants found
// on the domain that have not yet made any of their endpoints known: a subscriber there may
// be matched any moment. And the participants dropped: no longer heard of for a whole lease,
// so killed or hung. A subscriber that goes that way leaves its publishers' matches as one
// that unsubscribed would, but may well not have had what it was sent.
struct QelDdsEventService::Impl : dds::DomainParticipantListener {
    Impl();
    ~Impl() override;
    dds::Topic& TopicNamed(const std::string& name);

    void on_participant_discovery(dds::DomainParticipant* participant,
                                  DdsParticipantDiscoveryInfo&& info) override;
    void on_subscriber_discovery(dds::DomainParticipant* participant,
                                 DdsReaderDiscoveryInfo&& info) override;
    void on_publisher_discovery(dds::DomainParticipant* participant,
                                DdsWriterDiscoveryInfo&& info) override;
    void EndpointFound(const DdsGuidPrefix& participant);
    bool EndpointsPending();
    bool WasDropped(const DdsGuidPrefix& participant);

    std::mutex discoveryMutex;
    std::set<DdsGuidPrefix> withoutEndpoints;  // found, none of their endpoints known yet
    std::set<DdsGuidPrefix> withEndpoints;
    std::set<DdsGuidPrefix> dropped;

    dds::DomainParticipant* participant = nullptr;
    dds::Publisher* publisher = nullptr;
    dds::Subscriber* subscriber = nullptr;
    // No event off the wire can break a reader: what does not decode is dropped.
    dds::TypeSupport type{new SafeTypeSupport<JsonEventPubSubType>()};
    std::mutex topicsMutex;
    std::map<std::string, dds::Topic*> topics;
};

QelDdsEventService::Impl::Impl() {
    auto* factory = dds::DomainParticipantFactory::get_instance();
    // No status but discovery is of interest here; the readers and writers have their own.
    participant = factory->create_participant(EVENT_SERVICE_DOMAIN_ID, EventServiceParticipantQos(),
                                              this, dds::StatusMask::none());
    if (participant == nullptr) {
        throw std::runtime_error("event service: cannot create the DDS domain participant");
    }
    try {
        if (!IsOk(type.register_type(participant))) {
            throw std::runtime_error("event service: cannot register the event type");
        }
        publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
        subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
        if (publisher == nullptr || subscriber == nullptr) {
            throw std::runtime_error(
                "event service: cannot create the DDS publisher and subscriber");
        }
    } catch (...) {
        participant->delete_contained_entities();
        factory->delete_participant(participant);
        throw;
    }
}

QelDdsEventService::Impl::~Impl() {
    participant->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
}

void QelDdsEventService::Impl::on_participant_discovery(dds::DomainParticipant*,
                                                        DdsParticipantDiscoveryInfo&& info) {
    const DdsGuidPrefix& found = info.info.m_guid.guidPrefix;
    std::lock_guard lock(discoveryMutex);
    switch (info.status) {
        case DdsParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT:
            if (withEndpoints.count(found) == 0) {
                withoutEndpoints.insert(found);
            }
            break;
        case DdsParticipantDiscoveryInfo::DROPPED_PARTICIPANT:
            dropped.insert(found);
            [[fallthrough]];
        case DdsParticipantDiscoveryInfo::REMOVED_PARTICIPANT:
            withoutEndpoints.erase(found);
            withEndpoints.erase(found);
            break;
        default:
            break;
    }
}

void QelDdsEventService::Impl::on_subscriber_discovery(dds::DomainParticipant*,
                                                       DdsReaderDiscoveryInfo&& info) {
    if (info.status == DdsReaderDiscoveryInfo::DISCOVERED_READER) {
        EndpointFound(info.info.guid().guidPrefix);
    }
}

void QelDdsEventService::Impl::on_publisher_discovery(dds::DomainParticipant*,
                                                      DdsWriterDiscoveryInfo&& info) {
    if (info.status == DdsWriterDiscoveryInfo::DISCOVERED_WRITER) {
        EndpointFound(info.info.guid().guidPrefix);
    }
}

void QelDdsEventService::Impl::EndpointFound(const DdsGuidPrefix& participant) {
    std::lock_guard lock(discoveryMutex);
    withoutEndpoints.erase(participant);
    withEndpoints.insert(participant);
}

bool QelDdsEventService::Impl::EndpointsPending() {
    std::lock_guard lock(discoveryMutex);
    return !withoutEndpoints.empty();
}

bool QelDdsEventService::Impl::WasDropped(const DdsGuidPrefix& participant) {
    std::lock_guard lock(discoveryMutex);
    return dropped.count(participant) != 0;
}

dds::Topic& QelDdsEventService::Impl::TopicNamed(const std::string& name) {
    std::lock_guard lock(topicsMutex);
    if (auto found = topics.find(name); found != topics.end()) {
        return *found->second;
    }
    dds::Topic* topic =
        participant->create_topic(name, type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    if (topic == nullptr) {
        throw std::runtime_error(Failure("create the DDS topic", name));
    }
    topics.emplace(name, topic);
    return *topic;
}

// ---------------------------------------------------------------------------------------

struct QelDdsEventPublisher::Impl : dds::DataWriterListener {
    void AwaitDiscovery(std::chrono::steady_clock::time_point deadline);
    int MatchedSubscribers() const;
    std::int32_t SubscribersEverMatched() const;
    std::uint64_t AwaitAcknowledgments();
    std::uint64_t OwedToLostSubscribers();
    void NoteAcknowledgments();
    void on_publication_matched(dds::DataWriter* writer,
                                const dds::PublicationMatchedStatus& status) override;

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataWriter* writer = nullptr;
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    // Written by Publish and Flush; read also by the library's thread in the listener.
    std::atomic<std::uint64_t> published = 0;
    // Every event up to here is known to be acknowledged by every subscriber matched then.
    std::atomic<std::uint64_t> acknowledged = 0;
    std::chrono::steady_clock::time_point acknowledgmentsNoted;

    // Subscribers that went away while events were not known to be acknowledged: their
    // participant and how many events they may have missed.
    std::mutex departedMutex;
    std::vector<std::pair<DdsGuidPrefix, std::uint64_t>> departedOwing;
    // Set once the writer no longer waits for subscribers that discovery may still find:
    // it was told how many to expect and found them, or it has waited its discovery time.
    bool discoveryOver = false;
    // Set once nothing more is owed: Flush has run, or a subscriber held back a Publish
    // for so long that waiting any longer is pointless.
    bool released = false;
};

// The history keeps the first events for subscribers not discovered yet. Once it is full the
// next event pushes out the oldest, and a writer released takes them all along, so a writer
// that was not told how many subscribers to expect first gives discovery its time: until it
// is EVENT_SERVICE_DISCOVERY_TIME old, and then, until `deadline` at most, while participants
// found on the domain have not yet made their endpoints known (a loaded machine can take
// seconds over that).
void QelDdsEventPublisher::Impl::AwaitDiscovery(std::chrono::steady_clock::time_point deadline) {
    if (discoveryOver) {
        return;
    }
    std::this_thread::sleep_until(created + EVENT_SERVICE_DISCOVERY_TIME);
    while (service->EndpointsPending() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(EVENT_SERVICE_POLL_PERIOD);
    }
    discoveryOver = true;
}

int QelDdsEventPublisher::Impl::MatchedSubscribers() const {
    dds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    return status.current_count;
}

std::int32_t QelDdsEventPublisher::Impl::SubscribersEverMatched() const {
    dds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    return status.total_count;
}

// Waits, at most EVENT_SERVICE_ACK_WAIT once discovery is over, until every subscriber the
// writer has found has acknowledged every event; subscribers found during the wait are
// waited for too. Returns how many of the last events are not known to be acknowledged.
std::uint64_t QelDdsEventPublisher::Impl::AwaitAcknowledgments() {
    if (published == 0) {
        return 0;
    }
    const auto deadline =
        std::max(std::chrono::steady_clock::now(), created + EVENT_SERVICE_DISCOVERY_TIME) +
        EVENT_SERVICE_ACK_WAIT;
    AwaitDiscovery(deadline);
    constexpr std::chrono::milliseconds slice{100};
    for (;;) {
        const std::int32_t matchedBefore = SubscribersEverMatched();
        const auto left = deadline - std::chrono::steady_clock::now();
        const bool allAcknowledged =
            IsOk(writer->wait_for_acknowledgments(ToDdsDuration(std::min<std::chrono::nanoseconds>(
                slice, std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0))))));
        if (allAcknowledged && SubscribersEverMatched() == matchedBefore) {
            acknowledged = published.load();
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Only what the history still holds can be unacknowledged.
            return std::min<std::uint64_t>(published - acknowledged, EVENT_SERVICE_HISTORY);
        }
    }
}

// Asking the writer takes its lock, which its sending thread holds through much of a burst:
// asked before every event, it cost three quarters of the throughput. So at most once per
// poll period, which leaves the count of events not known to be acknowledged coarser.
void QelDdsEventPublisher::Impl::NoteAcknowledgments() {
    const auto now = std::chrono::steady_clock::now();
    if (now - acknowledgmentsNoted < EVENT_SERVICE_POLL_PERIOD) {
        return;
    }
    acknowledgmentsNoted = now;
    if (IsOk(writer->wait_for_acknowledgments(ToDdsDuration(std::chrono::seconds(0))))) {
        acknowledged = published.load();
    }
}

void QelDdsEventPublisher::Impl::on_publication_matched(
    dds::DataWriter*, const dds::PublicationMatchedStatus& status) {
    if (status.current_count_change >= 0) {
        return;
    }
    const std::uint64_t owed = published - acknowledged;
    if (owed != 0) {
        std::lock_guard lock(departedMutex);
        departedOwing.emplace_back(GuidOfHandle(status.last_subscription_handle).guidPrefix, owed);
    }
}

// Of the subscribers that went away owing acknowledgments, those that were dropped, killed or
// hung, rather than unsubscribed: the most events one of them may have missed.
std::uint64_t QelDdsEventPublisher::Impl::OwedToLostSubscribers() {
    std::lock_guard lock(departedMutex);
    std::uint64_t owed = 0;
    for (const auto& [participant, events] : departedOwing) {
        if (service->WasDropped(participant)) {
            owed = std::max(owed, events);
        }
    }
    return std::min<std::uint64_t>(owed, EVENT_SERVICE_HISTORY);
}

QelDdsEventPublisher::QelDdsEventPublisher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

QelDdsEventPublisher::~QelDdsEventPublisher() {
    // Events still unacknowledged would be lost with the writer, also those held for a
    // subscriber that discovery has not yet found; a subscriber that has gone away must not
    // hold the publisher forever, hence the bounds. Nobody is left to tell of a failure here.
    if (!m_impl->released) {
        m_impl->AwaitAcknowledgments();
    }
    m_impl->service->publisher->delete_datawriter(m_impl->writer);
}

bool QelDdsEventPublisher::Publish(const json& event) {
    CheckEvent(event);
    JsonEvent sample;
    sample.cbor(EncodeEvent(event));
    if (!m_impl->discoveryOver && m_impl->published >= EVENT_SERVICE_HISTORY) {
        // A subscriber just found does not yet hold back the history either (the library
        // counts it as up to date until it first acknowledges): its acknowledgments too.
        m_impl->AwaitDiscovery(std::chrono::steady_clock::now() + EVENT_SERVICE_ACK_WAIT);
        m_impl->writer->wait_for_acknowledgments(ToDdsDuration(EVENT_SERVICE_ACK_WAIT));
    }
    m_impl->NoteAcknowledgments();
    const DdsReturnCode result = m_impl->writer->write(&sample, dds::HANDLE_NIL);
    if (result == DdsReturnCode::RETCODE_TIMEOUT) {
        // The history is full of events that some subscriber, killed or stuck, has not
        // acknowledged for the whole wait; it would not take any more before its lease ends.
        m_impl->released = true;
        throw std::runtime_error(
            "event service: cannot publish on topic '" + m_impl->topic + "': the last " +
            std::to_string(std::min<std::uint64_t>(m_impl->published, EVENT_SERVICE_HISTORY)) +
            " events were not acknowledged by every subscriber within " +
            std::to_string(EVENT_SERVICE_ACK_WAIT.count()) + " s");
    }
    if (!IsOk(result)) {
        throw std::runtime_error(Failure("publish an event", m_impl->topic) + ": " +
                                 RetcodeToString(ReturnCodeValue(result)));
    }
    ++m_impl->published;
    return true;
}

bool QelDdsEventPublisher::AwaitSubscribers(std::uint32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + EVENT_SERVICE_SUBSCRIBER_WAIT;
    while (static_cast<std::int64_t>(m_impl->MatchedSubscribers()) < std::int64_t{count}) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(EVENT_SERVICE_POLL_PERIOD);
    }
    // Told how many to expect and found them all: no need to wait for others.
    m_impl->discoveryOver = true;
    return true;
}

void QelDdsEventPublisher::Flush() {
    if (m_impl->released) {
        return;
    }
    m_impl->released = true;
    const std::uint64_t unacknowledged = m_impl->AwaitAcknowledgments();
    const std::uint64_t lost = m_impl->OwedToLostSubscribers();
    if (unacknowledged == 0 && lost == 0) {
        return;
    }
    const std::string how =
        unacknowledged != 0
            ? "by every subscriber within " + std::to_string(EVENT_SERVICE_ACK_WAIT.count()) + " s"
            : "by a subscriber that was lost (not heard of for " +
                  std::to_string(EVENT_SERVICE_LEASE.count()) + " s)";
    throw std::runtime_error("event service: topic '" + m_impl->topic + "': up to " +
                             std::to_string(std::max(unacknowledged, lost)) + " of the " +
                             std::to_string(m_impl->published) +
                             " events published were not acknowledged " + how);
}

std::unique_ptr<EventPublisherIf> QelDdsEventService::MakePublisher(const std::string& topic) {
    CheckTopicName(topic);
    auto impl = std::make_unique<QelDdsEventPublisher::Impl>();
    impl->service = m_impl;
    impl->topic = topic;
    impl->writer =
        m_impl->publisher->create_datawriter(&m_impl->TopicNamed(topic), EventServiceWriterQos(),
                                             impl.get(), dds::StatusMask::publication_matched());
    if (impl->writer == nullptr) {
        throw std::runtime_error(Failure("create the DDS data writer", topic));
    }
    return std::unique_ptr<EventPublisherIf>(new QelDdsEventPublisher(std::move(impl)));
}

// ---------------------------------------------------------------------------------------

// Takes every sample the reader holds as soon as it arrives, so that the library keeps
// acknowledging whatever the callback does, and hands it to the delivery, which keeps it
// while subscribed and drops it otherwise: an idle subscriber never holds back publishers.
struct QelDdsEventSubscriber::Impl : dds::DataReaderListener {
    explicit Impl(const std::string& topicName) : topic(topicName), delivery(topicName) {}
    void on_data_available(dds::DataReader* reader) override;

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataReader* reader = nullptr;
    EventDelivery delivery;
};

void QelDdsEventSubscriber::Impl::on_data_available(dds::DataReader* dataReader) {
    JsonEvent sample;
    dds::SampleInfo info;
    try {
        for (;;) {
            const bool taken = IsOk(dataReader->take_next_sample(&sample, &info));
            // Samples that do not decode are dropped by the take itself; each costs a record.
            const DecodeFailures failures = TakeDecodeFailures();
            for (std::size_t i = 0; i < failures.Count(); ++i) {
                LOG4CPLUS_ERROR(GetLogger(LOGGER_NAME), "event service: dropped an event on topic '"
                                                            << topic
                                                            << "': its bytes are not an event");
            }
            if (!taken) {
                break;
            }
            if (info.valid_data && !failures.Failed(&sample)) {
                delivery.Push(std::move(sample.cbor()));
            }
        }
    } catch (const std::exception& error) {
        // Nothing may escape into the library's thread.
        LOG4CPLUS_ERROR(GetLogger(LOGGER_NAME), "event service: cannot take events on topic '"
                                                    << topic << "': " << error.what());
    }
}

QelDdsEventSubscriber::QelDdsEventSubscriber(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

QelDdsEventSubscriber::~QelDdsEventSubscriber() {
    m_impl->delivery.Unsubscribe();
    // Once deleted, the reader calls its listener no more; the delivery outlives it.
    m_impl->service->subscriber->delete_datareader(m_impl->reader);
}

bool QelDdsEventSubscriber::Subscribe(Callback callback) {
    m_impl->delivery.Subscribe(std::move(callback));
    return true;
}

bool QelDdsEventSubscriber::Unsubscribe() {
    m_impl->delivery.Unsubscribe();
    return true;
}

std::unique_ptr<EventSubscriberIf> QelDdsEventService::MakeSubscriber(const std::string& topic) {
    CheckTopicName(topic);
    auto impl = std::make_unique<QelDdsEventSubscriber::Impl>(topic);
    impl->service = m_impl;
    // Made before the reader exists, so that the listener sees every sample.
    impl->reader = m_impl->subscriber->create_datareader(&m_impl->TopicNamed(topic),
                                                         EventServiceReaderQos(), impl.get());
    if (impl->reader == nullptr) {
        throw std::runtime_error(Failure("create the DDS data reader", topic));
    }
    return std::unique_ptr<EventSubscriberIf>(new QelDdsEventSubscriber(std::move(impl)));
}

// ---------------------------------------------------------------------------------------

QelDdsEventService::QelDdsEventService() : m_impl(std::make_shared<Impl>()) {}
QelDdsEventService::~QelDdsEventService() = default;

}  // namespace zenka::componentFramework

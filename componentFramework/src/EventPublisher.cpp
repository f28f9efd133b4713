#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "DeliveryLedger.h"
#include "EventServiceCodec.h"
#include "EventServiceImpl.h"
#include "EventServiceQos.h"
#include "JsonEventPubSubTypes.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/EventService.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/TopicName.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;

// Publish, AwaitSubscribers, Flush and the destructor run on the publishing thread, one at a
// time; the listener on the library's threads; the watch on a thread of its own. What they
// share is in the ledger.
struct QelDdsEventPublisher::Impl : dds::DataWriterListener {
    ~Impl() override;

    void StartWatch();
    void StopWatch();
    void Watch();
    void AwaitDiscovery(Clock::time_point deadline);
    bool AwaitAcknowledgments(Clock::time_point deadline);
    bool AwaitEverySubscriber();
    bool AskAcknowledged(std::chrono::nanoseconds wait);
    std::uint64_t Unacknowledged() const;
    [[noreturn]] void Fail(std::string text);
    void on_publication_matched(dds::DataWriter* writer,
                                const dds::PublicationMatchedStatus& status) override;

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataWriter* writer = nullptr;
    const Clock::time_point created = Clock::now();
    DeliveryLedger ledger{EVENT_SERVICE_DEPARTURE_VERDICT};

    // The watch keeps what is known acknowledged current, also while the publisher is idle,
    // so that a subscriber that had every event before it was lost is not counted as owing one.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchEnding = false;
    std::thread watch;

    // The publishing thread's own.
    // Set once the writer no longer waits for subscribers that discovery may still find: it
    // was told how many to expect and found them, or it has given discovery its time.
    bool discoveryOver = false;
    std::uint64_t settled = 0;  // events a Flush has seen acknowledged
    std::string failure;        // a failure that stands: every later Flush reports it again
};

QelDdsEventPublisher::Impl::~Impl() {
    StopWatch();
    service->Forget(ledger);
}

void QelDdsEventPublisher::Impl::StartWatch() {
    watch = std::thread([this] { Watch(); });
}

void QelDdsEventPublisher::Impl::StopWatch() {
    if (!watch.joinable()) {
        return;
    }
    {
        std::lock_guard lock(watchMutex);
        watchEnding = true;
    }
    watchWake.notify_all();
    watch.join();
}

// Fast DDS tells of no acknowledgment as it comes: the writer is asked.
void QelDdsEventPublisher::Impl::Watch() {
    std::unique_lock lock(watchMutex);
    while (
        !watchWake.wait_for(lock, EVENT_SERVICE_ACK_POLL_PERIOD, [this] { return watchEnding; })) {
        if (ledger.Unacknowledged() != 0) {
            AskAcknowledged(std::chrono::seconds(0));
        }
    }
}

// Whether every subscriber matched has acknowledged every event published before the call,
// waiting `wait` at most; the ledger hears of a yes.
bool QelDdsEventPublisher::Impl::AskAcknowledged(std::chrono::nanoseconds wait) {
    const std::uint64_t seen = ledger.PublishedCount();
    if (!IsOk(writer->wait_for_acknowledgments(ToDdsDuration(wait)))) {
        return false;
    }
    ledger.Acknowledged(seen, Clock::now());
    return true;
}

// The history keeps the first events for subscribers not discovered yet. Once it is full the
// next event pushes out the oldest, and a writer released takes them all along, so a writer
// that was not told how many subscribers to expect first gives discovery its time: until it
// is EVENT_SERVICE_DISCOVERY_TIME old, and then, until `deadline` at most, while participants
// found shortly before have not yet made their endpoints known.
void QelDdsEventPublisher::Impl::AwaitDiscovery(Clock::time_point deadline) {
    if (discoveryOver) {
        return;
    }
    std::this_thread::sleep_until(std::min(created + EVENT_SERVICE_DISCOVERY_TIME, deadline));
    service->AwaitEndpoints(deadline);
    discoveryOver = true;
}

// Waits, until `deadline` at most, until every subscriber the writer has found has
// acknowledged every event; subscribers found during the wait are waited for too (the
// library counts one just found as up to date until it first acknowledges).
bool QelDdsEventPublisher::Impl::AwaitAcknowledgments(Clock::time_point deadline) {
    constexpr std::chrono::nanoseconds slice = std::chrono::milliseconds(100);
    for (;;) {
        const int matchedBefore = ledger.EverMatched();
        const auto left = std::clamp<std::chrono::nanoseconds>(deadline - Clock::now(),
                                                               std::chrono::nanoseconds(0), slice);
        if (AskAcknowledged(left) && ledger.EverMatched() == matchedBefore) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

// Gives discovery its time, if that is not over, then waits for every subscriber found to
// acknowledge every event; each wait bounded.
bool QelDdsEventPublisher::Impl::AwaitEverySubscriber() {
    AwaitDiscovery(std::max(Clock::now(), created + EVENT_SERVICE_DISCOVERY_TIME) +
                   EVENT_SERVICE_ACK_WAIT);
    return AwaitAcknowledgments(Clock::now() + EVENT_SERVICE_ACK_WAIT);
}

// The events not known to be acknowledged; only what the history still holds can be.
std::uint64_t QelDdsEventPublisher::Impl::Unacknowledged() const {
    return std::min<std::uint64_t>(ledger.Unacknowledged(), EVENT_SERVICE_HISTORY);
}

void QelDdsEventPublisher::Impl::Fail(std::string text) {
    failure = std::move(text);
    throw std::runtime_error(failure);
}

// On the library's thread: nothing may escape.
void QelDdsEventPublisher::Impl::on_publication_matched(
    dds::DataWriter*, const dds::PublicationMatchedStatus& status) {
    try {
        ledger.MatchChanged(status.current_count, status.total_count,
                            GuidOfHandle(status.last_subscription_handle).guidPrefix, Clock::now());
    } catch (...) {
    }
}

QelDdsEventPublisher::QelDdsEventPublisher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

QelDdsEventPublisher::~QelDdsEventPublisher() {
    Impl& impl = *m_impl;
    if (impl.writer == nullptr) {
        return;
    }
    // Events still unacknowledged would be lost with the writer, also those held for a
    // subscriber that discovery has not yet found; a subscriber that has gone away must not
    // hold the publisher forever, hence the bounds. Nobody is left to tell of a failure here.
    if (impl.failure.empty() && impl.ledger.PublishedCount() != impl.settled) {
        impl.AwaitEverySubscriber();
    }
    impl.StopWatch();
    impl.writer->set_listener(nullptr);
    if (!IsOk(impl.service->publisher->delete_datawriter(impl.writer))) {
        // The library keeps the writer; what its listener was must outlive it.
        static_cast<void>(m_impl.release());
    }
}

bool QelDdsEventPublisher::Publish(const json& event) {
    CheckEvent(event);
    JsonEvent sample;
    sample.cbor(EncodeEvent(event));
    Impl& impl = *m_impl;
    const auto notAcknowledged = [&impl] {
        impl.Fail(
            Format("event service: cannot publish on topic '{}': up to {} of the {} events "
                   "published were not acknowledged by every subscriber within {} s",
                   impl.topic, impl.Unacknowledged(), impl.ledger.PublishedCount(),
                   EVENT_SERVICE_ACK_WAIT.count()));
    };
    // One bound for the whole call, shorter than a lease (see EVENT_SERVICE_ACK_WAIT).
    const auto deadline = Clock::now() + EVENT_SERVICE_ACK_WAIT;
    if (!impl.discoveryOver && impl.ledger.PublishedCount() >= EVENT_SERVICE_HISTORY) {
        // A subscriber just found does not hold back the history either (the library counts
        // it as up to date until it first acknowledges): its acknowledgments too.
        impl.AwaitDiscovery(deadline);
        if (!impl.AwaitAcknowledgments(deadline)) {
            notAcknowledged();
        }
    }
    const DdsReturnCode result = impl.writer->write(&sample, dds::HANDLE_NIL);
    if (result == DdsReturnCode::RETCODE_TIMEOUT) {
        // The history is full of events that some subscriber, killed or stuck, has not
        // acknowledged for the whole wait; it would not take any more before its lease ends.
        notAcknowledged();
    }
    if (!IsOk(result)) {
        throw std::runtime_error(Format("event service: cannot publish an event for topic '{}': {}",
                                        impl.topic, RetcodeToString(ReturnCodeValue(result))));
    }
    impl.ledger.Published();
    return true;
}

std::uint32_t QelDdsEventPublisher::AwaitSubscribers(std::uint32_t count) {
    const int wanted = static_cast<int>(std::min<std::uint32_t>(count, INT32_MAX));
    const int found =
        m_impl->ledger.AwaitMatched(wanted, Clock::now() + EVENT_SERVICE_SUBSCRIBER_WAIT);
    if (found >= wanted) {
        // Told how many to expect and found them all: no need to wait for others.
        m_impl->discoveryOver = true;
    }
    return static_cast<std::uint32_t>(std::max(found, 0));
}

void QelDdsEventPublisher::Flush() {
    Impl& impl = *m_impl;
    if (!impl.failure.empty()) {
        throw std::runtime_error(impl.failure);
    }
    const std::uint64_t published = impl.ledger.PublishedCount();
    if (published == impl.settled) {
        return;
    }
    if (!impl.AwaitEverySubscriber()) {
        impl.Fail(
            Format("event service: topic '{}': up to {} of the {} events published were not "
                   "acknowledged by every subscriber within {} s",
                   impl.topic, impl.Unacknowledged(), impl.ledger.PublishedCount(),
                   EVENT_SERVICE_ACK_WAIT.count()));
    }
    const std::uint64_t lost =
        std::min<std::uint64_t>(impl.ledger.AwaitLost(), EVENT_SERVICE_HISTORY);
    if (lost != 0) {
        impl.Fail(
            Format("event service: topic '{}': up to {} of the {} events published were not "
                   "acknowledged by a subscriber that was lost (not heard of for {} s)",
                   impl.topic, lost, impl.ledger.PublishedCount(), EVENT_SERVICE_LEASE.count()));
    }
    impl.settled = published;
}

std::unique_ptr<EventPublisherIf> QelDdsEventService::MakePublisher(const std::string& topic) {
    CheckTopicName(topic);
    auto impl = std::make_unique<QelDdsEventPublisher::Impl>();
    impl->service = m_impl;
    impl->topic = topic;
    Impl& service = *m_impl;
    // Whole before the writer exists, so that it is deleted on every way out.
    std::unique_ptr<QelDdsEventPublisher> publisher(new QelDdsEventPublisher(std::move(impl)));
    auto& made = *publisher->m_impl;
    // Before the writer can be matched, so that no subscriber's departure lacks its verdict.
    service.Remember(made.ledger);
    made.writer =
        service.publisher->create_datawriter(&service.TopicNamed(topic), EventServiceWriterQos(),
                                             &made, dds::StatusMask::publication_matched());
    if (made.writer == nullptr) {
        throw std::runtime_error(
            Format("event service: cannot create the DDS data writer for topic '{}'", topic));
    }
    made.StartWatch();
    return publisher;
}

}  // namespace zenka::componentFramework

#include <algorithm>
#include <atomic>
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
#include <vector>

#include "EventServiceCodec.h"
#include "EventServiceImpl.h"
#include "EventServiceQos.h"
#include "JsonEventPubSubTypes.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/EventService.h"
#include "zenka/componentFramework/TopicName.h"

namespace zenka::componentFramework {

namespace dds = eprosima::fastdds::dds;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t Difference(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

std::string WithinTheAckWait() {
    return "by every subscriber within " + std::to_string(EVENT_SERVICE_ACK_WAIT.count()) + " s";
}

}  // namespace

// Publish, AwaitSubscribers, Flush and the destructor run on the publishing thread, one at a
// time; the listener on the library's threads; the watch on a thread of its own.
struct QelDdsEventPublisher::Impl : dds::DataWriterListener {
    ~Impl() override { StopWatch(); }

    void StartWatch();
    void StopWatch();
    void Watch();
    void AwaitDiscovery(Clock::time_point deadline);
    bool AwaitAcknowledgments(Clock::time_point deadline);
    bool AwaitEverySubscriber();
    std::uint64_t Unacknowledged() const;
    std::uint64_t OwedToLostSubscribers();
    [[noreturn]] void Fail(const std::string& text);
    std::string NotAcknowledged(std::uint64_t events, const std::string& how) const;
    void on_publication_matched(dds::DataWriter* writer,
                                const dds::PublicationMatchedStatus& status) override;

    std::shared_ptr<QelDdsEventService::Impl> service;
    std::string topic;
    dds::DataWriter* writer = nullptr;
    const Clock::time_point created = Clock::now();

    // Shared with the listener and the watch.
    std::atomic<std::uint64_t> published = 0;
    // Every event up to here is known to be acknowledged by every subscriber matched then.
    std::atomic<std::uint64_t> acknowledged = 0;
    std::atomic<int> matched = 0;      // subscribers matched now
    std::atomic<int> everMatched = 0;  // subscribers matched since the writer exists
    // Subscribers that went away while events were not known to be acknowledged: their
    // participant and how many events they may have missed.
    std::mutex departedMutex;
    std::vector<std::pair<DdsGuidPrefix, std::uint64_t>> departedOwing;

    // The watch keeps `acknowledged` current, also while the publisher is idle, so that a
    // subscriber that had every event before it was lost is not counted as owing one.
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

void QelDdsEventPublisher::Impl::Watch() {
    std::unique_lock lock(watchMutex);
    while (
        !watchWake.wait_for(lock, EVENT_SERVICE_ACK_POLL_PERIOD, [this] { return watchEnding; })) {
        const std::uint64_t seen = published;
        if (seen != acknowledged &&
            IsOk(writer->wait_for_acknowledgments(ToDdsDuration(std::chrono::seconds(0))))) {
            acknowledged = seen;
        }
    }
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
    while (service->EndpointsPending() && Clock::now() < deadline) {
        std::this_thread::sleep_for(EVENT_SERVICE_POLL_PERIOD);
    }
    discoveryOver = true;
}

// Waits, until `deadline` at most, until every subscriber the writer has found has
// acknowledged every event; subscribers found during the wait are waited for too.
bool QelDdsEventPublisher::Impl::AwaitAcknowledgments(Clock::time_point deadline) {
    constexpr std::chrono::nanoseconds slice = std::chrono::milliseconds(100);
    for (;;) {
        const int matchedBefore = everMatched;
        const std::uint64_t seen = published;
        const auto left = std::clamp<std::chrono::nanoseconds>(deadline - Clock::now(),
                                                               std::chrono::nanoseconds(0), slice);
        if (IsOk(writer->wait_for_acknowledgments(ToDdsDuration(left))) &&
            everMatched == matchedBefore) {
            acknowledged = seen;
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
    const std::uint64_t known = acknowledged;
    return std::min<std::uint64_t>(Difference(published, known), EVENT_SERVICE_HISTORY);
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

std::string QelDdsEventPublisher::Impl::NotAcknowledged(std::uint64_t events,
                                                        const std::string& how) const {
    return "up to " + std::to_string(events) + " of the " + std::to_string(published) +
           " events published were not acknowledged " + how;
}

void QelDdsEventPublisher::Impl::Fail(const std::string& text) {
    failure = text;
    throw std::runtime_error(text);
}

// On the library's thread: nothing may escape, and memory running out only costs the note.
void QelDdsEventPublisher::Impl::on_publication_matched(
    dds::DataWriter*, const dds::PublicationMatchedStatus& status) {
    try {
        everMatched = status.total_count;
        const int before = matched.exchange(status.current_count);
        if (status.current_count >= before) {
            return;
        }
        const std::uint64_t known = acknowledged;
        const std::uint64_t owed = Difference(published, known);
        if (owed != 0) {
            std::lock_guard lock(departedMutex);
            departedOwing.emplace_back(GuidOfHandle(status.last_subscription_handle).guidPrefix,
                                       owed);
        }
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
    if (impl.failure.empty() && impl.published != impl.settled) {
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
        impl.Fail("event service: cannot publish on topic '" + impl.topic + "': " +
                  impl.NotAcknowledged(impl.Unacknowledged(), WithinTheAckWait()));
    };
    // One bound for the whole call, shorter than a lease (see EVENT_SERVICE_ACK_WAIT).
    const auto deadline = Clock::now() + EVENT_SERVICE_ACK_WAIT;
    if (!impl.discoveryOver && impl.published >= EVENT_SERVICE_HISTORY) {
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
        throw std::runtime_error(EventServiceFailure("publish an event", impl.topic) + ": " +
                                 RetcodeToString(ReturnCodeValue(result)));
    }
    ++impl.published;
    return true;
}

bool QelDdsEventPublisher::AwaitSubscribers(std::uint32_t count) {
    const auto deadline = Clock::now() + EVENT_SERVICE_SUBSCRIBER_WAIT;
    while (std::int64_t{m_impl->matched} < std::int64_t{count}) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(EVENT_SERVICE_POLL_PERIOD);
    }
    // Told how many to expect and found them all: no need to wait for others.
    m_impl->discoveryOver = true;
    return true;
}

void QelDdsEventPublisher::Flush() {
    Impl& impl = *m_impl;
    if (!impl.failure.empty()) {
        throw std::runtime_error(impl.failure);
    }
    if (impl.published == impl.settled) {
        return;
    }
    const bool acknowledged = impl.AwaitEverySubscriber();
    const std::uint64_t lost = impl.OwedToLostSubscribers();
    if (acknowledged && lost == 0) {
        impl.settled = impl.published;
        return;
    }
    const std::string topic = "event service: topic '" + impl.topic + "': ";
    if (!acknowledged) {
        impl.Fail(topic + impl.NotAcknowledged(impl.Unacknowledged(), WithinTheAckWait()));
    }
    impl.Fail(topic +
              impl.NotAcknowledged(lost, "by a subscriber that was lost (not heard of for " +
                                             std::to_string(EVENT_SERVICE_LEASE.count()) + " s)"));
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
    made.writer =
        service.publisher->create_datawriter(&service.TopicNamed(topic), EventServiceWriterQos(),
                                             &made, dds::StatusMask::publication_matched());
    if (made.writer == nullptr) {
        throw std::runtime_error(EventServiceFailure("create the DDS data writer", topic));
    }
    made.StartWatch();
    return publisher;
}

}  // namespace zenka::componentFramework

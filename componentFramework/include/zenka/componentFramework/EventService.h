#pragma once

// The event channel: JSON events on named topics, carried over DDS.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace zenka::componentFramework {

using json = nlohmann::json;

// The deepest nesting of arrays and objects that an event may have: a publisher refuses a
// deeper event, a subscriber drops one. Encoding, decoding and rendering an event recurse
// once per level, so this is what bounds the stack they take.
inline constexpr std::size_t MAX_EVENT_DEPTH = 10000;

// Throws std::runtime_error, with a text that says why, when `event` cannot travel on the
// event channel: when it is nested deeper than MAX_EVENT_DEPTH or holds a byte string (a
// json's binary value, which JSON does not have and a subscriber drops).
void CheckEvent(const json& event);

class EventPublisherIf {
public:
    virtual ~EventPublisherIf() = default;
    // Sends one event on the topic.
    virtual bool Publish(const json& event) = 0;
    // Waits, for a bounded time, until `count` subscribers of the topic are known to this
    // publisher, so that none of them can miss the events that follow. Returns how many are
    // known when the wait ends: fewer than `count` when not all were found in time.
    virtual std::uint32_t AwaitSubscribers(std::uint32_t count) = 0;
    // Waits, for a bounded time, until every subscriber has acknowledged every event
    // published, and throws std::runtime_error, naming the topic and the events concerned,
    // when that does not happen.
    virtual void Flush() = 0;
};

class EventSubscriberIf {
public:
    using Callback = std::function<void(const json&)>;

    virtual ~EventSubscriberIf() = default;
    // Delivers every event of the topic to `callback`, on the event service's own thread (a
    // thread of the subscriber's).
    virtual bool Subscribe(Callback callback) = 0;
    // Once this returns, no callback runs (but the one that calls it) and none will start.
    virtual bool Unsubscribe() = 0;
};

class QelDdsEventService;

// A publisher of one topic, used from one thread at a time. Publish blocks while the subscribers
// have not yet acknowledged the events still held for them (the writer blocks rather than drops)
// and throws std::runtime_error when that lasts too long. Flush, or else the destructor, waits for
// a bounded time until the subscribers have acknowledged every event published; a young publisher
// that was not told how many subscribers to expect first gives discovery time to find subscribers
// that it does not know yet.
class QelDdsEventPublisher : public EventPublisherIf {
public:
    ~QelDdsEventPublisher() override;
    bool Publish(const json& event) override;
    std::uint32_t AwaitSubscribers(std::uint32_t count) override;
    void Flush() override;

private:
    friend class QelDdsEventService;
    struct Impl;
    explicit QelDdsEventPublisher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A subscriber of one topic. Publishers know of it only from its first Subscribe on; it then
// gets what their histories hold and every event after. Events that arrive between
// Unsubscribe and a later Subscribe are dropped. Events wait in a queue of the subscriber's
// own, bounded only by memory, for the subscriber's delivery thread, which hands them to the
// callback one at a time and in order: a slow callback holds up nothing but later callbacks.
// The callback may call Subscribe or Unsubscribe of its own subscriber, or release it; an
// exception that leaves it is logged and the next event is delivered. Subscribe with an empty
// callback unsubscribes.
class QelDdsEventSubscriber : public EventSubscriberIf {
public:
    inline static const std::string QOS_FILE = "config/zenka/dds/eventServiceDdsQos.xml";

    ~QelDdsEventSubscriber() override;
    bool Subscribe(Callback callback) override;
    bool Unsubscribe() override;

private:
    friend class QelDdsEventService;
    struct Impl;
    explicit QelDdsEventSubscriber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Every failure to set up the service, a publisher or a subscriber is thrown as a
// std::runtime_error with a clear text.
class QelDdsEventService {
public:
    QelDdsEventService();
    virtual ~QelDdsEventService();

    QelDdsEventService(const QelDdsEventService&) = delete;
    QelDdsEventService& operator=(const QelDdsEventService&) = delete;

    // The publisher and subscriber must be released before the service.
    std::unique_ptr<EventPublisherIf> MakePublisher(const std::string& topic);
    std::unique_ptr<EventSubscriberIf> MakeSubscriber(const std::string& topic);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zenka::componentFramework

#pragma once

// A subscriber's delivery: the events that DDS's receive thread takes wait in a queue of
// their own, and a thread of the subscriber's hands them, decoded, to the callback, one at a
// time and in order. So a slow callback (a tool writing into a pipe that nobody reads for a
// while) never holds up the receive thread, which must keep taking and acknowledging, or the
// reader's history fills up and the writers stall or lose what they hold.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LargeStackThread.h"

namespace zenka::componentFramework {

// Room for the deepest event the decoder accepts, decoded, rendered and copied by the
// callback, even under AddressSanitizer (about 3.2 KB of stack per level to render one).
inline constexpr std::size_t EVENT_DELIVERY_STACK_BYTES = 64 * 1024 * 1024;

class EventDelivery {
public:
    using Callback = std::function<void(const nlohmann::json&)>;

    // `topic` names the topic in the error records.
    explicit EventDelivery(std::string topic);
    // Ends the delivery thread, after the callback in progress, if any, has returned. From
    // the callback itself (its subscriber released there) it waits for nothing: the thread
    // ends on its own once the callback returns.
    ~EventDelivery();

    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // One event as it came off the wire: queued while subscribed, dropped otherwise. Never
    // blocks for longer than the queue's lock is held, and never throws but for memory.
    void Push(std::vector<std::uint8_t> cbor);

    // May be called from the callback too.
    void Subscribe(Callback callback);
    // Drops the queued events; once this returns no callback is running and none will start,
    // but for the one that calls it, if it is called from the callback.
    void Unsubscribe();

private:
    // What the delivery thread shares with this object; the thread keeps it alive for as
    // long as it runs, which may be longer than this object when released from the callback.
    struct State {
        explicit State(std::string topicName) : topic(std::move(topicName)) {}

        const std::string topic;
        std::mutex mutex;
        std::condition_variable wake;  // an event queued, or the end
        std::condition_variable idle;  // a callback has returned
        std::deque<std::vector<std::uint8_t>> queue;
        std::shared_ptr<const Callback> callback;  // empty while not subscribed
        std::thread::id deliveryThread;
        bool delivering = false;  // a callback is running
        bool ending = false;
    };

    static void Run(State& state);
    static void Deliver(const State& state, const std::vector<std::uint8_t>& cbor,
                        const Callback& callback) noexcept;

    const std::shared_ptr<State> m_state;
    // Last: started once everything it uses exists, joined before any of it goes.
    LargeStackThread m_thread;
};

}  // namespace zenka::componentFramework

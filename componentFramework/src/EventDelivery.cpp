/*
 * Decouples the arrival of events from their handling: Push queues raw CBOR in a State shared with
 * a large-stack thread. That thread, in Run, takes events one at a time, releases the lock,
 * decodes each event and calls the callback. Push queues only while a callback is set, and
 * Unsubscribe waits on `idle` until `delivering` is false. The destructor sets `ending` and wakes
 * the thread.
 */
#include "EventDelivery.h"

#include <exception>
#include <utility>

#include "EventServiceCodec.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/Logging.h"

namespace zenka::componentFramework {

// The thread holds its own shared_ptr to State, so State outlives this object when the object is
// destroyed from within the callback. m_state, declared first, exists before the thread starts.
EventDelivery::EventDelivery(std::string topic)
    : m_state(std::make_shared<State>(std::move(topic))),
      m_thread(EVENT_DELIVERY_STACK_BYTES, [state = m_state] { Run(*state); }) {}

EventDelivery::~EventDelivery() {
    {
        std::lock_guard lock(m_state->mutex);
        // With `ending` set, Run returns at its next check even if events are queued. Clearing the
        // callback and the queue here drops them.
        m_state->ending = true;
        m_state->callback.reset();
        m_state->queue.clear();
    }
    m_state->wake.notify_all();
    // m_thread joins as the last member goes.
}

void EventDelivery::Push(std::vector<std::uint8_t> cbor) {
    State& state = *m_state;
    bool wasEmpty = false;
    {
        std::lock_guard lock(state.mutex);
        // With no callback the event is dropped rather than kept for a later Subscribe.
        if (!state.callback) {
            return;
        }
        wasEmpty = state.queue.empty();
        state.queue.push_back(std::move(cbor));
    }
    // The thread only waits on an empty queue.
    if (wasEmpty) {
        state.wake.notify_one();
    }
}

void EventDelivery::Subscribe(Callback callback) {
    {
        std::lock_guard lock(m_state->mutex);
        // A pointer to const lets Run's copy keep a replaced callback alive. The new callback
        // applies from the next event.
        m_state->callback = std::make_shared<const Callback>(std::move(callback));
    }
    m_state->wake.notify_one();
}

void EventDelivery::Unsubscribe() {
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    state.callback.reset();
    state.queue.clear();
    // The callback that calls this would wait for itself.
    if (std::this_thread::get_id() != state.deliveryThread) {
        state.idle.wait(lock, [&state] { return !state.delivering; });
    }
}

void EventDelivery::Run(State& state) {
    std::unique_lock lock(state.mutex);
    // The thread id is recorded under the lock so that Unsubscribe can tell when it is running on
    // this thread.
    state.deliveryThread = std::this_thread::get_id();
    for (;;) {
        state.wake.wait(
            lock, [&state] { return state.ending || (state.callback && !state.queue.empty()); });
        if (state.ending) {
            return;
        }
        const std::vector<std::uint8_t> cbor = std::move(state.queue.front());
        state.queue.pop_front();
        // Kept alive by this copy while it runs, whatever Unsubscribe does meanwhile.
        const std::shared_ptr<const Callback> callback = state.callback;
        state.delivering = true;
        lock.unlock();
        // The lock is released so that Push and Unsubscribe proceed while a slow callback runs.
        Deliver(state, cbor, *callback);
        lock.lock();
        state.delivering = false;
        // notify_all wakes every Unsubscribe caller waiting for the callback to finish.
        state.idle.notify_all();
    }
}

// Nothing may escape into the thread: a failure costs one record and that event only.
void EventDelivery::Deliver(const State& state, const std::vector<std::uint8_t>& cbor,
                            const Callback& callback) noexcept {
    log4cplus::Logger& logger = GetLogger(LOGGER_NAME);
    // The outer handler covers a decode failure, reported as a dropped event. The inner one covers
    // a failure of the callback itself.
    try {
        const nlohmann::json event = DecodeEvent(cbor);
        try {
            callback(event);
        } catch (const std::exception& error) {
            LOG4CPLUS_ERROR(logger, Format("event service: the callback for topic '{}' failed: {}",
                                           state.topic, error.what()));
        } catch (...) {
            LOG4CPLUS_ERROR(
                logger, Format("event service: the callback for topic '{}' failed", state.topic));
        }
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(logger, Format("event service: dropped an event on topic '{}': {}",
                                       state.topic, error.what()));
    } catch (...) {
        LOG4CPLUS_ERROR(logger,
                        Format("event service: dropped an event on topic '{}'", state.topic));
    }
}

}  // namespace zenka::componentFramework

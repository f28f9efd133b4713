#include "EventDelivery.h"

#include <exception>
#include <utility>

#include "EventServiceCodec.h"
#include "zenka/componentFramework/Logging.h"

namespace zenka::componentFramework {

EventDelivery::EventDelivery(std::string topic)
    : m_topic(std::move(topic)), m_thread(EVENT_DELIVERY_STACK_BYTES, [this] { Run(); }) {}

EventDelivery::~EventDelivery() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_callback.reset();
        m_queue.clear();
    }
    m_wake.notify_all();
    // m_thread joins as the last member goes.
}

void EventDelivery::Push(std::vector<std::uint8_t> cbor) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_callback) {
            return;
        }
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(cbor));
    }
    // The thread only waits on an empty queue.
    if (wasEmpty) {
        m_wake.notify_one();
    }
}

void EventDelivery::Subscribe(Callback callback) {
    {
        std::lock_guard lock(m_mutex);
        m_callback = std::make_shared<const Callback>(std::move(callback));
    }
    m_wake.notify_one();
}

void EventDelivery::Unsubscribe() {
    std::unique_lock lock(m_mutex);
    m_callback.reset();
    m_queue.clear();
    m_idle.wait(lock, [this] { return !m_delivering; });
}

void EventDelivery::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || (m_callback && !m_queue.empty()); });
        if (m_ending) {
            return;
        }
        const std::vector<std::uint8_t> cbor = std::move(m_queue.front());
        m_queue.pop_front();
        // Kept alive by this copy while it runs, whatever Unsubscribe does meanwhile.
        const std::shared_ptr<const Callback> callback = m_callback;
        m_delivering = true;
        lock.unlock();
        Deliver(cbor, *callback);
        lock.lock();
        m_delivering = false;
        m_idle.notify_all();
    }
}

// Nothing may escape into the thread: a failure costs one record and that event only.
void EventDelivery::Deliver(const std::vector<std::uint8_t>& cbor,
                            const Callback& callback) const noexcept {
    log4cplus::Logger& logger = GetLogger(LOGGER_NAME);
    try {
        const nlohmann::json event = DecodeEvent(cbor);
        try {
            callback(event);
        } catch (const std::exception& error) {
            LOG4CPLUS_ERROR(logger, "event service: the callback for topic '"
                                        << m_topic << "' failed: " << error.what());
        } catch (...) {
            LOG4CPLUS_ERROR(logger,
                            "event service: the callback for topic '" << m_topic << "' failed");
        }
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(logger, "event service: dropped an event on topic '"
                                    << m_topic << "': " << error.what());
    } catch (...) {
        LOG4CPLUS_ERROR(logger, "event service: dropped an event on topic '" << m_topic << "'");
    }
}

}  // namespace zenka::componentFramework

#pragma once

// What an event callback received, for the test's thread to wait on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "zenka/componentFramework/EventService.h"

namespace zenka::componentFramework::test {

class Inbox {
public:
    void Add(const json& event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    // What has arrived once `count` events have, or after a minute.
    std::vector<json> WaitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<json> m_events;
};

// The numbers from `from` to `to` - 1 as events, as a publisher of numbers sends them.
inline std::vector<json> Numbers(int from, int to) {
    std::vector<json> numbers;
    for (int i = from; i < to; ++i) {
        numbers.emplace_back(i);
    }
    return numbers;
}

}  // namespace zenka::componentFramework::test

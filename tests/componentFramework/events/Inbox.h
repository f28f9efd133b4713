#pragma once

// What an event callback received, for the test's thread to wait on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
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

// A slow callback for the numbers a publisher sends, that counts the calls begun after the
// test has unsubscribed: there must be none.
class LateCallCounter {
public:
    std::function<void(const json&)> Callback() {
        return [this](const json& event) {
            if (m_unsubscribed) {
                ++m_late;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            m_inbox.Add(event);
        };
    }

    // The first events, before unsubscribing.
    void WaitForSome() { m_inbox.WaitFor(MIN_EVENTS); }
    void Unsubscribed() { m_unsubscribed = true; }

    // No call began late, and what came is the numbers from 0 on, in order.
    void Check() {
        EXPECT_EQ(m_late, 0);
        const auto received = m_inbox.WaitFor(0);
        EXPECT_GE(received.size(), MIN_EVENTS);
        EXPECT_EQ(received, Numbers(0, static_cast<int>(received.size())));
    }

private:
    static constexpr std::size_t MIN_EVENTS = 100;
    Inbox m_inbox;
    std::atomic<bool> m_unsubscribed{false};
    std::atomic<int> m_late{0};
};

}  // namespace zenka::componentFramework::test

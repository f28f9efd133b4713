// A subscriber's delivery queue and thread, without DDS: what the receive thread pushes comes
// to the callback in order, one at a time, on the delivery thread, whatever the callback does.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EventDelivery.h"
#include "EventServiceCodec.h"
#include "Inbox.h"
#include "zenka/componentFramework/EventService.h"
#include "zenka/componentFramework/Logging.h"

namespace {

using zenka::componentFramework::test::Inbox;
using zenka::componentFramework::test::LateCallCounter;
using zenka::componentFramework::test::Numbers;

using namespace std::chrono_literals;
using zenka::componentFramework::EncodeEvent;
using zenka::componentFramework::EventDelivery;
using zenka::componentFramework::json;
using zenka::componentFramework::MAX_EVENT_DEPTH;

// A gate the callback waits at until the test opens it.
class Gate {
public:
    // The waiter is marked and announced before blocking, so AwaitSomeoneWaiting can return. Once
    // the gate is open, later passes return at once.
    void Pass() {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // m_waiting is never reset, so after the first pass this returns immediately.
    void AwaitSomeoneWaiting() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting; });
    }
    void Open() {
        // Setting the flag under the lock means a waiter cannot check m_open and then miss this
        // notify.
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

// Event 0 parks the callback at the gate while this thread pushes 19,999 more. If Push waited on
// the callback, this loop would never end and the gate would never open.
TEST(EventDelivery, ABlockedCallbackHoldsUpNeitherTheReceiverNorTheOrder) {
    EventDelivery delivery("blocked");
    Inbox inbox;
    Gate gate;
    std::thread::id callbackThread;
    delivery.Subscribe([&](const json& event) {
        callbackThread = std::this_thread::get_id();
        if (event == 0) {
            gate.Pass();
        }
        inbox.Add(event);
    });
    delivery.Push(EncodeEvent(0));
    gate.AwaitSomeoneWaiting();
    // The callback is stuck; the receiver goes on handing over events regardless.
    for (int i = 1; i < 20000; ++i) {
        delivery.Push(EncodeEvent(i));
    }
    gate.Open();
    EXPECT_EQ(inbox.WaitFor(20000), Numbers(0, 20000));
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    delivery.Unsubscribe();
}

// "before" arrives with no callback and must be dropped. The receiver thread keeps pushing across
// Unsubscribe, and the 50 ms pause gives any stray callback time to show up in Check.
TEST(EventDelivery, DropsWhatArrivesUnsubscribedAndStartsNoCallbackOnceUnsubscribed) {
    EventDelivery delivery("unsubscribe");
    delivery.Push(EncodeEvent("before"));
    LateCallCounter calls;
    delivery.Subscribe(calls.Callback());
    std::atomic<bool> pushing{true};
    std::thread receiver([&] {
        for (int i = 0; pushing; ++i) {
            delivery.Push(EncodeEvent(i));
        }
    });
    // Unsubscribe is called only once callbacks are running, so it races a live delivery.
    calls.WaitForSome();
    delivery.Unsubscribe();
    calls.Unsubscribed();
    std::this_thread::sleep_for(50ms);
    pushing = false;
    receiver.join();
    calls.Check();
}

TEST(EventDelivery, TheCallbackMayUnsubscribeOrReleaseItsOwnDelivery) {
    {
        EventDelivery delivery("unsubscribedByItsCallback");
        Inbox inbox;
        delivery.Subscribe([&](const json& event) {
            delivery.Unsubscribe();
            inbox.Add(event);
        });
        delivery.Push(EncodeEvent(0));
        EXPECT_EQ(inbox.WaitFor(1), Numbers(0, 1));
        // Unsubscribed: what comes later is dropped, and the callback is not run again.
        delivery.Push(EncodeEvent(1));
        delivery.Subscribe([&](const json& event) { inbox.Add(event); });
        delivery.Push(EncodeEvent(2));
        EXPECT_EQ(inbox.WaitFor(2), (std::vector<json>{0, 2}));
    }
    {
        auto delivery = std::make_unique<EventDelivery>("releasedByItsCallback");
        Inbox inbox;
        delivery->Subscribe([&](const json& event) {
            // This destroys the delivery from inside its own callback. The test passes only if
            // that neither deadlocks nor cuts the callback short.
            delivery.reset();
            // Still running, on a thread that ends once this returns.
            inbox.Add(event);
        });
        delivery->Push(EncodeEvent(0));
        EXPECT_EQ(inbox.WaitFor(1), Numbers(0, 1));
    }
}

TEST(EventDelivery, AnEventThatFailsCostsOneErrorRecordAndNothingElse) {
    zenka::componentFramework::LogConfigureTool("eventDeliveryTests", 40000, false);
    const std::string deepest(MAX_EVENT_DEPTH, '[');
    const json deep = json::parse(deepest + std::string(MAX_EVENT_DEPTH, ']'));
    // These are raw bytes one level past the limit, as another writer might send them. The
    // expected record ties MAX_EVENT_DEPTH to 10000.
    std::vector<std::uint8_t> tooDeep(MAX_EVENT_DEPTH + 1, 0x81);
    tooDeep.push_back(0x80);

    testing::internal::CaptureStderr();
    Inbox inbox;
    {
        EventDelivery delivery("failing");
        delivery.Subscribe([&](const json& event) {
            if (event == "throw") {
                throw std::runtime_error("refused");
            }
            // Rendered and copied on the delivery thread, as a subscriber tool does; only the
            // text leaves it, since copying the deep event takes a deep stack too.
            const json copy = event;
            inbox.Add(copy.dump());
        });
        delivery.Push({0xFF, 0xFF, 0xFF});
        delivery.Push(EncodeEvent("throw"));
        delivery.Push(std::move(tooDeep));
        delivery.Push(EncodeEvent(deep));
        delivery.Push(EncodeEvent("last"));
        // The test waits for both rendered events before unsubscribing, so neither is dropped.
        // Leaving the block ends the delivery before stderr is read.
        inbox.WaitFor(2);
        delivery.Unsubscribe();
    }
    const std::string records = testing::internal::GetCapturedStderr();
    const std::vector<json> rendered = inbox.WaitFor(2);
    ASSERT_EQ(rendered.size(), 2U);
    EXPECT_EQ(rendered[0], deepest + std::string(MAX_EVENT_DEPTH, ']'));
    EXPECT_EQ(rendered[1], "\"last\"");
    for (const char* expected :
         {"ERROR zenka eventDeliveryTests: event service: dropped an event on topic 'failing': "
          "[json.exception.parse_error.112]",
          "ERROR zenka eventDeliveryTests: event service: the callback for topic 'failing' "
          "failed: refused",
          "ERROR zenka eventDeliveryTests: event service: dropped an event on topic 'failing': "
          "the event is nested deeper than 10000 levels, the most the event channel carries"}) {
        EXPECT_NE(records.find(expected), std::string::npos) << expected << "\nin\n" << records;
    }
    // There is exactly one record per failing event: the bad bytes, the throwing callback, and the
    // too-deep bytes. The event at the limit and "last" log nothing.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3) << records;
}

}  // namespace

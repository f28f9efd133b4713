// The event service within one process: a publisher and a subscriber of the same service.

#include <gtest/gtest.h>
#include <zenka/componentFramework/EventService.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Inbox.h"

namespace {

using zenka::componentFramework::test::Inbox;
using zenka::componentFramework::test::LateCallCounter;
using zenka::componentFramework::test::Numbers;

using zenka::componentFramework::json;
using zenka::componentFramework::QelDdsEventService;

// The ten -1 events published before Subscribe never arrive, because Numbers(0, 2000) must match
// exactly.
TEST(EventService, ASubscriberIsKnownOnlyOnceSubscribedAndGetsTheRestInOrder) {
    QelDdsEventService service;
    auto subscriber = service.MakeSubscriber("inProcess");
    {
        auto early = service.MakePublisher("inProcess");
        for (int i = 0; i < 10; ++i) {
            early->Publish(json(-1));
        }
        // Nobody listens yet: released, it takes its events along.
    }
    Inbox inbox;
    subscriber->Subscribe([&inbox](const json& event) { inbox.Add(event); });
    // The publisher is created only after Subscribe, so the subscriber is already known when the
    // first event goes out.
    auto publisher = service.MakePublisher("inProcess");
    for (int i = 0; i < 2000; ++i) {
        publisher->Publish(json(i));
    }
    // Releasing the publisher straight after publishing still lets all 2000 events reach a
    // subscriber that is known.
    publisher.reset();
    EXPECT_EQ(inbox.WaitFor(2000), Numbers(0, 2000));
    subscriber->Unsubscribe();
}

TEST(EventService, NoCallbackRunsOnceUnsubscribeHasReturned) {
    QelDdsEventService service;
    auto subscriber = service.MakeSubscriber("unsubscribe");
    auto publisher = service.MakePublisher("unsubscribe");
    LateCallCounter calls;
    subscriber->Subscribe(calls.Callback());
    std::thread publishing([&] {
        for (int i = 0; i < 5000; ++i) {
            publisher->Publish(json(i));
        }
    });
    // Unsubscribe is called only after some callbacks have run, so it races live deliveries.
    calls.WaitForSome();
    subscriber->Unsubscribe();
    calls.Unsubscribed();
    // Still publishing: an unsubscribed subscriber drops what arrives and holds nothing back.
    publishing.join();
    // The publisher is released only after publishing has finished, so the late-call check covers
    // the whole stream.
    publisher.reset();
    calls.Check();
}

TEST(EventService, ASubscriberMayBeReleasedByItsOwnCallback) {
    QelDdsEventService service;
    std::unique_ptr<zenka::componentFramework::EventSubscriberIf> subscriber =
        service.MakeSubscriber("releasedInCallback");
    Inbox inbox;
    subscriber->Subscribe([&](const json& event) {
        // Releasing the subscriber inside its callback must neither deadlock nor stop this
        // callback from finishing.
        subscriber.reset();
        inbox.Add(event);
    });
    auto publisher = service.MakePublisher("releasedInCallback");
    publisher->Publish(json(0));
    EXPECT_EQ(inbox.WaitFor(1), Numbers(0, 1));
    publisher.reset();
}

TEST(EventService, AnExceptionFromTheCallbackStaysInTheService) {
    QelDdsEventService service;
    auto subscriber = service.MakeSubscriber("throwing");
    Inbox inbox;
    subscriber->Subscribe([&inbox](const json& event) {
        if (event == "throw") {
            throw std::runtime_error("refused");
        }
        inbox.Add(event);
    });
    auto publisher = service.MakePublisher("throwing");
    // "throw" makes the callback throw. The service carries on, so only "after" reaches the inbox.
    publisher->Publish("throw");
    publisher->Publish("after");
    publisher.reset();
    EXPECT_EQ(inbox.WaitFor(1), std::vector<json>{"after"});
    subscriber->Unsubscribe();
}

}  // namespace

// sovilek: prints every JSON event of an event-channel topic and ends once enough have
// arrived (status 0) or its time-out has passed (status 1); on request it first announces
// itself to waiting publishers on the topic's sink semaphore.

#include <log4cplus/initializer.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "eventReception.h"
#include "zenka/componentFramework/EventService.h"
#include "zenka/componentFramework/Logging.h"
#include "zenka/componentFramework/TopicName.h"
#include "zenka/standaloneTools/LineOutput.h"
#include "zenka/standaloneTools/Pause.h"
#include "zenka/standaloneTools/SinkSemaphore.h"

namespace cf = zenka::componentFramework;
namespace tools = zenka::standaloneTools;
using namespace std::chrono_literals;

namespace {

// Unsubscribes at the latest when it goes, on every way out, so that no delivery runs into
// the objects of the callback that are declared before it.
class Subscription {
public:
    explicit Subscription(cf::EventSubscriberIf& subscriber) : subscriber(subscriber) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { End(); }

    void Begin(cf::EventSubscriberIf::Callback callback) {
        subscribed = true;  // before: a Subscribe that throws may have begun deliveries
        subscriber.Subscribe(std::move(callback));
    }

    void End() {
        if (subscribed) {
            subscribed = false;
            subscriber.Unsubscribe();
        }
    }

private:
    cf::EventSubscriberIf& subscriber;
    bool subscribed = false;
};

// From Subscribe to the end of the wait; returns the exit status. The sink semaphore's name
// is removed after unsubscribing.
int ReceiveEvents(cf::EventSubscriberIf& subscriber, const std::string& topic,
                  std::uint32_t numSamples, std::uint32_t timeoutMs, bool notifySources) {
    std::mutex mutex;
    std::vector<cf::json> events;
    std::uint32_t counter = 0;
    Subscription subscription(subscriber);
    subscription.Begin(tools::EventCallback{mutex, counter, events});
    tools::WriteLine("subscribed");

    int status = 1;
    const std::string sinkName = tools::SinkSemaphoreName(topic);
    sem_t* semaphore = nullptr;
    if (notifySources) {
        semaphore = tools::OpenSinkSemaphore(sinkName, std::cerr);
        if (semaphore != nullptr) {
            tools::WriteLine("notifying sources");
            sem_post(semaphore);
        }
    }
    // A sink that cannot announce itself ends at once rather than leave its publisher waiting
    // for it.
    if (!notifySources || semaphore != nullptr) {
        status = tools::WaitForEvents(std::chrono::steady_clock::now(), timeoutMs, numSamples,
                                      mutex, events);
    }

    subscription.End();
    tools::WriteLine("unsubscribed");
    if (semaphore != nullptr) {
        sem_unlink(sinkName.c_str());
    }
    return status;
}

// Everything but the set-up of the log and of standard output; returns the exit status.
int Run(int argc, char** argv) {
    // An empty name: the help shows the program as it was invoked.
    CLI::App app{"Zenka Generic Subscriber to receive JSON events from Event Channel.", ""};
    app.set_help_all_flag("--help-all", "Expand all help");
    std::string topic;
    std::uint32_t numSamples = 1;
    std::uint32_t timeoutMs = 10000;
    bool notifySources = false;
    app.add_option("topic", topic, "topic name")->required();
    app.add_option("-n,--num-samples", numSamples, "await specific number of samples")
        ->capture_default_str();
    app.add_option("-t,--timeout", timeoutMs, "terminate after timeout in ms")
        ->capture_default_str();
    app.add_flag("--notify-sources", notifySources, "notify sources that subscriber is ready");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, std::cout, std::cerr);
    }

    try {
        cf::CheckTopicName(topic);
        cf::QelDdsEventService service;
        const std::unique_ptr<cf::EventSubscriberIf> subscriber = service.MakeSubscriber(topic);
        tools::Pause(1s);
        return ReceiveEvents(*subscriber, topic, numSamples, timeoutMs, notifySources);
    } catch (const std::exception& e) {
        std::cerr << std::string(e.what()) + '\n';
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    constexpr int errorLevel = 40000;
    cf::LogConfigureTool("sovilek", errorLevel, false);
    tools::StandardOutput output;
    return tools::FinishedStatus(output, Run(argc, argv));
}

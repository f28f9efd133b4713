// tarnhop: publishes one JSON value on an event-channel topic, a given number of times, after
// waiting on request until a given number of subscribers have announced themselves.

#include <log4cplus/initializer.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "zenka/componentFramework/EventService.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/Logging.h"
#include "zenka/componentFramework/TopicName.h"
#include "zenka/standaloneTools/LineOutput.h"
#include "zenka/standaloneTools/Pause.h"
#include "zenka/standaloneTools/SinkSemaphore.h"

namespace cf = zenka::componentFramework;
namespace tools = zenka::standaloneTools;
using namespace std::chrono_literals;

namespace {

// Everything but the set-up of the log and of standard output; returns the exit status.
int Run(int argc, char** argv) {
    // An empty name: the usage line shows the program as it was invoked.
    CLI::App app{"Zenka Generic Publisher to send JSON events to Event Channel.", ""};
    app.set_help_all_flag("--help-all", "Expand all help");
    std::string topic;
    std::string payload;
    std::uint32_t repeat = 1;
    std::uint32_t delayMs = 10;
    std::int32_t awaitSinks = 0;  // 0: no wait
    app.add_option("topic", topic, "topic name")->required();
    app.add_option("payload", payload, "payload (JSON)")->required();
    app.add_option("-r,--repeat", repeat, "send sample multiple times")->capture_default_str();
    app.add_option("-d,--delay", delayMs, "delay after sample in ms")->capture_default_str();
    app.add_option("--await-sinks", awaitSinks, "await number of sinks")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, std::cout, std::cerr);
    }

    // Set once this run has opened the sink semaphore, whose name it removes when done.
    std::string sinkName;
    int status = 0;
    try {
        const cf::json event =
            cf::json::parse(payload, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        cf::CheckEvent(event);
        cf::CheckTopicName(topic);
        cf::QelDdsEventService service;
        const std::unique_ptr<cf::EventPublisherIf> publisher = service.MakePublisher(topic);

        if (awaitSinks != 0) {
            const std::string name = tools::SinkSemaphoreName(topic);
            sem_t* semaphore = tools::OpenSinkSemaphore(name, std::cerr);
            if (semaphore == nullptr) {
                return 1;
            }
            sinkName = name;
            if (!tools::AwaitSinks(semaphore, sinkName, awaitSinks, std::cout)) {
                return 1;  // the wait has removed the name
            }
            // The sinks have subscribed, but discovery may not have brought them to this
            // publisher yet: events it sends before then could miss them. Not found in time,
            // it publishes all the same (a sink found later still gets what the history holds),
            // but the run has failed: the events did not reach the sinks that asked for them.
            const auto sinks = static_cast<std::uint32_t>(awaitSinks);
            if (const std::uint32_t found = publisher->AwaitSubscribers(sinks); found < sinks) {
                std::cerr << cf::Format(
                    "topic '{}': the sink semaphore counts {} sinks, but only {} subscribers were "
                    "found; the count may be left by earlier runs whose sinks are gone\n",
                    topic, sinks, found);
                status = 1;
            }
        }
        tools::Pause(100ms);

        std::cout << "publish " << repeat << '\n';
        for (std::uint32_t sample = 0; sample < repeat; ++sample) {
            publisher->Publish(event);
            if (delayMs != 0) {
                tools::Pause(std::chrono::milliseconds(delayMs));
            }
        }
        std::cout << "publish " << repeat << " done\n";
        tools::Pause(1s);
        if (!sinkName.empty()) {
            sem_unlink(sinkName.c_str());
        }
        // Success only once every subscriber has every event.
        publisher->Flush();
    } catch (const std::exception& e) {
        std::cerr << std::string(e.what()) + '\n';
        if (!sinkName.empty()) {
            sem_unlink(sinkName.c_str());
        }
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    log4cplus::Initializer initializer;
    constexpr int errorLevel = 40000;
    cf::LogConfigureTool("tarnhop", errorLevel, false);
    tools::StandardOutput output;
    return tools::FinishedStatus(output, Run(argc, argv));
}

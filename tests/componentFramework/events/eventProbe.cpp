// Test program of the event service: publishes events, or subscribes and prints what arrives.
//
//   eventProbe publish TOPIC ITEM...
//     Publishes the ITEMs in order, then releases the publisher. An ITEM is a JSON text,
//     "--count N" (the integers 0 to N-1, one event each), "--invalid-utf8" (the object
//     {"text":"caf\xC3(\xFF"}, whose string is not valid UTF-8), "--sleep-ms N" (a pause,
//     no event) or "--await N" (until N subscribers are matched; fails when they are not
//     found in time). Prints "published N".
//   eventProbe subscribe TOPIC [--count N] [--timeout-ms T] [--unsubscribe-after K]
//                              [--release-after K] [--linger-ms L]
//     Subscribes, prints "subscribed", then one line per event: "event " and its compact
//     JSON text, or "undumpable " and its CBOR in hex when the text cannot be rendered.
//     Once N events (default 1) have arrived it waits L ms (default 0) and ends with
//     "received " and the number of events that arrived, status 0; after T ms (default
//     30000) without N events, with "timeout" and status 1. With --unsubscribe-after K it
//     unsubscribes once K events have arrived, prints "unsubscribed", waits L ms and prints
//     "late callbacks " and the number of callbacks that ran after Unsubscribe returned. With
//     --release-after K it releases its subscriber (deleting its reader) once K events have
//     arrived, prints "released" and waits L ms.

#include <zenka/componentFramework/EventService.h>
#include <zenka/componentFramework/Format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cf = zenka::componentFramework;
using cf::json;

namespace {

json InvalidUtf8Event() {
    return json{{"text", std::string("caf\xC3(\xFF")}};
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

unsigned long Number(const std::vector<std::string>& args, std::size_t& at) {
    if (at + 1 >= args.size()) {
        throw std::invalid_argument(args[at] + " needs a value");
    }
    return std::stoul(args[++at]);
}

int Publish(const std::string& topic, const std::vector<std::string>& items) {
    cf::QelDdsEventService service;
    auto publisher = service.MakePublisher(topic);
    unsigned long published = 0;
    for (std::size_t at = 0; at < items.size(); ++at) {
        if (items[at] == "--count") {
            const unsigned long count = Number(items, at);
            for (unsigned long i = 0; i < count; ++i) {
                publisher->Publish(json(i));
            }
            published += count;
        } else if (items[at] == "--await") {
            const auto wanted = static_cast<std::uint32_t>(Number(items, at));
            if (const std::uint32_t found = publisher->AwaitSubscribers(wanted); found < wanted) {
                throw std::runtime_error(
                    cf::Format("only {} of {} subscribers found", found, wanted));
            }
        } else if (items[at] == "--sleep-ms") {
            std::this_thread::sleep_for(std::chrono::milliseconds(Number(items, at)));
        } else if (items[at] == "--invalid-utf8") {
            publisher->Publish(InvalidUtf8Event());
            ++published;
        } else {
            publisher->Publish(json::parse(items[at]));
            ++published;
        }
    }
    publisher.reset();
    std::cout << "published " << published << std::endl;
    return 0;
}

struct Reception {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned long received = 0;
    std::atomic<bool> unsubscribed{false};
    std::atomic<unsigned long> lateCallbacks{0};
};

int Subscribe(const std::string& topic, const std::vector<std::string>& options) {
    unsigned long count = 1;
    unsigned long timeoutMs = 30000;
    unsigned long unsubscribeAfter = 0;
    unsigned long releaseAfter = 0;
    unsigned long lingerMs = 0;
    for (std::size_t at = 0; at < options.size(); ++at) {
        if (options[at] == "--count") {
            count = Number(options, at);
        } else if (options[at] == "--timeout-ms") {
            timeoutMs = Number(options, at);
        } else if (options[at] == "--unsubscribe-after") {
            unsubscribeAfter = Number(options, at);
        } else if (options[at] == "--release-after") {
            releaseAfter = Number(options, at);
        } else if (options[at] == "--linger-ms") {
            lingerMs = Number(options, at);
        } else {
            throw std::invalid_argument("unknown option " + options[at]);
        }
    }
    const unsigned long wanted =
        releaseAfter != 0 ? releaseAfter : (unsubscribeAfter != 0 ? unsubscribeAfter : count);

    cf::QelDdsEventService service;
    auto subscriber = service.MakeSubscriber(topic);
    Reception reception;
    subscriber->Subscribe([&reception](const json& event) {
        if (reception.unsubscribed) {
            ++reception.lateCallbacks;
        }
        std::string line;
        try {
            line = "event " + event.dump();
        } catch (const json::type_error&) {
            line = "undumpable " + Hex(json::to_cbor(event));
        }
        std::lock_guard lock(reception.mutex);
        std::cout << line << std::endl;
        ++reception.received;
        reception.changed.notify_all();
    });
    std::cout << "subscribed" << std::endl;

    std::unique_lock lock(reception.mutex);
    const bool complete = reception.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                     [&] { return reception.received >= wanted; });
    lock.unlock();
    if (!complete) {
        std::cout << "timeout" << std::endl;
        return 1;
    }
    if (releaseAfter != 0) {
        subscriber.reset();
        std::cout << "released" << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        return 0;
    }
    if (unsubscribeAfter != 0) {
        subscriber->Unsubscribe();
        reception.unsubscribed = true;
        std::cout << "unsubscribed" << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        std::cout << "late callbacks " << reception.lateCallbacks << std::endl;
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    lock.lock();
    std::cout << "received " << reception.received << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 2 && args[0] == "publish") {
            return Publish(args[1], {args.begin() + 2, args.end()});
        }
        if (args.size() >= 2 && args[0] == "subscribe") {
            return Subscribe(args[1], {args.begin() + 2, args.end()});
        }
        std::cerr << "usage: eventProbe publish TOPIC ITEM... | subscribe TOPIC [OPTION...]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "eventProbe: " << error.what() << std::endl;
        return 1;
    }
}

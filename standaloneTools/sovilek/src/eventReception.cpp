#include "eventReception.h"

#include <exception>
#include <iostream>
#include <string>

#include "zenka/standaloneTools/Pause.h"

namespace zenka::standaloneTools {

void EventCallback::operator()(const json& event) const noexcept {
    std::lock_guard lock(mutex);
    bool lineOpen = true;
    try {
        std::cout << "callback: ";
        ++counter;
        std::cout << counter << ' ';
        // Rendered whole before it is written, so a failure leaves no half of it on the line.
        const std::string text = event.dump();
        std::cout << text << '\n';
        lineOpen = false;
        events.push_back(event);
    } catch (const std::exception& e) {
        if (lineOpen) {
            std::cout << '\n';
        }
        std::cerr << "callback: event " << counter << " not kept: " << e.what() << '\n';
        --counter;
    } catch (...) {
        if (lineOpen) {
            std::cout << '\n';
        }
        std::cerr << "callback: event " << counter << " not kept: unknown error\n";
        --counter;
    }
}

bool EventWaitTimedOut(std::chrono::nanoseconds sinceStart, std::uint32_t timeoutMs) {
    const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart);
    return wholeMs.count() > static_cast<std::int64_t>(timeoutMs);
}

int WaitForEvents(std::chrono::steady_clock::time_point start, std::uint32_t timeoutMs,
                  std::uint32_t numSamples, std::mutex& mutex, const std::vector<json>& events) {
    for (;;) {
        Pause(EVENT_POLL_PERIOD);
        if (EventWaitTimedOut(std::chrono::steady_clock::now() - start, timeoutMs)) {
            std::cout << "timeout\n";
            return 1;
        }
        // Held while the line is written, so no callback line comes between test and line.
        std::lock_guard lock(mutex);
        if (events.size() >= numSamples) {
            std::cout << "ok, got all samples\n";
            return 0;
        }
    }
}

}  // namespace zenka::standaloneTools

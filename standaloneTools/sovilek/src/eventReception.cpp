#include "eventReception.h"

#include <exception>
#include <iostream>
#include <string>

#include "zenka/standaloneTools/Pause.h"

namespace zenka::standaloneTools {

void WriteLine(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    // Unformatted: one call of the stream buffer (main's StandardOutput, which takes it whole
    // under its lock), and nothing of the stream's own state changes, so threads may share it.
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
}

void EventCallback::operator()(const json& event) const noexcept {
    std::lock_guard lock(mutex);
    ++counter;
    const std::string begun = "callback: " + std::to_string(counter) + ' ';
    bool lineWritten = false;
    try {
        // Rendered whole before it is written, so a failure leaves no half of it on the line.
        WriteLine(begun + event.dump());
        lineWritten = true;
        events.push_back(event);
    } catch (const std::exception& e) {
        NotKept(begun, lineWritten, e.what());
    } catch (...) {
        NotKept(begun, lineWritten, "unknown error");
    }
}

// The line begun is ended, the failure reported, and the event's number given back, so that
// the counter keeps equalling the number of kept events.
void EventCallback::NotKept(const std::string& begun, bool lineWritten,
                            const char* reason) const noexcept {
    if (!lineWritten) {
        WriteLine(begun);
    }
    // One piece: the library's threads write their records to standard error too.
    std::cerr << "callback: event " + std::to_string(counter) + " not kept: " + reason + '\n';
    --counter;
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
            WriteLine("timeout");
            return 1;
        }
        // Held while the line is written, so no callback line comes between test and line.
        std::lock_guard lock(mutex);
        if (events.size() >= numSamples) {
            WriteLine("ok, got all samples");
            return 0;
        }
    }
}

}  // namespace zenka::standaloneTools

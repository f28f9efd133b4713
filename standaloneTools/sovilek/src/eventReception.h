#pragma once

// What sovilek does between subscribing and unsubscribing: the event callback, run on the
// event service's threads, and main's polling wait for enough events or a time-out.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zenka/componentFramework/EventService.h"

namespace zenka::standaloneTools {

using json = componentFramework::json;

// Writes `line` and a newline to standard output in one piece, so that lines written by
// different threads never mix.
void WriteLine(std::string_view line);

// Writes "callback: ", the raised counter, a blank and the event as compact JSON on one line
// of standard output (built whole, then written in one piece), and keeps a copy, all under
// `mutex`. An event that cannot be rendered
// (a string that is not UTF-8) or kept (memory exhausted) still gets its line ended, is
// reported on standard error, is not kept and gives its number back, so that the counter
// keeps equalling the number of kept events. Nothing is thrown to the caller.
struct EventCallback {
    std::mutex& mutex;
    std::uint32_t& counter;
    std::vector<json>& events;

    void operator()(const json& event) const noexcept;

private:
    void NotKept(const std::string& begun, bool lineWritten, const char* reason) const noexcept;
};

// How often main looks at the received events.
inline constexpr std::chrono::milliseconds EVENT_POLL_PERIOD{10};

// Whether the wait that began `sinceStart` ago has run out: only whole milliseconds count,
// and only strictly more of them than `timeoutMs`.
bool EventWaitTimedOut(std::chrono::nanoseconds sinceStart, std::uint32_t timeoutMs);

// Polls every EVENT_POLL_PERIOD, the time-out test first, until `events` hold at least
// `numSamples` ("ok, got all samples", 0) or the time-out has passed ("timeout", 1).
int WaitForEvents(std::chrono::steady_clock::time_point start, std::uint32_t timeoutMs,
                  std::uint32_t numSamples, std::mutex& mutex, const std::vector<json>& events);

}  // namespace zenka::standaloneTools

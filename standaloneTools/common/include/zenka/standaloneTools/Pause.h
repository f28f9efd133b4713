#pragma once

#include <chrono>

namespace zenka::standaloneTools {

// Sleeps for `duration` with nanosleep; a signal that cuts the sleep short is followed by
// sleeping for the time that remained, so the whole pause always elapses.
void Pause(std::chrono::nanoseconds duration);

}  // namespace zenka::standaloneTools

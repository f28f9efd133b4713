/*
 * Blocks the calling thread for the whole of a duration, even when signals interrupt the sleep.
 */
#include "zenka/standaloneTools/Pause.h"

#include <time.h>

#include <cerrno>

namespace zenka::standaloneTools {

void Pause(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec request{};
    request.tv_sec = static_cast<time_t>(seconds.count());
    request.tv_nsec = static_cast<long>((duration - seconds).count());
    timespec remaining{};
    // On EINTR nanosleep leaves the unslept time in remaining, and the next call sleeps only that.
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) {
        request = remaining;
    }
}

}  // namespace zenka::standaloneTools

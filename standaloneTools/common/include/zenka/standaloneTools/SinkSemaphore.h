#pragma once

// The sink semaphore: a named POSIX semaphore per topic on which event subscribers ("sinks")
// announce themselves, one post each, and whose count a publisher polls before it publishes.
// Neither side ever waits on it, lowers it or closes its handle.

#include <semaphore.h>

#include <chrono>
#include <iosfwd>
#include <string>

namespace zenka::standaloneTools {

// How often the publisher reads the count.
inline constexpr std::chrono::milliseconds SINK_POLL_PERIOD{10};
// The publisher gives up once strictly more than this has passed since its wait began.
inline constexpr std::chrono::nanoseconds SINK_WAIT_TIMEOUT = std::chrono::seconds(45);

// "/Sem_" and the topic exactly as given: no escaping, no check.
std::string SinkSemaphoreName(const std::string& topic);

// The file that backs the named semaphore `name` ("/Sem_x": /dev/shm/sem.Sem_x).
std::string SemaphoreFile(const std::string& name);

// Opens the named semaphore, creating it with count 0 and mode 0644 if it does not exist yet.
// On failure (a name with a further '/', a name too long, no permission, a file in its place
// that is not a semaphore) writes one line to `err` naming the semaphore and the reason, and
// returns nullptr.
sem_t* OpenSinkSemaphore(const std::string& name, std::ostream& err);

// Counts of earlier runs stay on the semaphore while its name exists, so only a count equal
// to the awaited number of sinks means they are all there; above it the wait goes on.
enum class SinkWaitStep { KeepPolling, SinksReady, TimedOut };

// One pass of the publisher's wait, `elapsed` after it began and after the pass's pause;
// the time-out wins over a count that has just reached `awaited`.
SinkWaitStep DecideSinkWait(std::chrono::nanoseconds elapsed, int count, int awaited);

// The publisher's wait for `awaited` sinks on the open semaphore `semaphore` of `name`:
// writes "waiting for sinks", then polls every SINK_POLL_PERIOD. On time-out writes
// "timeout", removes the name and returns false; returns true when the sinks are ready.
bool AwaitSinks(sem_t* semaphore, const std::string& name, int awaited, std::ostream& out);

}  // namespace zenka::standaloneTools

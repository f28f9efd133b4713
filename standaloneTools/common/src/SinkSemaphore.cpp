#include "zenka/standaloneTools/SinkSemaphore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "zenka/standaloneTools/Pause.h"

namespace zenka::standaloneTools {

std::string SinkSemaphoreName(const std::string& topic) {
    return "/Sem_" + topic;
}

namespace {

// Whether the file that would back the semaphore `name`, if there is one, cannot be a
// semaphore's: anything but a regular file at least as large as a semaphore. Any local user
// may put such a file there, and sem_open maps it regardless: the first use then dies of
// SIGBUS. A file that cannot be opened is left for sem_open to report.
bool HoldsSomethingElse(const std::string& name) {
    const int file =
        open(SemaphoreFile(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    struct stat status {};
    const bool statusRead = fstat(file, &status) == 0;
    close(file);
    return statusRead &&
           (!S_ISREG(status.st_mode) || status.st_size < static_cast<off_t>(sizeof(sem_t)));
}

}  // namespace

std::string SemaphoreFile(const std::string& name) {
    // Where glibc keeps named semaphores (sem_overview(7)): the name without its slash.
    return "/dev/shm/sem." + name.substr(name.empty() ? 0 : 1);
}

sem_t* OpenSinkSemaphore(const std::string& name, std::ostream& err) {
    if (HoldsSomethingElse(name)) {
        err << "cannot open sink semaphore " + name + ": not a semaphore\n";
        return nullptr;
    }
    constexpr mode_t mode = 0644;
    constexpr unsigned initialCount = 0;
    sem_t* semaphore = sem_open(name.c_str(), O_CREAT, mode, initialCount);
    if (semaphore == SEM_FAILED) {
        const int error = errno;
        // One piece: other threads may write to the same stream.
        err << "cannot open sink semaphore " + name + ": " + std::strerror(error) + '\n';
        return nullptr;
    }
    return semaphore;
}

SinkWaitStep DecideSinkWait(std::chrono::nanoseconds elapsed, int count, int awaited) {
    if (elapsed > SINK_WAIT_TIMEOUT) {
        return SinkWaitStep::TimedOut;
    }
    return count == awaited ? SinkWaitStep::SinksReady : SinkWaitStep::KeepPolling;
}

bool AwaitSinks(sem_t* semaphore, const std::string& name, int awaited, std::ostream& out) {
    out << "waiting for sinks\n";
    const auto start = std::chrono::steady_clock::now();  // CLOCK_MONOTONIC
    for (;;) {
        Pause(SINK_POLL_PERIOD);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        int count = 0;  // a failed read counts as no sink
        sem_getvalue(semaphore, &count);
        switch (DecideSinkWait(elapsed, count, awaited)) {
            case SinkWaitStep::SinksReady:
                return true;
            case SinkWaitStep::TimedOut:
                out << "timeout\n";
                sem_unlink(name.c_str());
                return false;
            case SinkWaitStep::KeepPolling:
                break;
        }
    }
}

}  // namespace zenka::standaloneTools

#include "zenka/standaloneTools/SinkSemaphore.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "zenka/standaloneTools/Pause.h"

namespace zenka::standaloneTools {

std::string SinkSemaphoreName(const std::string& topic) {
    return "/Sem_" + topic;
}

sem_t* OpenSinkSemaphore(const std::string& name, std::ostream& err) {
    constexpr mode_t mode = 0644;
    constexpr unsigned initialCount = 0;
    sem_t* semaphore = sem_open(name.c_str(), O_CREAT, mode, initialCount);
    if (semaphore == SEM_FAILED) {
        const int error = errno;
        err << "cannot open sink semaphore " << name << ": " << std::strerror(error) << '\n';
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

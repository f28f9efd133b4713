#include "FastDdsLog.h"

#include <fastdds/dds/log/Log.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/thread/syncprims.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace zenka::componentFramework {

namespace {

using eprosima::fastdds::dds::Log;

const char* KindName(Log::Kind kind) {
    switch (kind) {
        case Log::Kind::Error:
            return "Error";
        case Log::Kind::Warning:
            return "Warning";
        default:
            return "Info";
    }
}

// Writes each Fast DDS record to standard error as one line, as the tool's own records are
// written. Fast DDS's log thread may still consume records after log4cplus has shut down at
// the end of main; the lock is a static that outlives it.
class StderrLineConsumer : public eprosima::fastdds::dds::LogConsumer {
public:
    void Consume(const Log::Entry& entry) override {
        std::string line = entry.timestamp + " fastdds [";
        line += entry.context.category ? entry.context.category : "";
        line += ' ';
        line += KindName(entry.kind);
        line += "] ";
        line += entry.message;
        line += '\n';
        WriteStderrRecord(line);
    }
};

}  // namespace

// The lock is log4cplus's own console lock, which its console appenders take too.
void WriteStderrRecord(std::string_view record) {
    log4cplus::thread::MutexGuard guard(log4cplus::ConsoleAppender::getOutputMutex());
    while (!record.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, record.data(), record.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // standard error is gone; nothing can report it
        }
        record.remove_prefix(static_cast<std::size_t>(written));
    }
}

void RouteFastDdsLogToStderr() {
    // Which Fast DDS records are made stays Fast DDS's own verbosity (Log::SetVerbosity).
    Log::ClearConsumers();
    Log::RegisterConsumer(std::make_unique<StderrLineConsumer>());
    Log::ReportFilenames(false);
}

}  // namespace zenka::componentFramework

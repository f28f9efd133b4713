#include "FastDdsLog.h"

#include <fastdds/dds/log/Log.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/thread/syncprims.h>

#include <iostream>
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

// Writes each Fast DDS record to standard error as one line, under the lock with which
// log4cplus's console appender writes the tool's own records, so that the two never mix
// within a line. Fast DDS's log thread may still consume records after log4cplus has shut
// down at the end of main; the lock is a static that outlives it.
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
        log4cplus::thread::MutexGuard guard(log4cplus::ConsoleAppender::getOutputMutex());
        std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
        std::cerr.flush();
    }
};

}  // namespace

void RouteFastDdsLogToStderr() {
    // Which Fast DDS records are made stays Fast DDS's own verbosity (Log::SetVerbosity).
    Log::ClearConsumers();
    Log::RegisterConsumer(std::make_unique<StderrLineConsumer>());
    Log::ReportFilenames(false);
}

}  // namespace zenka::componentFramework

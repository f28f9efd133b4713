#include "zenka/componentFramework/Logging.h"

#include <log4cplus/appender.h>
#include <log4cplus/layout.h>

#include <map>
#include <memory>
#include <mutex>

#include "FastDdsLog.h"

namespace zenka::componentFramework {

namespace {

// Writes each record to standard error whole (see WriteStderrRecord). log4cplus's own
// console appender writes a record's pieces one by one to the unbuffered stream, a system
// call each, which made logging the dominant cost of a busy reader.
class StderrAppender : public log4cplus::Appender {
public:
    ~StderrAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        WriteStderrRecord(formatEvent(event));
    }
};

}  // namespace

int LogConfigureTool(const std::string& name, int level, bool withThreadId) {
    const std::string pattern = withThreadId
        ? "%D{%Y-%m-%d %H:%M:%S.%q} %-5p %c [%t] " + name + ": %m [%b:%L %M]%n"
        : "%D{%Y-%m-%d %H:%M:%S.%q} %-5p %c " + name + ": %m [%b:%L %M]%n";

    log4cplus::SharedAppenderPtr appender(new StderrAppender());
    appender->setName("stderr");
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(pattern));

    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);

    GetLogger(LOGGER_NAME).setLogLevel(level);
    RouteFastDdsLogToStderr();
    return 0;
}

log4cplus::Logger& GetLogger(const std::string& name) {
    // Map nodes never move, so the references handed out stay valid; the loggers are
    // never destroyed, as records may still be logged during static destruction.
    static std::mutex mutex;
    static auto* loggers = new std::map<std::string, log4cplus::Logger>();
    std::lock_guard lock(mutex);
    auto it = loggers->find(name);
    if (it == loggers->end()) {
        it = loggers->emplace(name, log4cplus::Logger::getInstance(name)).first;
    }
    return it->second;
}

}  // namespace zenka::componentFramework

/*
 * Test scaffolding for GenSubReaderListener: an appender keeps each record's level and message,
 * helpers build float payloads and samples, and a fixture attaches the appender to the "zenka"
 * logger. SetUp adds the appender, keeps records from parent loggers, sets the INFO threshold and
 * resets the listener's globals. TearDown detaches appenders and resets the globals again, so no
 * test sees another's settings. Records() empties the capture, so each call returns only what was
 * logged since the previous call.
 */
#pragma once

// A listener built without a reader, and the records it logs, captured by an appender of
// the test's own on the "zenka" logger.

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "genSubReaderListener.h"
#include "zenka/componentFramework/Logging.h"

struct Record {
    log4cplus::LogLevel level;
    std::string message;

    bool operator==(const Record&) const = default;
};

// The level prints as log4cplus's integer value, which is enough to tell levels apart in a failure
// message.
inline std::ostream& operator<<(std::ostream& out, const Record& record) {
    return out << record.level << " \"" << record.message << "\"";
}

class CaptureAppender : public log4cplus::Appender {
public:
    // log4cplus needs a derived appender's destructor to call destructorImpl while the derived
    // object still exists; close releases nothing.
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}

    // Swapping under the lock means a record appended by a library thread lands in either the
    // returned vector or the fresh one, never lost.
    std::vector<Record> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_records, {});
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard lock(m_mutex);
        m_records.push_back({event.getLogLevel(), event.getMessage()});
    }

private:
    std::mutex m_mutex;
    std::vector<Record> m_records;
};

// Floats laid out in a payload as a publisher sends them: host byte order, no padding.
inline std::vector<uint8_t> Payload(const std::vector<float>& elements) {
    // The memcpy call is skipped for an empty vector, whose data() may be null.
    std::vector<uint8_t> bytes(elements.size() * sizeof(float));
    if (!elements.empty()) {
        std::memcpy(bytes.data(), elements.data(), bytes.size());
    }
    return bytes;
}

inline GenSubReaderListener::AgnosticTopic Sample(uint32_t sampleId, std::vector<uint8_t> payload) {
    GenSubReaderListener::AgnosticTopic sample;
    sample.sample_id(sampleId);
    sample.payload(std::move(payload));
    return sample;
}

class ListenerTest : public testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is kept for Records(); the SharedAppenderPtr passed to the logger owns
        // the appender.
        m_appender = new CaptureAppender();
        m_logger.addAppender(log4cplus::SharedAppenderPtr(m_appender));
        m_logger.setAdditivity(false);
        m_logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
        ResetSettings();
    }
    void TearDown() override {
        m_logger.removeAllAppenders();
        ResetSettings();
    }

    // These are the defaults each test starts from: continuity increment 1, no sleep, and neither
    // ramp nor pattern check.
    static void ResetSettings() {
        g_stopRequested = false;
        g_payloadCheckFailed = false;
        g_sleepPeriod = 0;
        g_checkRamp = false;
        g_expectedPayloadPattern.clear();
        g_expectedSampleIdIncrement = 1;
    }

    std::vector<Record> Records() { return m_appender->Take(); }

    static log4cplus::Logger& ZenkaLogger() {
        // Lives until the process ends: log4cplus shuts down with the last one.
        static log4cplus::Initializer initializer;
        return zenka::componentFramework::GetLogger("zenka");
    }

    // Runs on each construction, so the log4cplus initializer exists before the first logger call.
    log4cplus::Logger& m_logger = ZenkaLogger();
    CaptureAppender* m_appender = nullptr;  // owned by the logger
};

inline constexpr log4cplus::LogLevel INFO = log4cplus::INFO_LOG_LEVEL;
inline constexpr log4cplus::LogLevel WARN = log4cplus::WARN_LOG_LEVEL;
inline constexpr log4cplus::LogLevel ERROR = log4cplus::ERROR_LOG_LEVEL;

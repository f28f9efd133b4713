// Micro-benchmarks of the tools' inner loops: quobrin's payload checks on 64 KB payloads,
// vellokar's stream state machine per datagram, and the formatting of the listener's
// records. Each is paired with a baseline measured in the same run (see bench/run.py).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "AgnosticPayload.h"
#include "genSubReaderListener.h"
#include "terviStream.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/Logging.h"

using zenka::componentFramework::AgnosticTopic;
using zenka::componentFramework::Format;
using zenka::testTools::MakePayload;
using zenka::testTools::PayloadPattern;

namespace {

constexpr std::size_t kPayloadBytes = 65536;

log4cplus::Logger& QuietLogger() {
    static log4cplus::Initializer initializer;
    log4cplus::Logger& logger = zenka::componentFramework::GetLogger("zenka");
    // As quobrin runs without --debug: the INFO lines of the checks are not built.
    logger.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    return logger;
}

AgnosticTopic Sample(PayloadPattern pattern, uint32_t sampleId) {
    AgnosticTopic sample;
    sample.sample_id(sampleId);
    sample.payload(MakePayload(pattern, kPayloadBytes, 0.5f, 0, sampleId));
    return sample;
}

// One payload check over and over on the same sample, as on_data_available calls it.
void RunCheck(benchmark::State& state, void (GenSubReaderListener::*check)(AgnosticTopic&),
              PayloadPattern pattern) {
    QuietLogger();
    GenSubReaderListener listener("bench", 0);
    AgnosticTopic sample = Sample(pattern, 2);
    listener.m_sampleId = sample.sample_id();
    for (auto _ : state) {
        (listener.*check)(sample);
        benchmark::ClobberMemory();
    }
    if (g_stopRequested) {
        state.SkipWithError("the payload failed its check");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadBytes));
}

void BM_CheckRamp(benchmark::State& state) {
    RunCheck(state, &GenSubReaderListener::CheckRamp, PayloadPattern::Ramp);
}
BENCHMARK(BM_CheckRamp);

void BM_CheckExpectedPayloadPattern(benchmark::State& state) {
    g_expectedPayloadPattern = "alternating_float_ramp";
    RunCheck(state, &GenSubReaderListener::CheckExpectedPayloadPattern,
             PayloadPattern::AlternatingFloatRamp);
    g_expectedPayloadPattern.clear();
}
BENCHMARK(BM_CheckExpectedPayloadPattern);

// Baseline of both checks: one pass that reads every element as a float and adds it up in
// double precision, in order, as the ramp check's arithmetic does.
void BM_PayloadPassFloor(benchmark::State& state) {
    const std::vector<uint8_t> payload =
        MakePayload(PayloadPattern::Ramp, kPayloadBytes, 0.5f, 0, 0);
    for (auto _ : state) {
        double sum = 0;
        for (std::size_t k = 0; k < payload.size() / 4; ++k) {
            float element;
            std::memcpy(&element, payload.data() + 4 * k, sizeof element);
            sum += element;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_PayloadPassFloor);

std::time_t g_now = 1000;

std::time_t BenchClock() {
    return g_now;
}

void PutBigEndian(vellokar::ReceiveBuffer& buffer, std::size_t offset, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        buffer[offset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// One complete one-frame sample per datagram, as vellokar's loopback benchmark sends them.
void BM_TerviStreamOnDatagram(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    vellokar::ReceiveBuffer buffer{};
    PutBigEndian(buffer, 24, 1, 2);  // frame 1
    PutBigEndian(buffer, 26, 1, 2);  // of 1
    PutBigEndian(buffer, 28, static_cast<uint32_t>(length - vellokar::kHeaderSize), 2);
    g_now = 1000;
    vellokar::TerviStream stream(0, 1, false, BenchClock);
    g_now = 1010;
    fmt::memory_buffer lines;
    uint32_t sampleId = 0;
    for (auto _ : state) {
        PutBigEndian(buffer, 12, ++sampleId, 4);
        if (stream.OnDatagram(buffer, length, lines) != vellokar::Outcome::kSampleCompleted) {
            state.SkipWithError("a datagram was refused");
            break;
        }
        benchmark::DoNotOptimize(lines.data());
        lines.clear();
    }
}
BENCHMARK(BM_TerviStreamOnDatagram)->Arg(64)->Arg(8800);

// Baseline of the state machine: one datagram of the same size through the loopback
// interface, sendto and recvfrom.
void BM_LoopbackDatagram(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressLength = sizeof address;
    if (bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::vector<uint8_t> out(length, 0x5a);
    vellokar::ReceiveBuffer in{};
    for (auto _ : state) {
        sendto(sender, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        benchmark::DoNotOptimize(recvfrom(receiver, in.data(), in.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength));
    }
    close(sender);
    close(receiver);
}
BENCHMARK(BM_LoopbackDatagram)->Arg(64)->Arg(8800);

// The listener's most frequent records: the ramp check's line, logged for every sample with
// --debug, and the sample-id mismatch line.
const std::string kTopic = "SomeTelemetryTopic";

void BM_FormatCheckRampRecord(benchmark::State& state) {
    uint32_t id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format("[{}][{}] SampleId: {}. CheckRamp length: {} [{} {} {} {}]",
                                        kTopic, 3u, ++id, std::size_t{65536}, 0.5f, 0.501f, 0.502f,
                                        16.883f));
    }
}
BENCHMARK(BM_FormatCheckRampRecord);

void BM_SnprintfCheckRampRecord(benchmark::State& state) {
    uint32_t id = 0;
    char text[256];
    for (auto _ : state) {
        // %g with float precision (9 digits) stands in for the shortest form.
        benchmark::DoNotOptimize(std::snprintf(
            text, sizeof text, "[%s][%u] SampleId: %u. CheckRamp length: %zu [%.9g %.9g %.9g %.9g]",
            kTopic.c_str(), 3u, ++id, std::size_t{65536}, double{0.5f}, double{0.501f},
            double{0.502f}, double{16.883f}));
        benchmark::DoNotOptimize(std::string(text));
    }
}
BENCHMARK(BM_SnprintfCheckRampRecord);

void BM_FormatMismatchRecord(benchmark::State& state) {
    uint32_t id = 0;
    for (auto _ : state) {
        ++id;
        benchmark::DoNotOptimize(
            Format("[{}][{}] sample id mismatch last: {} current: {}", kTopic, 3u, id, id + 2));
    }
}
BENCHMARK(BM_FormatMismatchRecord);

void BM_SnprintfMismatchRecord(benchmark::State& state) {
    uint32_t id = 0;
    char text[256];
    for (auto _ : state) {
        ++id;
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text,
                                               "[%s][%u] sample id mismatch last: %u current: %u",
                                               kTopic.c_str(), 3u, id, id + 2));
        benchmark::DoNotOptimize(std::string(text));
    }
}
BENCHMARK(BM_SnprintfMismatchRecord);

// Logs the ramp check's record through the "zenka" logger, enabled for INFO as with --debug.
void LogCheckRampRecords(benchmark::State& state) {
    log4cplus::Logger& logger = zenka::componentFramework::GetLogger("zenka");
    uint32_t id = 0;
    for (auto _ : state) {
        LOG4CPLUS_INFO(
            logger, Format("[{}][{}] SampleId: {}. CheckRamp length: {} [{} {} {} {}]", kTopic, 3u,
                           ++id, std::size_t{65536}, 0.5f, 0.501f, 0.502f, 16.883f));
    }
    logger.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
}

// What one such record costs through the tool's logging set-up, written to standard error
// (which the benchmark runner sends to /dev/null): layout, time stamp and one write.
void BM_LogCheckRampRecord(benchmark::State& state) {
    QuietLogger();
    zenka::componentFramework::LogConfigureTool("quobrin", log4cplus::INFO_LOG_LEVEL, false);
    LogCheckRampRecords(state);
}
BENCHMARK(BM_LogCheckRampRecord);

// The floor of the above: the same record through a bare appender that lays the whole record
// out and writes it with one system call, with no lock shared with the DDS library's log.
class OneWriteAppender : public log4cplus::Appender {
public:
    OneWriteAppender() {
        // The tool's layout (LogConfigureTool without the thread id).
        setLayout(std::make_unique<log4cplus::PatternLayout>(
            "%D{%Y-%m-%d %H:%M:%S.%q} %-5p %c quobrin: %m [%b:%L %M]%n"));
    }
    ~OneWriteAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        const log4cplus::tstring& text = formatEvent(event);
        benchmark::DoNotOptimize(write(STDERR_FILENO, text.data(), text.size()));
    }
};

void BM_LogCheckRampRecordOneWrite(benchmark::State& state) {
    QuietLogger();
    zenka::componentFramework::LogConfigureTool("quobrin", log4cplus::INFO_LOG_LEVEL, false);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(log4cplus::SharedAppenderPtr(new OneWriteAppender()));
    LogCheckRampRecords(state);
}
BENCHMARK(BM_LogCheckRampRecordOneWrite);

}  // namespace

BENCHMARK_MAIN();

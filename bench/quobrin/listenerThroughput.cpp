// quobrin's readers as the tool runs them by default (logger threshold ERROR, so no INFO
// record is built), with the ramp check on, until SIGINT or SIGTERM. Then prints, per
// reader, the samples counted, the sample-id mismatches and the share of the run that the
// listener spent in its data calls: what quobrin cannot show without --debug.

#include <log4cplus/initializer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "genSubReaderListener.h"
#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/Logging.h"

namespace {

using Clock = std::chrono::steady_clock;

class TimedListener : public GenSubReaderListener {
public:
    using GenSubReaderListener::GenSubReaderListener;

    void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
        const auto start = Clock::now();
        GenSubReaderListener::on_data_available(reader);
        m_busyNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        ++m_calls;
    }

    std::atomic<int64_t> m_busyNs = 0;
    std::atomic<int64_t> m_calls = 0;
};

void Stop(int) {
    g_stopRequested = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zenka::componentFramework;
    log4cplus::Initializer initializer;
    LogConfigureTool("listenerThroughput", log4cplus::ERROR_LOG_LEVEL, false);
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    g_checkRamp = true;

    DdsSub dds(Dds::TELEM_DP_QOS_FILE, Dds::DEFAULT_QOS_PROFILE, 0, "listenerThroughput");
    dds.CreateParticipant();
    dds.CreateSubscriber();
    std::vector<DdsReaderParams> readers;
    std::vector<std::shared_ptr<TimedListener>> listeners;
    for (int i = 1; i < argc; ++i) {
        listeners.push_back(std::make_shared<TimedListener>(argv[i], static_cast<uint16_t>(i - 1)));
        readers.push_back({argv[i], listeners.back(), ""});
    }
    dds.CreateManyDataReaders(readers);
    for (auto& listener : listeners) {
        listener->m_ready = true;
    }
    dds.EnableAllDataReaders();
    std::printf("ready\n");
    std::fflush(stdout);

    const auto start = Clock::now();
    while (!g_stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double runNs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    for (const auto& listener : listeners) {
        // The subscription match set the count to -1.
        std::printf("[%s][%u] counted %lld mismatches %llu calls %lld busy %.2f%%\n",
                    listener->m_topicName.c_str(), listener->m_readerIndex,
                    static_cast<long long>(listener->m_samplesReceived + 1),
                    static_cast<unsigned long long>(listener->m_sampleErrors.load()),
                    static_cast<long long>(listener->m_calls.load()),
                    100.0 * static_cast<double>(listener->m_busyNs.load()) / runNs);
    }
    dds.DestroyAllDataReaders();
    return g_payloadCheckFailed ? 1 : 0;
}

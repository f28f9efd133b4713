#pragma once

// The data-reader listener of quobrin: sample-id continuity, payload checks, statistics and
// the DDS status reports of one reader; and the process-wide settings the listeners read.

#include <fmt/format.h>
#include <log4cplus/logger.h>

#include <atomic>
#include <cstdint>
#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/core/status/SampleRejectedStatus.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <string>
#include <string_view>

#include "AgnosticTopic.h"
#include "zenka/componentFramework/Dds.h"

// Set by SIGINT, SIGTERM or a failed payload check; main polls it. Never reset.
extern std::atomic<bool> g_stopRequested;
// Set, with g_stopRequested, by a failed payload check: the run then ends with status 1.
extern std::atomic<bool> g_payloadCheckFailed;

// Written once by main before any reader exists; read by the listeners afterwards.
extern std::atomic<int32_t> g_sleepPeriod;  // microseconds per data call; 0: no sleep
extern std::atomic<bool> g_checkRamp;
extern std::string g_expectedPayloadPattern;  // empty: no pattern check
extern std::atomic<int32_t> g_expectedSampleIdIncrement;

// The text of a sample rejection reason, read as a number; values past the known kinds
// are "unknown".
std::string_view SampleRejectedReasonText(uint32_t kind);

class GenSubReaderListener : public eprosima::fastdds::dds::DataReaderListener {
public:
    using AgnosticTopic = zenka::componentFramework::AgnosticTopic;

    GenSubReaderListener(const char* topicName, uint16_t readerIndex);
    ~GenSubReaderListener() override = default;

    void on_data_available(eprosima::fastdds::dds::DataReader* reader) override;
    void on_subscription_matched(
        eprosima::fastdds::dds::DataReader* reader,
        const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override;
    void on_requested_deadline_missed(
        eprosima::fastdds::dds::DataReader* reader,
        const eprosima::fastdds::dds::RequestedDeadlineMissedStatus& status) override;
    void on_liveliness_changed(
        eprosima::fastdds::dds::DataReader* reader,
        const eprosima::fastdds::dds::LivelinessChangedStatus& status) override;
    void on_sample_rejected(eprosima::fastdds::dds::DataReader* reader,
                            const eprosima::fastdds::dds::SampleRejectedStatus& status) override;
    void on_requested_incompatible_qos(
        eprosima::fastdds::dds::DataReader* reader,
        const eprosima::fastdds::dds::RequestedIncompatibleQosStatus& status) override;
    void on_sample_lost(eprosima::fastdds::dds::DataReader* reader,
                        const eprosima::fastdds::dds::SampleLostStatus& status) override;

    // Payload checks of one sample whose id is already in m_sampleId; a failure logs one
    // ERROR record and raises the stop request.
    void CheckRamp(AgnosticTopic& sample);
    void CheckExpectedPayloadPattern(AgnosticTopic& sample);

    // The parts of a data call that need no reader. AccountInterval adds the time since the
    // previous data call (nanoseconds since the epoch) and logs the periodic report once more
    // than 60 s have gathered; ProcessSamples checks, compares and counts the samples of one
    // take, but for those that did not decode.
    void AccountInterval(int64_t nowNs);
    void ProcessSamples(eprosima::fastdds::dds::LoanableSequence<AgnosticTopic>& data,
                        eprosima::fastdds::dds::SampleInfoSeq& infos,
                        const zenka::componentFramework::DecodeFailures& failures = {});

    log4cplus::Logger& m_logger;
    std::atomic<int64_t> m_samplesReceived;
    std::atomic<uint64_t> m_sampleErrors;
    const std::string m_topicName;
    uint32_t m_lastSampleId = 0;
    uint32_t m_sampleId = 0;
    int64_t m_lastDataTime = 0;  // nanoseconds since the epoch, system clock
    std::atomic<double> m_totalTime = 0.0;
    float m_timeSinceReport = 0.0f;
    std::atomic<bool> m_firstSample = true;
    eprosima::fastdds::dds::LoanableSequence<AgnosticTopic> m_dataSeq;
    eprosima::fastdds::dds::SampleInfoSeq m_infoSeq;
    const uint32_t m_readerIndex;
    std::atomic<bool> m_ready = false;

private:
    void FailCheck();
    void ReturnLoan(eprosima::fastdds::dds::DataReader& reader);
};

// Formats a rejection reason as its enumerator's text, under a string's specification.
template <>
struct fmt::formatter<eprosima::fastdds::dds::SampleRejectedStatusKind>
    : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(eprosima::fastdds::dds::SampleRejectedStatusKind kind, FormatContext& ctx) const {
        const std::string_view text = SampleRejectedReasonText(static_cast<uint32_t>(kind));
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()),
                                                        ctx);
    }
};

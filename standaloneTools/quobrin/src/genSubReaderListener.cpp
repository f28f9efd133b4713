/*
 * Implements the per-reader DDS listener that quobrin attaches to each topic. Each data call takes
 * every available sample on loan, hands the batch to ProcessSamples, returns the loan and, if
 * configured, sleeps. ProcessSamples skips samples without data or that failed to decode, runs at
 * most one payload check chosen by the process-wide settings, and compares each id with the
 * previous id plus the expected increment, counting mismatches. AccountInterval adds the gap
 * between data calls to running totals that feed the periodic and liveliness reports. Subscription
 * matches and liveliness changes reset the statistics, and nothing happens in a data call until
 * main sets m_ready.
 */
#include "genSubReaderListener.h"

#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "zenka/componentFramework/Dds.h"
#include "zenka/componentFramework/Format.h"
#include "zenka/componentFramework/Logging.h"

// The signal handler in main does nothing but store g_stopRequested, so that store has to be
// lock-free. This assertion stops the build on a platform where atomic bools would need a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

std::atomic<bool> g_stopRequested = false;
std::atomic<bool> g_payloadCheckFailed = false;
std::atomic<int32_t> g_sleepPeriod = 0;
std::atomic<bool> g_checkRamp = false;
std::string g_expectedPayloadPattern;
// The default of 1 matches the option's default, so ids must rise by one unless main sets another
// increment.
std::atomic<int32_t> g_expectedSampleIdIncrement = 1;

using namespace eprosima::fastdds::dds;
using zenka::componentFramework::Format;

namespace {

// Fast DDS 2.9 has a class for return codes where 3.x has a plain integer; this is the one
// place that knows.
using ReturnCode = eprosima::fastrtps::types::ReturnCode_t;
// Both codes are plain integers so that on_data_available and ReturnLoan can compare them with
// rc().
constexpr uint32_t RETCODE_OK_VALUE = ReturnCode::RETCODE_OK;
constexpr uint32_t RETCODE_NO_DATA_VALUE = ReturnCode::RETCODE_NO_DATA;

// Renders a return code through its integer value, using the framework's text table.
std::string RetcodeText(const ReturnCode& rc) {
    return zenka::componentFramework::RetcodeToString(static_cast<int>(rc()));
}

// This is the only pattern name CheckExpectedPayloadPattern accepts; any other non-empty pattern
// fails the check.
constexpr std::string_view ALTERNATING_FLOAT_RAMP = "alternating_float_ramp";

// Element k of a payload: the four bytes at 4k as a float in host byte order. The payload
// carries no alignment, hence the copy.
float Element(const std::vector<uint8_t>& payload, size_t k) {
    float value;
    // Precondition: 4*k + 4 <= payload.size(). Callers derive k from size / 4; for example, k = 2
    // on a 12-byte payload reads bytes 8 to 11.
    std::memcpy(&value, payload.data() + 4 * k, sizeof value);
    return value;
}

// Uses the system clock rather than a steady clock, to match m_lastDataTime, so the value moves if
// the wall clock is set.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Indexes the table by the numeric kind: for example, 2 gives REJECTED_BY_SAMPLES_LIMIT and 7
// gives "unknown".
std::string_view SampleRejectedReasonText(uint32_t kind) {
    // Fast DDS 2.9 lacks the fifth kind, which later versions send as 4.
    static constexpr std::array<std::string_view, 5> texts = {
        "NOT_REJECTED", "REJECTED_BY_INSTANCES_LIMIT", "REJECTED_BY_SAMPLES_LIMIT",
        "REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT", "REJECTED_BY_UNKNOWN_INSTANCE"};
    return kind < texts.size() ? texts[kind] : "unknown";
}

// m_topicName is a std::string built from topicName, so the caller's C string need not outlive the
// listener; the other fields use their in-class defaults.
GenSubReaderListener::GenSubReaderListener(const char* topicName, uint16_t readerIndex)
    : m_logger(zenka::componentFramework::GetLogger("zenka")),
      m_samplesReceived(0),
      m_sampleErrors(0),
      m_topicName(topicName),
      m_readerIndex(readerIndex) {}

void GenSubReaderListener::on_data_available(DataReader* reader) {
    // Until main sets m_ready after creating every reader, calls return without taking anything,
    // and the samples stay in the reader.
    if (!m_ready) {
        return;
    }
    // The interval must be accounted before m_lastDataTime is overwritten, because AccountInterval
    // measures from the previous call's time.
    AccountInterval(NowNs());
    m_lastDataTime = NowNs();

    // Records whether the member sequences hold a loan, so the catch blocks return one only when
    // it exists.
    bool onLoan = false;
    try {
        // Takes all samples in any state, lending their buffers into m_dataSeq and m_infoSeq; both
        // sequences must be free of any loan here.
        const ReturnCode rc = reader->take(m_dataSeq, m_infoSeq, LENGTH_UNLIMITED, ANY_SAMPLE_STATE,
                                           ANY_VIEW_STATE, ANY_INSTANCE_STATE);
        // Fast DDS may call again after an earlier call took everything: nothing to do.
        if (rc() == RETCODE_NO_DATA_VALUE) {
            return;
        }
        // Any other code is logged with the last processed id, and since nothing was lent, nothing
        // is returned.
        if (rc() != RETCODE_OK_VALUE) {
            LOG4CPLUS_ERROR(m_logger, Format("[{}][{}] SampleId: {} Error: {}.", m_topicName,
                                             m_readerIndex, m_sampleId, RetcodeText(rc)));
            return;
        }
        onLoan = true;
        // The framework's record of decode failures is passed on so that ProcessSamples can drop
        // the samples it names.
        ProcessSamples(m_dataSeq, m_infoSeq, zenka::componentFramework::TakeDecodeFailures());
        // Cleared before ReturnLoan, so an exception thrown from it or later does not lead to
        // returning the same loan twice.
        onLoan = false;
        ReturnLoan(*reader);

        // The sleep comes after the loan is returned, so it delays this listener's next data call
        // without keeping any buffers on loan.
        if (g_sleepPeriod != 0) {
            LOG4CPLUS_INFO(m_logger,
                           Format("[{}][{}] SampleId: {} Going sleep for: {} us.", m_topicName,
                                  m_readerIndex, m_sampleId, g_sleepPeriod.load()));
            usleep(static_cast<uint32_t>(g_sleepPeriod.load()));
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_logger, Format("[{}][{}] SampleId: {} Exception: {}.", m_topicName,
                                         m_readerIndex, m_sampleId, e.what()));
        // The next take needs sequences that hold no loan.
        if (onLoan) {
            ReturnLoan(*reader);
        }
    } catch (...) {
        // Same recovery as the branch above, for exceptions not derived from std::exception.
        LOG4CPLUS_ERROR(m_logger, Format("[{}][{}] SampleId: {} Unknown Exception", m_topicName,
                                         m_readerIndex, m_sampleId));
        if (onLoan) {
            ReturnLoan(*reader);
        }
    }
}

// A failed return is only logged; the caller continues either way.
void GenSubReaderListener::ReturnLoan(DataReader& reader) {
    const ReturnCode rc = reader.return_loan(m_dataSeq, m_infoSeq);
    if (rc() != RETCODE_OK_VALUE) {
        LOG4CPLUS_ERROR(m_logger, Format("[{}][{}] SampleId: {} Error during return loan: {}.",
                                         m_topicName, m_readerIndex, m_sampleId, RetcodeText(rc)));
    }
}

void GenSubReaderListener::AccountInterval(int64_t nowNs) {
    // On the first sample after a reset, the gap from before the reset is not counted; m_totalTime
    // starts fresh from the next call.
    if (m_firstSample) {
        return;
    }
    // Unsigned subtraction: a clock that jumps a long way wraps instead of overflowing.
    const auto elapsedNs =
        static_cast<int64_t>(static_cast<uint64_t>(nowNs) - static_cast<uint64_t>(m_lastDataTime));
    // For example, a previous call at 1,000,000,000 ns and a call now at 1,250,000,000 ns add 0.25
    // s to both totals.
    const double elapsed = static_cast<double>(elapsedNs) / 1e9;
    m_totalTime += elapsed;
    // The float accumulator is widened for the addition and narrowed back; it only has to show
    // when 60 s have passed.
    m_timeSinceReport = static_cast<float>(static_cast<double>(m_timeSinceReport) + elapsed);
    // The report fires on the first call after more than 60 s have gathered. The accumulator is
    // then set to zero rather than reduced by 60, so the surplus is dropped.
    if (m_timeSinceReport > 60.0f) {
        if (m_logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
            // The atomics are read once into locals so that Avg and Freq use the same values. Avg
            // is seconds per sample and Freq is its inverse: 600 samples in 60 s give 0.1 and 10.
            const int64_t samples = m_samplesReceived;
            const double totalTime = m_totalTime;
            LOG4CPLUS_INFO(m_logger,
                           Format("[{}][{}]\tTotal sample received: {} Avg: {}. Freq: {}. Total "
                                  "sample errors so far: {}",
                                  m_topicName, m_readerIndex, samples,
                                  totalTime / static_cast<double>(samples),
                                  static_cast<double>(samples) / totalTime, m_sampleErrors.load()));
        }
        m_timeSinceReport = 0.0f;
    }
}

void GenSubReaderListener::ProcessSamples(
    LoanableSequence<AgnosticTopic>& data, SampleInfoSeq& infos,
    const zenka::componentFramework::DecodeFailures& failures) {
    // The info sequence is indexed in step with the data, one entry per sample.
    const auto n = data.length();
    for (LoanableSequence<AgnosticTopic>::size_type i = 0; i < n; ++i) {
        // Entries without valid data, such as instance state changes, carry no sample and are
        // neither checked nor counted.
        if (!infos[i].valid_data) {
            continue;
        }
        AgnosticTopic& sample = data[i];
        // The library hands such a sample out as valid, holding what the object held before.
        // Its id is unknown: the record names none, not even the last good one's.
        if (failures.Failed(&sample)) {
            LOG4CPLUS_ERROR(m_logger,
                            Format("[{}][{}] Error: a sample that does not decode was dropped.",
                                   m_topicName, m_readerIndex));
            continue;
        }
        // Stored before the checks because their log records report m_sampleId.
        m_sampleId = sample.sample_id();

        // A non-empty pattern takes precedence; the ramp check runs only when no pattern is set.
        if (!g_expectedPayloadPattern.empty()) {
            CheckExpectedPayloadPattern(sample);
        } else if (g_checkRamp) {
            CheckRamp(sample);
        }

        // The first sample after a reset has no predecessor, so only its payload size is logged
        // and the continuity test is skipped.
        if (m_firstSample) {
            LOG4CPLUS_INFO(m_logger, Format("[{}][{}] SampleId: {} Payload size: {}", m_topicName,
                                            m_readerIndex, m_sampleId,
                                            static_cast<uint64_t>(sample.payload().size())));
        } else {
            // Unsigned arithmetic wraps, so id 4294967295 followed by 0 matches an increment of 1.
            const uint32_t expected =
                m_lastSampleId + static_cast<uint32_t>(g_expectedSampleIdIncrement.load());
            if (m_sampleId != expected) {
                LOG4CPLUS_INFO(m_logger,
                               Format("[{}][{}] sample id mismatch last: {} current: {}",
                                      m_topicName, m_readerIndex, m_lastSampleId, m_sampleId));
                // A mismatch counts once per sample however many ids were skipped; the baseline
                // still moves to the new id below.
                ++m_sampleErrors;
            }
        }
        ++m_samplesReceived;
        m_firstSample = false;
        // Samples that fail a payload check still count and still move the baseline; stopping is
        // left to main.
        m_lastSampleId = m_sampleId;
    }
}

// Sets both flags: main's wait loop then ends, and Run returns status 1.
void GenSubReaderListener::FailCheck() {
    g_payloadCheckFailed = true;
    g_stopRequested = true;
}

void GenSubReaderListener::CheckRamp(AgnosticTopic& sample) {
    const std::vector<uint8_t>& payload = sample.payload();
    const size_t length = payload.size();
    // Bytes beyond a multiple of four are ignored: a 10-byte payload gives n = 2.
    const auto n = static_cast<int32_t>(length / 4);

    if (m_logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
        // A payload under three elements shows the elements it has, and nothing else.
        std::string elements;
        // Shows the first three elements and the last one; with n = 3 the last one repeats the
        // third.
        if (n >= 3) {
            elements = Format("{} {} {} {}", Element(payload, 0), Element(payload, 1),
                              Element(payload, 2), Element(payload, n - 1));
        } else {
            for (int32_t k = 0; k < n; ++k) {
                elements += (k == 0 ? "" : " ") + Format("{}", Element(payload, k));
            }
        }
        LOG4CPLUS_INFO(m_logger, Format("[{}][{}] SampleId: {}. CheckRamp length: {} [{}]",
                                        m_topicName, m_readerIndex, m_sampleId, length, elements));
    }
    // With zero or one element there is no step to check.
    if (n <= 1) {
        return;
    }

    const float first = Element(payload, 0);
    const double base = first;
    // Each element must equal the first plus k * 0.001, within 1e-5, computed in double. For
    // example, a first element of 1.0 requires element 3 to lie near 1.003.
    for (int32_t k = 1; k < n; ++k) {
        const double step = static_cast<double>(k) * 0.001;
        const double expected = base + step;
        const float element = Element(payload, k);
        const double difference = static_cast<double>(element) - expected;
        if (std::fabs(difference) > 1e-5) {
            LOG4CPLUS_ERROR(
                m_logger,
                Format("[{}][{}] SampleId: {}. CheckRamp error: {} [{} {} {}]", m_topicName,
                       m_readerIndex, m_sampleId, k, first, element, difference));
            // Stops at the first mismatch, so a sample yields at most one ERROR record.
            FailCheck();
            return;
        }
    }
}

void GenSubReaderListener::CheckExpectedPayloadPattern(AgnosticTopic& sample) {
    // Tested on every sample, so an unsupported name fails on the first valid sample received.
    if (g_expectedPayloadPattern != ALTERNATING_FLOAT_RAMP) {
        LOG4CPLUS_ERROR(m_logger,
                        Format("[{}][{}] SampleId: {}. Unsupported expected payload pattern: {}",
                               m_topicName, m_readerIndex, m_sampleId, g_expectedPayloadPattern));
        FailCheck();
        return;
    }
    const std::vector<uint8_t>& payload = sample.payload();
    const size_t length = payload.size();
    // Unlike in CheckRamp, leftover bytes here fail the check.
    if (length % 4 != 0) {
        LOG4CPLUS_ERROR(m_logger, Format("[{}][{}] SampleId: {}. Payload size {} is incompatible "
                                         "with {}",
                                         m_topicName, m_readerIndex, m_sampleId, length,
                                         g_expectedPayloadPattern));
        FailCheck();
        return;
    }

    // Odd ids fall from the negated reader index (reader 0 starts at -0), even ids rise.
    const bool odd = (m_sampleId & 1u) != 0;
    // For reader 2, an even id expects 2, 3, 4, … and an odd id expects -2, -3, -4, ….
    float expected = static_cast<float>(m_readerIndex);
    if (odd) {
        expected = -expected;
    }
    const float step = odd ? -1.0f : 1.0f;
    const size_t n = length / 4;
    for (size_t k = 0; k < n; ++k) {
        // The comparison is exact; the expected values are small integers, which a float holds
        // exactly.
        if (Element(payload, k) != expected) {
            LOG4CPLUS_ERROR(
                m_logger, Format("[{}][{}] SampleId: {}. Payload pattern mismatch: {}", m_topicName,
                                 m_readerIndex, m_sampleId, g_expectedPayloadPattern));
            FailCheck();
            return;
        }
        expected += step;
    }
    // Logged for every verified sample, including an empty payload, which passes with no elements.
    LOG4CPLUS_INFO(
        m_logger, Format("[{}][{}] SampleId: {}. Payload pattern verified: {} length: {}",
                         m_topicName, m_readerIndex, m_sampleId, g_expectedPayloadPattern, length));
}

void GenSubReaderListener::on_subscription_matched(DataReader*, const SubscriptionMatchedStatus&) {
    LOG4CPLUS_INFO(m_logger, Format("[{}][{}]", m_topicName, m_readerIndex));
    // Any change in matching restarts the statistics and the id baseline.
    m_sampleErrors = 0;
    m_totalTime = 0.0;
    m_firstSample = true;
    m_samplesReceived = -1;
}

void GenSubReaderListener::on_requested_deadline_missed(DataReader*,
                                                        const RequestedDeadlineMissedStatus&) {
    LOG4CPLUS_ERROR(m_logger, Format("[{}][{}]", m_topicName, m_readerIndex));
}

void GenSubReaderListener::on_liveliness_changed(DataReader*,
                                                 const LivelinessChangedStatus& status) {
    LOG4CPLUS_INFO(m_logger,
                   Format("[{}][{}] alive_count: {} not_alive_count: {} "
                          "alive_count_change: {} not_alive_count_change: {}",
                          m_topicName, m_readerIndex, status.alive_count, status.not_alive_count,
                          status.alive_count_change, status.not_alive_count_change));
    // Totals are printed only when samples have been counted. Afterwards the statistics and the
    // baseline restart, so a writer that leaves and returns is not counted as an id mismatch.
    // m_sampleErrors is kept.
    const int64_t samples = m_samplesReceived;
    if (samples > 0 && m_logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
        const double totalTime = m_totalTime;
        LOG4CPLUS_INFO(
            m_logger,
            Format("[{}][{}] Total sample received: {} Avg: {}. Freq: {}. "
                   "Total sample errors: {}",
                   m_topicName, m_readerIndex, samples, totalTime / static_cast<double>(samples),
                   static_cast<double>(samples) / totalTime, m_sampleErrors.load()));
    }
    m_totalTime = 0.0;
    m_samplesReceived = 0;
    m_firstSample = true;
}

void GenSubReaderListener::on_sample_rejected(DataReader*, const SampleRejectedStatus& status) {
    // last_reason is printed through the header's fmt::formatter specialisation, which shows its
    // name.
    LOG4CPLUS_WARN(m_logger, Format("[{}][{}] SampleRejectedStatus.last_reason: {}. "
                                    "SampleRejectedStatus.total_count_change: {}. "
                                    "SampleRejectedStatus.total_count: {}",
                                    m_topicName, m_readerIndex, status.last_reason,
                                    status.total_count_change, status.total_count));
}

void GenSubReaderListener::on_requested_incompatible_qos(DataReader*,
                                                         const RequestedIncompatibleQosStatus&) {
    LOG4CPLUS_ERROR(m_logger, Format("[{}][{}]", m_topicName, m_readerIndex));
}

void GenSubReaderListener::on_sample_lost(DataReader*, const SampleLostStatus& status) {
    LOG4CPLUS_ERROR(m_logger, Format("[{}][{}] total_count: {} total_count_change: {}", m_topicName,
                                     m_readerIndex, status.total_count, status.total_count_change));
}

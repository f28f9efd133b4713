// The data path without a reader (sample-id continuity, counting, interval accounting), the
// six status callbacks called directly, and the formatter of rejection reasons.

#include <algorithm>

#include "listenerFixture.h"
#include "zenka/componentFramework/Format.h"

using namespace eprosima::fastdds::dds;
using zenka::componentFramework::Format;

namespace {

// ProcessSamples pairs data[i] with infos[i], so both sequences always get the same length.
struct Take {
    LoanableSequence<GenSubReaderListener::AgnosticTopic> data;
    SampleInfoSeq infos;
};

// A take as the reader would lend it; an id of -1 is a sample without valid data.
Take MakeTake(const std::vector<int64_t>& ids, size_t payloadSize = 8) {
    // An INVALID id is still stored, cast to 4294967295, but its valid_data is false. Every
    // payload is payloadSize zero bytes.
    Take take;
    take.data.length(static_cast<LoanableCollection::size_type>(ids.size()));
    take.infos.length(static_cast<LoanableCollection::size_type>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        take.infos[i].valid_data = ids[i] >= 0;
        take.data[i] = Sample(static_cast<uint32_t>(ids[i]), std::vector<uint8_t>(payloadSize));
    }
    return take;
}

constexpr int64_t INVALID = -1;
// AccountInterval and m_lastDataTime take nanoseconds: moving from 10*SECOND to 70*SECOND adds
// 60.0 to m_totalTime.
constexpr int64_t SECOND = 1'000'000'000;

}  // namespace

class DataPathTest : public ListenerTest {
protected:
    // All calls share m_listener, so last id, counts and the first-sample flag carry from one take
    // to the next.
    void Process(const std::vector<int64_t>& ids, size_t payloadSize = 8) {
        Take take = MakeTake(ids, payloadSize);
        m_listener.ProcessSamples(take.data, take.infos);
    }

    // Topic "T" and index 1 give every record its "[T][1]" prefix.
    GenSubReaderListener m_listener{"T", 1};
};

TEST_F(DataPathTest, SampleIdContinuity) {
    const struct {
        const char* name;
        int32_t increment;
        std::vector<int64_t> ids;
        std::vector<std::string> mismatches;  // INFO records after the first-sample one
        uint64_t errors;
    } cases[] = {
        {"consecutive", 1, {3, 4, 5}, {}, 0},
        {"first id is not compared", 1, {4294967000}, {}, 0},
        {"wrap after 4294967295", 1, {4294967294, 4294967295, 0, 1}, {}, 0},
        {"a gap is one mismatch, then counting goes on from the new id",
         1,
         {5, 9, 10},
         {"[T][1] sample id mismatch last: 5 current: 9"},
         1},
        {"a repeat with increment 1",
         1,
         {5, 5, 6},
         {"[T][1] sample id mismatch last: 5 current: 5"},
         1},
        {"increment 0 wants repeats", 0, {8, 8, 8}, {}, 0},
        {"increment 0 refuses a step",
         0,
         {8, 9},
         {"[T][1] sample id mismatch last: 8 current: 9"},
         1},
        {"increment 4294967295 counts down through 0", -1, {1, 0, 4294967295}, {}, 0},
        {"increment 2", 2, {0, 2, 4, 5}, {"[T][1] sample id mismatch last: 4 current: 5"}, 1},
        {"invalid samples are skipped", 1, {1, INVALID, 2, INVALID}, {}, 0},
    };
    // A fresh listener per case restarts the first-sample rule. The int32_t increment is added to
    // uint32_t ids, so -1 steps 1, 0, 4294967295 and 4294967295 + 1 wraps to 0. After a mismatch,
    // counting resumes from the new id: 5, 9, 10 is one error, since 10 = 9 + 1.
    for (const auto& c : cases) {
        GenSubReaderListener listener("T", 1);
        g_expectedSampleIdIncrement = c.increment;
        Take take = MakeTake(c.ids);
        listener.ProcessSamples(take.data, take.infos);

        // The first record names c.ids.front(), which is valid in every case; later valid samples
        // log only mismatches.
        std::vector<Record> expected = {
            {INFO, Format("[T][1] SampleId: {} Payload size: 8", c.ids.front())}};
        for (const auto& text : c.mismatches) {
            expected.push_back({INFO, text});
        }
        EXPECT_EQ(Records(), expected) << c.name;
        // A fresh listener counts exactly the valid samples.
        const auto valid =
            std::count_if(c.ids.begin(), c.ids.end(), [](int64_t id) { return id >= 0; });
        EXPECT_EQ(listener.m_samplesReceived, valid) << c.name;
        EXPECT_EQ(listener.m_sampleErrors, c.errors) << c.name;
        EXPECT_FALSE(listener.m_firstSample) << c.name;
    }
}

// Continuity crosses calls: 9 is compared with the 5 from the previous take, and 10 then follows
// 9.
TEST_F(DataPathTest, ContinuityRunsAcrossTakes) {
    Process({5});
    Process({9});
    Process({10});
    EXPECT_EQ(Records(),
              (std::vector<Record>{{INFO, "[T][1] SampleId: 5 Payload size: 8"},
                                   {INFO, "[T][1] sample id mismatch last: 5 current: 9"}}));
    EXPECT_EQ(m_listener.m_samplesReceived, 3);
    EXPECT_EQ(m_listener.m_sampleErrors, 1u);
}

// m_firstSample stays true, so the next valid sample is still logged as the first and not
// compared.
TEST_F(DataPathTest, OnlyInvalidSamplesCountNothing) {
    Process({INVALID, INVALID});
    EXPECT_EQ(Records(), std::vector<Record>{});
    EXPECT_EQ(m_listener.m_samplesReceived, 0);
    EXPECT_TRUE(m_listener.m_firstSample);
}

// At ERROR the mismatch records are hidden, but 1, 3, 4, 7 still counts two errors: 3 after 1, and
// 7 after 4.
TEST_F(DataPathTest, MismatchIsCountedWithInfoDisabled) {
    m_logger.setLogLevel(ERROR);
    Process({1, 3, 4, 7});
    EXPECT_EQ(Records(), std::vector<Record>{});
    EXPECT_EQ(m_listener.m_sampleErrors, 2u);
    EXPECT_EQ(m_listener.m_samplesReceived, 4);
}

// The match sets the count to -1 and re-arms the first sample, so 40 is logged as first, with no
// mismatch against 2. It brings the count to 0, and 41 to 1.
TEST_F(DataPathTest, AfterASubscriptionMatchTheFirstSampleBringsTheCountToZero) {
    Process({1, 2});
    m_listener.on_subscription_matched(nullptr, SubscriptionMatchedStatus());
    // Discards the match's own record.
    Records();
    Process({40});
    EXPECT_EQ(Records(), (std::vector<Record>{{INFO, "[T][1] SampleId: 40 Payload size: 8"}}));
    EXPECT_EQ(m_listener.m_samplesReceived, 0);
    Process({41});
    EXPECT_EQ(m_listener.m_samplesReceived, 1);
}

TEST_F(DataPathTest, PayloadCheckChoiceAndAFailedSampleIsStillCounted) {
    // Both options: only the pattern check runs; a failing sample goes on to the comparison.
    g_checkRamp = true;
    g_expectedPayloadPattern = "alternating_float_ramp";
    // The records show sample 4 failing the pattern while 2 and 5 pass. Sample 4 is still compared
    // (last 2, current 4) and counted. The first-sample record follows the check record.
    Take take = MakeTake({2, 4, 5});
    take.data[0].payload(Payload({1, 2}));
    take.data[1].payload(Payload({2, 3}));
    take.data[2].payload(Payload({-1, -2}));
    m_listener.ProcessSamples(take.data, take.infos);
    EXPECT_EQ(
        Records(),
        (std::vector<Record>{
            {INFO,
             "[T][1] SampleId: 2. Payload pattern verified: alternating_float_ramp length: 8"},
            {INFO, "[T][1] SampleId: 2 Payload size: 8"},
            {ERROR, "[T][1] SampleId: 4. Payload pattern mismatch: alternating_float_ramp"},
            {INFO, "[T][1] sample id mismatch last: 2 current: 4"},
            {INFO,
             "[T][1] SampleId: 5. Payload pattern verified: alternating_float_ramp length: 8"},
        }));
    EXPECT_EQ(m_listener.m_samplesReceived, 3);
    // A pattern mismatch requests a stop without halting this take.
    EXPECT_TRUE(g_stopRequested);

    // With the pattern cleared, the ramp check runs: four zero bytes log "CheckRamp length: 4
    // [0]".
    g_expectedPayloadPattern.clear();
    Process({6}, 4);
    EXPECT_EQ(Records(),
              (std::vector<Record>{{INFO, "[T][1] SampleId: 6. CheckRamp length: 4 [0]"}}));
}

TEST_F(DataPathTest, ASampleThatDidNotDecodeIsOneErrorAndNothingElse) {
    // The library hands it out as valid data holding an earlier sample, here one whose id
    // and payload would fail both the comparison and the ramp check.
    g_checkRamp = true;
    const std::string dropped = "[T][1] Error: a sample that does not decode was dropped.";
    Take take = MakeTake({90, 1, 90, 2}, 4);
    // Pointers to positions 0 and 2, taken before the payloads change, stay valid since take.data
    // is not resized. Each listed sample gets only the dropped record. It is neither counted nor
    // compared, so 1 and 2 follow each other, and it is not ramp-checked, so its {5, 9} payload
    // logs nothing.
    const zenka::componentFramework::DecodeFailures failures(2, {&take.data[0], &take.data[2]});
    take.data[0].payload(Payload({5, 9}));
    take.data[2].payload(Payload({5, 9}));
    m_listener.ProcessSamples(take.data, take.infos, failures);
    EXPECT_EQ(Records(), (std::vector<Record>{
                             {ERROR, dropped},
                             {INFO, "[T][1] SampleId: 1. CheckRamp length: 4 [0]"},
                             {INFO, "[T][1] SampleId: 1 Payload size: 4"},
                             {ERROR, dropped},
                             {INFO, "[T][1] SampleId: 2. CheckRamp length: 4 [0]"},
                         }));
    EXPECT_EQ(m_listener.m_samplesReceived, 2);
    EXPECT_EQ(m_listener.m_sampleErrors, 0u);
    EXPECT_FALSE(g_stopRequested);
}

// The first call leaves m_totalTime at 0. Later, 62 s since the last report exceeds 60, so it
// reports and resets. Avg is 62 / 4 = 15.5 and Freq is 4 / 62.
TEST_F(DataPathTest, IntervalAccounting) {
    // The first data call of a period only stamps the clock.
    m_listener.m_lastDataTime = 0;
    m_listener.AccountInterval(5 * SECOND);
    EXPECT_EQ(m_listener.m_totalTime, 0.0);

    m_listener.m_firstSample = false;
    m_listener.m_samplesReceived = 4;
    m_listener.m_sampleErrors = 2;
    m_listener.m_lastDataTime = 10 * SECOND;
    m_listener.AccountInterval(70 * SECOND);  // exactly 60 s: no report
    EXPECT_EQ(Records(), std::vector<Record>{});
    EXPECT_EQ(m_listener.m_totalTime, 60.0);
    EXPECT_EQ(m_listener.m_timeSinceReport, 60.0f);

    m_listener.m_lastDataTime = 70 * SECOND;
    m_listener.AccountInterval(72 * SECOND);
    // The tab after the prefix sets this periodic report apart from the liveliness summary.
    EXPECT_EQ(Records(),
              (std::vector<Record>{{INFO,
                                    "[T][1]\tTotal sample received: 4 Avg: 15.5. Freq: "
                                    "0.06451612903225806. Total sample errors so far: 2"}}));
    EXPECT_EQ(m_listener.m_timeSinceReport, 0.0f);
    EXPECT_EQ(m_listener.m_totalTime, 62.0);

    // A clock that steps back subtracts from both sums.
    m_listener.m_lastDataTime = 72 * SECOND;
    m_listener.AccountInterval(71 * SECOND);
    EXPECT_EQ(m_listener.m_totalTime, 61.0);
    EXPECT_EQ(m_listener.m_timeSinceReport, -1.0f);
}

// With zero samples Avg divides by zero and prints inf, and Freq prints 0. At WARN no record
// appears, yet m_timeSinceReport ends at 0.
TEST_F(DataPathTest, ReportWithNoSamplesAndWithInfoDisabled) {
    m_listener.m_firstSample = false;
    m_listener.m_samplesReceived = 0;
    m_listener.AccountInterval(61 * SECOND);
    EXPECT_EQ(Records(),
              (std::vector<Record>{{INFO,
                                    "[T][1]\tTotal sample received: 0 Avg: inf. Freq: 0. "
                                    "Total sample errors so far: 0"}}));

    m_logger.setLogLevel(WARN);
    m_listener.m_lastDataTime = 0;
    m_listener.AccountInterval(61 * SECOND);
    EXPECT_EQ(Records(), std::vector<Record>{});
    EXPECT_EQ(m_listener.m_timeSinceReport, 0.0f);
}

class StatusCallbackTest : public DataPathTest {
protected:
    // Puts the listener into a counted state after some first sample, which the callbacks then
    // reset or leave alone.
    void Counted(int64_t samples, uint64_t errors, double totalTime) {
        m_listener.m_samplesReceived = samples;
        m_listener.m_sampleErrors = errors;
        m_listener.m_totalTime = totalTime;
        m_listener.m_firstSample = false;
    }
    // The reset checked here clears m_totalTime and re-arms m_firstSample; the count and errors
    // vary by callback.
    void ExpectStatistics(int64_t samples, uint64_t errors) {
        EXPECT_EQ(m_listener.m_samplesReceived, samples);
        EXPECT_EQ(m_listener.m_sampleErrors, errors);
        EXPECT_EQ(m_listener.m_totalTime, 0.0);
        EXPECT_TRUE(m_listener.m_firstSample);
    }
};

// The reset happens at both thresholds, so logging does not gate it. Only INFO shows the bare
// prefix record. Errors go to 0 and the count to -1, so the next first sample lands on 0.
TEST_F(StatusCallbackTest, SubscriptionMatchedResetsAtAnyThreshold) {
    for (const auto level : {INFO, ERROR}) {
        m_logger.setLogLevel(level);
        Counted(9, 3, 4.5);
        SubscriptionMatchedStatus status;
        status.current_count = 1;
        status.current_count_change = 1;
        m_listener.on_subscription_matched(nullptr, status);
        const std::vector<Record> expected =
            level == INFO ? std::vector<Record>{{INFO, "[T][1]"}} : std::vector<Record>{};
        EXPECT_EQ(Records(), expected);
        ExpectStatistics(-1, 0);
        // An unmatch resets the same way.
        Counted(9, 3, 4.5);
        status.current_count = 0;
        status.current_count_change = -1;
        m_listener.on_subscription_matched(nullptr, status);
        Records();
        ExpectStatistics(-1, 0);
    }
}

// The summary appears only for a positive count. 4 samples in 2.0 s give Avg 2 / 4 = 0.5 and Freq
// 4 / 2 = 2. With 0.0 s, Avg is 0 and Freq inf. Unlike a match, the count goes to 0 and the errors
// stay.
TEST_F(StatusCallbackTest, LivelinessChanged) {
    LivelinessChangedStatus status;
    status.alive_count = 0;
    status.not_alive_count = 1;
    status.alive_count_change = -1;
    status.not_alive_count_change = 1;
    const Record counts = {INFO,
                           "[T][1] alive_count: 0 not_alive_count: 1 alive_count_change: -1 "
                           "not_alive_count_change: 1"};
    const struct {
        int64_t samples;
        double totalTime;
        std::vector<Record> records;
    } cases[] = {
        {4,
         2.0,
         {counts,
          {INFO, "[T][1] Total sample received: 4 Avg: 0.5. Freq: 2. Total sample errors: 3"}}},
        {3,
         0.0,
         {counts,
          {INFO, "[T][1] Total sample received: 3 Avg: 0. Freq: inf. Total sample errors: 3"}}},
        {0, 1.0, {counts}},
        {-1, 1.0, {counts}},
    };
    for (const auto& c : cases) {
        Counted(c.samples, 3, c.totalTime);
        m_listener.on_liveliness_changed(nullptr, status);
        EXPECT_EQ(Records(), c.records) << c.samples;
        ExpectStatistics(0, 3);  // the errors run on until a subscription match
    }

    // At WARN both records are hidden, but the reset still happens.
    m_logger.setLogLevel(WARN);
    Counted(4, 3, 2.0);
    m_listener.on_liveliness_changed(nullptr, status);
    EXPECT_EQ(Records(), std::vector<Record>{});
    ExpectStatistics(0, 3);
}

// Deadline missed, incompatible QoS and sample lost log at ERROR, and a rejection at WARN.
// total_count prints unsigned (4294967295), while the lost change prints signed (-2).
TEST_F(StatusCallbackTest, ReportsThatLeaveTheStatisticsAlone) {
    SampleRejectedStatus rejected;
    rejected.last_reason = REJECTED_BY_SAMPLES_LIMIT;
    rejected.total_count_change = 2;
    rejected.total_count = 4294967295u;
    SampleLostStatus lost;
    lost.total_count = 7;
    lost.total_count_change = -2;

    Counted(9, 3, 4.5);
    m_listener.on_requested_deadline_missed(nullptr, RequestedDeadlineMissedStatus());
    m_listener.on_sample_rejected(nullptr, rejected);
    m_listener.on_requested_incompatible_qos(nullptr, RequestedIncompatibleQosStatus());
    m_listener.on_sample_lost(nullptr, lost);
    EXPECT_EQ(Records(),
              (std::vector<Record>{
                  {ERROR, "[T][1]"},
                  {WARN,
                   "[T][1] SampleRejectedStatus.last_reason: REJECTED_BY_SAMPLES_LIMIT. "
                   "SampleRejectedStatus.total_count_change: 2. SampleRejectedStatus.total_count: "
                   "4294967295"},
                  {ERROR, "[T][1]"},
                  {ERROR, "[T][1] total_count: 7 total_count_change: -2"},
              }));
    EXPECT_EQ(m_listener.m_samplesReceived, 9);
    EXPECT_EQ(m_listener.m_sampleErrors, 3u);
    EXPECT_EQ(m_listener.m_totalTime, 4.5);
    EXPECT_FALSE(m_listener.m_firstSample);

    // At FATAL the three callbacks log nothing.
    m_logger.setLogLevel(log4cplus::FATAL_LOG_LEVEL);
    m_listener.on_requested_deadline_missed(nullptr, RequestedDeadlineMissedStatus());
    m_listener.on_sample_rejected(nullptr, rejected);
    m_listener.on_sample_lost(nullptr, lost);
    EXPECT_EQ(Records(), std::vector<Record>{});
}

TEST(SampleRejectedStatusKindFormat, KindNamesTakeStringFieldsAndRefuseOthers) {
    const struct {
        const char* spec;
        SampleRejectedStatusKind kind;
        const char* text;
    } cases[] = {
        {"{}", NOT_REJECTED, "NOT_REJECTED"},
        {"{}", REJECTED_BY_INSTANCES_LIMIT, "REJECTED_BY_INSTANCES_LIMIT"},
        {"{}", REJECTED_BY_SAMPLES_LIMIT, "REJECTED_BY_SAMPLES_LIMIT"},
        {"{}", REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT, "REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT"},
        {"{:20}", NOT_REJECTED, "NOT_REJECTED        "},
        {"{:.3}", NOT_REJECTED, "NOT"},
        {"{:>14}", NOT_REJECTED, "  NOT_REJECTED"},
        {"{:*^16}", NOT_REJECTED, "**NOT_REJECTED**"},
        {"{:-<8.3s}", NOT_REJECTED, "NOT-----"},
        {"{:s}", NOT_REJECTED, "NOT_REJECTED"},
        {"{:4}", REJECTED_BY_SAMPLES_LIMIT, "REJECTED_BY_SAMPLES_LIMIT"},
    };
    // Names take string fields: precision truncates (.3 gives "NOT"), alignment defaults to left,
    // and a width below the length cuts nothing. Nested width 6 and precision 4 give "NOT_" plus
    // two spaces.
    for (const auto& c : cases) {
        EXPECT_EQ(fmt::format(fmt::runtime(c.spec), c.kind), c.text) << c.spec;
    }
    // Nested width and precision.
    EXPECT_EQ(fmt::format("[{:{}.{}}]", NOT_REJECTED, 6, 4), "[NOT_  ]");
    EXPECT_EQ(Format("{}", REJECTED_BY_INSTANCES_LIMIT), "REJECTED_BY_INSTANCES_LIMIT");

    for (const char* bad : {"{:d}", "{:x}", "{:#}", "{:+}", "{:05}", "{:L}", "{:c}"}) {
        // fmt::runtime moves the spec check to the call, so each refusal is a throw that the test
        // can catch.
        EXPECT_THROW((void)fmt::format(fmt::runtime(bad), NOT_REJECTED), fmt::format_error) << bad;
    }
}

TEST(SampleRejectedStatusKindFormat, ValuesPastTheKnownKinds) {
    // Fast DDS 2.9's enumeration ends at 3: 4 and beyond cannot be held in it without
    // undefined behaviour, so the texts of the raw values are tested here.
    const struct {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0, "NOT_REJECTED"},
        {3, "REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT"},
        {4, "REJECTED_BY_UNKNOWN_INSTANCE"},
        {5, "unknown"},
        {static_cast<uint32_t>(-1), "unknown"},
    };
    for (const auto& c : cases) {
        // SampleRejectedReasonText takes the raw value: 4 has a name, while 5 and 4294967295 give
        // "unknown".
        EXPECT_EQ(SampleRejectedReasonText(c.value), c.text) << c.value;
    }
}

// The two payload checks on a listener without a reader.

#include <cmath>
#include <limits>

#include "listenerFixture.h"

namespace {

// NaN and infinity appear as elements to pin how each check treats them: CheckRamp lets NaN pass
// and fails on infinity, while the pattern check fails on NaN.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// One call of a check. It holds the reader index and sample id of the listener, the sample's
// bytes, every log record the call must leave, and whether the call must count as a failure.
struct CheckCase {
    const char* name;
    uint16_t readerIndex;
    uint32_t sampleId;
    std::vector<uint8_t> payload;
    std::vector<Record> records;
    bool fails;
};

using Check = void (GenSubReaderListener::*)(GenSubReaderListener::AgnosticTopic&);

}  // namespace

class PayloadCheckTest : public ListenerTest {
protected:
    // Runs one check on a fresh listener, then compares the records and both global flags. The
    // flags are reset first because a failing check leaves them set, so every case starts from
    // false.
    void Expect(const CheckCase& c, Check check) {
        g_stopRequested = false;
        g_payloadCheckFailed = false;
        GenSubReaderListener listener("TestTopic", c.readerIndex);
        // The id is set on both the listener and the sample, so the expected "SampleId" holds
        // whichever of the two the check reads.
        listener.m_sampleId = c.sampleId;
        auto sample = Sample(c.sampleId, c.payload);
        (listener.*check)(sample);
        EXPECT_EQ(Records(), c.records) << c.name;
        // A failing check must both request a stop and mark the payload check as failed. A passing
        // check sets neither.
        EXPECT_EQ(g_stopRequested.load(), c.fails) << c.name;
        EXPECT_EQ(g_payloadCheckFailed.load(), c.fails) << c.name;
    }
};

namespace {

// Gives count bytes of 0x7f, for cases where the byte count matters more than the values.
std::vector<uint8_t> Bytes(size_t count) {
    return std::vector<uint8_t>(count, 0x7f);
}

}  // namespace

TEST_F(PayloadCheckTest, CheckRamp) {
    // As the lines show, element k is measured against element 0 plus k * 0.001. The first element
    // too far off is logged as "index [element0 element difference]", and no later element is
    // tested. For example, 1.0021 - 1.002 gives about 1e-4. The INFO line gives the byte length
    // and the first three elements, then the last one, so five elements log as [-2 -1.999 -1.998
    // -1.996].
    const CheckCase cases[] = {
        {"the 1.0021 example: element 2 fails, element 3 is not tested",
         0,
         7,
         Payload({1.0f, 1.001f, 1.0021f, 1.003f}),
         {{INFO, "[TestTopic][0] SampleId: 7. CheckRamp length: 16 [1 1.001 1.0021 1.003]"},
          {ERROR,
           "[TestTopic][0] SampleId: 7. CheckRamp error: 2 [1 1.0021 9.999084472656072e-05]"}},
         true},
        {"a ramp that holds",
         3,
         8,
         Payload({-2.0f, -1.999f, -1.998f, -1.997f, -1.996f}),
         {{INFO, "[TestTopic][3] SampleId: 8. CheckRamp length: 20 [-2 -1.999 -1.998 -1.996]"}},
         false},
        {"an element below the ramp gives a negative difference",
         0,
         1,
         Payload({0.0f, 0.0f}),
         {{INFO, "[TestTopic][0] SampleId: 1. CheckRamp length: 8 [0 0]"},
          {ERROR, "[TestTopic][0] SampleId: 1. CheckRamp error: 1 [0 0 -0.001]"}},
         true},
        {"NaN elements pass",
         0,
         2,
         Payload({1.0f, NaN, 1.002f}),
         {{INFO, "[TestTopic][0] SampleId: 2. CheckRamp length: 12 [1 nan 1.002 1.002]"}},
         false},
        {"NaN in element 0 lets everything pass",
         0,
         2,
         Payload({NaN, 5.0f, -7.0f}),
         {{INFO, "[TestTopic][0] SampleId: 2. CheckRamp length: 12 [nan 5 -7 -7]"}},
         false},
        {"an infinite element fails",
         0,
         2,
         Payload({1.0f, 1.001f, INF}),
         {{INFO, "[TestTopic][0] SampleId: 2. CheckRamp length: 12 [1 1.001 inf inf]"},
          {ERROR, "[TestTopic][0] SampleId: 2. CheckRamp error: 2 [1 inf inf]"}},
         true},
        {"10 bytes: only element 1 is tested, the tail is ignored",
         0,
         4,
         [] {
             auto bytes = Payload({1.0f, 2.0f});
             // Two 0xff bytes are appended to the two floats. The 10 bytes hold two whole
             // elements, and the 2-byte tail is never read as an element; element 1 gives 2 -
             // 1.001 = 0.999.
             bytes.insert(bytes.end(), {0xff, 0xff});
             return bytes;
         }(),
         {{INFO, "[TestTopic][0] SampleId: 4. CheckRamp length: 10 [1 2]"},
          {ERROR, "[TestTopic][0] SampleId: 4. CheckRamp error: 1 [1 2 0.9990000000000001]"}},
         true},
        {"7 bytes: one element, nothing tested",
         0,
         4,
         Bytes(7),
         {{INFO, "[TestTopic][0] SampleId: 4. CheckRamp length: 7 [3.3961514e+38]"}},
         false},
        {"3 bytes: no element",
         0,
         4,
         Bytes(3),
         {{INFO, "[TestTopic][0] SampleId: 4. CheckRamp length: 3 []"}},
         false},
        {"empty", 0, 4, {}, {{INFO, "[TestTopic][0] SampleId: 4. CheckRamp length: 0 []"}}, false},
    };
    for (const auto& c : cases) {
        Expect(c, &GenSubReaderListener::CheckRamp);
    }
}

TEST_F(PayloadCheckTest, CheckRampHoldsBelow256AndFailsTwoElementsAbove) {
    // From 256 on the float spacing (2^-15) exceeds twice the tolerance.
    std::vector<float> ramp;
    // Each element is built as k * 0.001 in double and then cast to float, so it is the float
    // nearest its exact value. The first 256001 elements, 0 to 256.000, pass. With ten more
    // elements, element 256002 is the first one reported, and the check stops there, which leaves
    // one record.
    for (int k = 0; k <= 256010; ++k) {
        ramp.push_back(static_cast<float>(k * 0.001));
    }
    // Only ERROR records are kept, so a passing call leaves no record and the INFO length line is
    // dropped.
    m_logger.setLogLevel(ERROR);
    GenSubReaderListener listener("TestTopic", 0);
    auto below = Sample(0, Payload(std::vector<float>(ramp.begin(), ramp.begin() + 256001)));
    listener.CheckRamp(below);
    EXPECT_EQ(Records(), std::vector<Record>{});
    EXPECT_FALSE(g_stopRequested);

    // The same listener is reused. g_stopRequested is still false after the first call, so
    // EXPECT_TRUE below depends on this call alone.
    auto above = Sample(0, Payload(ramp));
    listener.CheckRamp(above);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].message.starts_with(
        "[TestTopic][0] SampleId: 0. CheckRamp error: 256002 [0 256.002 "))
        << records[0];
    EXPECT_TRUE(g_stopRequested);
}

TEST_F(PayloadCheckTest, FailureWithErrorDisabledStillStops) {
    // At FATAL level even the error records are dropped. Both failures must still set the stop and
    // failure flags, and the empty record lists check that nothing was logged.
    m_logger.setLogLevel(log4cplus::FATAL_LOG_LEVEL);
    g_expectedPayloadPattern = "alternating_float_ramp";
    const CheckCase cases[] = {
        {"ramp", 0, 7, Payload({1.0f, 5.0f}), {}, true},
        {"pattern", 0, 7, Payload({1.0f}), {}, true},
    };
    Expect(cases[0], &GenSubReaderListener::CheckRamp);
    // Reader 0 with the odd id 7 expects -0, -1, ..., so a first element of 1 mismatches.
    Expect(cases[1], &GenSubReaderListener::CheckExpectedPayloadPattern);
}

TEST_F(PayloadCheckTest, CheckExpectedPayloadPattern) {
    // Reader 2 with the even id 10 expects 2, 3, 4, 5, and with the odd id 11 it expects -2, -3,
    // -4, -5. Reader 0 with an odd id expects -0, which compares equal to +0, so both starts pass.
    // A size that is not a multiple of 4 is refused before any element is compared. Zero bytes
    // verify with no elements. NaN never equals its expected value.
    g_expectedPayloadPattern = "alternating_float_ramp";
    const CheckCase cases[] = {
        {"even id rises from the reader index",
         2,
         10,
         Payload({2, 3, 4, 5}),
         {{INFO,
           "[TestTopic][2] SampleId: 10. Payload pattern verified: alternating_float_ramp "
           "length: 16"}},
         false},
        {"odd id falls from the negated reader index",
         2,
         11,
         Payload({-2, -3, -4, -5}),
         {{INFO,
           "[TestTopic][2] SampleId: 11. Payload pattern verified: alternating_float_ramp "
           "length: 16"}},
         false},
        {"odd id with a rising payload fails at once",
         2,
         11,
         Payload({2, 3, 4, 5}),
         {{ERROR, "[TestTopic][2] SampleId: 11. Payload pattern mismatch: alternating_float_ramp"}},
         true},
        {"a later element off by one",
         1,
         4,
         Payload({1, 2, 4}),
         {{ERROR, "[TestTopic][1] SampleId: 4. Payload pattern mismatch: alternating_float_ramp"}},
         true},
        {"reader 0, odd id, +0 start",
         0,
         3,
         Payload({0.0f, -1, -2}),
         {{INFO,
           "[TestTopic][0] SampleId: 3. Payload pattern verified: alternating_float_ramp "
           "length: 12"}},
         false},
        {"reader 0, odd id, -0 start",
         0,
         3,
         Payload({-0.0f, -1, -2}),
         {{INFO,
           "[TestTopic][0] SampleId: 3. Payload pattern verified: alternating_float_ramp "
           "length: 12"}},
         false},
        {"empty payload",
         5,
         0,
         {},
         {{INFO,
           "[TestTopic][5] SampleId: 0. Payload pattern verified: alternating_float_ramp "
           "length: 0"}},
         false},
        {"odd length",
         0,
         0,
         Bytes(6),
         {{ERROR,
           "[TestTopic][0] SampleId: 0. Payload size 6 is incompatible with "
           "alternating_float_ramp"}},
         true},
        {"NaN",
         0,
         0,
         Payload({0, 1, NaN}),
         {{ERROR, "[TestTopic][0] SampleId: 0. Payload pattern mismatch: alternating_float_ramp"}},
         true},
    };
    for (const auto& c : cases) {
        Expect(c, &GenSubReaderListener::CheckExpectedPayloadPattern);
    }
}

TEST_F(PayloadCheckTest, UnsupportedPatternNames) {
    // The name must match exactly. A trailing blank, a capital letter or another pattern name is
    // refused, logged as given and counted as a failure.
    for (const char* pattern : {"alternating_float_ramp ", "Alternating_float_ramp", "ramp"}) {
        g_expectedPayloadPattern = pattern;
        const CheckCase c{
            pattern,
            1,
            9,
            Payload({1, 2}),
            {{ERROR, std::string("[TestTopic][1] SampleId: 9. Unsupported expected payload "
                                 "pattern: ") +
                         pattern}},
            true};
        Expect(c, &GenSubReaderListener::CheckExpectedPayloadPattern);
    }
}

TEST_F(PayloadCheckTest, PatternStopsRisingAt2To24) {
    // Adding 1 to 2^24 in single precision leaves it unchanged.
    constexpr size_t limit = 1u << 24;
    // Builds 2^24 + 3 elements (64 MiB): 0, 1, ..., 2^24, and then 2^24 twice more. A running
    // float sum that starts at 0 and adds 1 produces the same values, so the check accepts them.
    std::vector<float> elements(limit + 3);
    for (size_t k = 0; k < elements.size(); ++k) {
        elements[k] = static_cast<float>(std::min(k, limit));
    }
    g_expectedPayloadPattern = "alternating_float_ramp";
    m_logger.setLogLevel(ERROR);
    GenSubReaderListener listener("TestTopic", 0);
    auto held = Sample(0, Payload(elements));
    listener.CheckExpectedPayloadPattern(held);
    EXPECT_FALSE(g_stopRequested);

    // 2^24 + 2 is exactly representable as a float, so this last element differs from the expected
    // value, which stays at 2^24, and the check must fail.
    elements.back() = static_cast<float>(limit + 2);
    auto rising = Sample(0, Payload(elements));
    listener.CheckExpectedPayloadPattern(rising);
    EXPECT_TRUE(g_stopRequested);
}

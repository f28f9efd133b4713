// The test publisher's payloads hold exactly the patterns that the subscriber's checks expect.

#include <gtest/gtest.h>

#include <cmath>

#include "AgnosticPayload.h"

using namespace zenka::testTools;

// 4003 bytes are 1000 float elements plus three tail bytes, which must stay zero. The bases cover
// zero, a negative value and a large value.
TEST(AgnosticPayload, RampStaysWithinTheCheckTolerance) {
    for (const float start : {0.0F, 1.0F, -3.25F, 200.0F}) {
        const auto payload = MakePayload(PayloadPattern::Ramp, 4 * 1000 + 3, start, 0, 0);
        ASSERT_EQ(payload.size(), 4003u);
        const double base = LoadElement(payload, 0);
        EXPECT_EQ(base, static_cast<double>(start));
        for (std::size_t k = 1; k < 1000; ++k) {
            const double expected = base + static_cast<double>(k) * 0.001;
            ASSERT_LE(std::fabs(LoadElement(payload, k) - expected), 1e-5) << start << " " << k;
        }
        EXPECT_EQ(payload[4000] | payload[4001] | payload[4002], 0);
    }
}

TEST(AgnosticPayload, AlternatingRampFollowsTheReaderIndexAndTheIdParity) {
    // By these cases, element k is readerIndex + k, negated when the sample id is odd: reader 2
    // with id 11 gives -2 to -5, and id 4294967295 is odd.
    const struct {
        uint32_t readerIndex;
        uint32_t sampleId;
        std::vector<float> elements;
    } cases[] = {
        {2, 10, {2, 3, 4, 5}},
        {2, 11, {-2, -3, -4, -5}},
        {0, 7, {-0.0F, -1, -2, -3}},
        {15, 4294967295u, {-15, -16, -17, -18}},
    };
    for (const auto& c : cases) {
        const auto payload =
            MakePayload(PayloadPattern::AlternatingFloatRamp, 16, 0, c.readerIndex, c.sampleId);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(LoadElement(payload, k), c.elements[k]) << c.readerIndex << " " << k;
        }
    }
    // Reader 0 with an odd id gives -0.0, which EXPECT_EQ counts as equal to 0, so its sign is
    // checked separately.
    EXPECT_TRUE(std::signbit(
        LoadElement(MakePayload(PayloadPattern::AlternatingFloatRamp, 4, 0, 0, 1), 0)));
}

TEST(AgnosticPayload, CorruptionChangesOneElementInsideThePayloadOnly) {
    auto payload = MakePayload(PayloadPattern::Ramp, 18, 1.0F, 0, 0);
    const auto original = payload;
    CorruptElement(payload, 3);
    // Element 3 is bytes 12–15 of the 18; it must be the only element to change.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(LoadElement(payload, k) != LoadElement(original, k), k == 3);
    }
    // Element 4 would need bytes 16–19, which run past the 18-byte payload. The spelling "Ramp" is
    // not accepted by PayloadPatternNamed.
    EXPECT_THROW(CorruptElement(payload, 4), std::out_of_range);
    EXPECT_THROW(PayloadPatternNamed("Ramp"), std::invalid_argument);
}

#include "zenka/componentFramework/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using zenka::componentFramework::Format;

// Expected texts are those of std::format (libstdc++ 13 and later).
TEST(Format, DoublesTakeTheShortestOfFixedAndExponent) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {100000.0, "1e+05"}, {0.0001, "1e-04"},   {1e-4 * 1.0000001, "0.00010000001"},
        {1e15, "1e+15"},     {123456.0, "123456"}, {1e-05, "1e-05"},
        {0.001, "0.001"},    {0.5, "0.5"},         {-0.0, "-0"},
        {0.0, "0"},          {1e100, "1e+100"},    {12345678901234567.0, "12345678901234568"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format("{}", c.value), c.text) << c.text;
    }
    EXPECT_EQ(Format("{}", std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(Format("{}", -std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(Format("{}", std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(Format, FloatsAreNotWidened) {
    EXPECT_EQ(Format("{}", 1.0021f), "1.0021");
    EXPECT_EQ(Format("{}", 1.001f), "1.001");
    EXPECT_EQ(Format("{}", 100000.0f), "1e+05");
    EXPECT_EQ(Format("{}", 0.1f), "0.1");
    EXPECT_EQ(Format("{}", -0.0f), "-0");
    // The same single-precision value widened to double needs more digits.
    EXPECT_EQ(Format("{}", static_cast<double>(1.0021f)), "1.0020999908447266");
}

TEST(Format, SpecifiedFieldsKeepTheirSpecification) {
    EXPECT_EQ(Format("{:g}", 7.0 / 3), "2.33333");
    EXPECT_EQ(Format("{:g}", std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(Format("{:.2f}", 1.005f), "1.00");
    EXPECT_EQ(Format("{:>8}", 1.5), "     1.5");
}

TEST(Format, OtherArgumentsAreFormattedAsStdFormatDoes) {
    EXPECT_EQ(Format("{} {} {}", true, false, std::string("text")), "true false text");
    EXPECT_EQ(Format("{} {}", int32_t{-1}, uint64_t{18446744073709551615ull}),
              "-1 18446744073709551615");
    EXPECT_EQ(Format("{:x} {:c}", -61, 'i'), "-3d i");
    EXPECT_EQ(Format("[{}][{}]", "TestTopic", 0u), "[TestTopic][0]");
}

// Format() against std::format's texts, derived from the standard's rules: std::to_chars's
// shortest form for a floating-point field without type or precision, printf's %a %e %f %g
// for the typed ones (%a without its 0x), and std::format's own sign, # and padding.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "zenka/componentFramework/Format.h"

using zenka::componentFramework::Format;
namespace formatDetail = zenka::componentFramework::formatDetail;

#ifdef ZENKA_FORMAT_REFUSED_FIELD
// Built only by the test that expects a refused field to stop the compilation.
const std::string refused = Format(ZENKA_FORMAT_REFUSED_FIELD, 1.0);
#endif

namespace {

// Negating these flips only the sign bit, so -kNan prints "-nan" while kNan prints "nan".
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// text owns what Format returned; expected views a string literal, which lives for the whole
// program.
struct Case {
    std::string text;
    std::string_view expected;
};

// EXPECT_EQ does not abort, so every mismatching case in the list is reported, not just the first;
// an empty list checks nothing.
void ExpectTexts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

// The check a field of an argument of type T gets when its format string is compiled, run
// where a test can see it throw; spec is the field after its colon, closing brace included.
template <typename T>
void Check(std::string_view spec) {
    // The context starts at the spec, so the caller strips the opening brace and colon; parse
    // stops at the closing brace, as when a format string is compiled.
    fmt::format_parse_context ctx(spec);
    // Nothing is formatted: only parse runs, so a refused field surfaces here as a thrown
    // fmt::format_error instead of a failed compilation.
    fmt::formatter<formatDetail::Checked<T>>().parse(ctx);
}

}  // namespace

// The shorter of fixed and exponent text wins, with at least two exponent digits. For example,
// 100000.0 has the single digit 1, and "1e+05" (5 chars) beats "100000" (6), while 123456.0 needs
// all six digits and stays fixed. 12345678901234567 is not a double; the nearest one is ...568.
TEST(Format, FloatingPointWithoutTypeOrPrecisionIsTheShortestRoundTrip) {
    ExpectTexts({
        {Format("{}", 100000.0), "1e+05"},
        {Format("{}", 123456.0), "123456"},
        {Format("{}", 1e-04), "1e-04"},
        {Format("{}", 1e+15), "1e+15"},
        {Format("{}", 0.001), "0.001"},  // as short as 1e-03: fixed wins the tie
        {Format("{}", 0.00010000001), "0.00010000001"},
        {Format("{}", 12345678901234567.0), "12345678901234568"},
        {Format("{}", 1.0 / 3), "0.3333333333333333"},
        {Format("{}", -1.5), "-1.5"},
        {Format("{}", 0.0), "0"},
        {Format("{}", -0.0), "-0"},
        {Format("{}", 5e-324), "5e-324"},
        {Format("{}", std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {Format("{:}", 100000.0), "1e+05"},
    });
}

// A float gets its own shortest round trip, so 0.1f prints "0.1". The same value cast to double
// needs 17 digits. Explicit precision and the a type show the float's exact binary value.
TEST(Format, FloatsAreNotWidened) {
    ExpectTexts({
        {Format("{}", 0.1f), "0.1"},
        {Format("{}", 1.0021f), "1.0021"},
        {Format("{}", 16.883f), "16.883"},
        {Format("{}", 100000.0f), "1e+05"},
        {Format("{}", -0.0f), "-0"},
        {Format("{}", std::numeric_limits<float>::max()), "3.4028235e+38"},
        {Format("{}", std::numeric_limits<float>::denorm_min()), "1e-45"},
        {Format("{:>8}", 0.1f), "     0.1"},
        {Format("{:.9}", 0.1f), "0.100000001"},
        {Format("{:.10f}", 0.1f), "0.1000000015"},
        {Format("{:a}", 0.1f), "1.99999ap-4"},
        {Format("{}", static_cast<double>(0.1f)), "0.10000000149011612"},
        {Format("{}", 0.1L), "0.1"},
    });
}

// Width counts sign and exponent. Centering puts the odd fill on the right: "1e+15" in width 8
// leaves 3 fills, 1 left and 2 right. A width below the text length, as 3 for "1e+05", cuts
// nothing. '-' is the default sign, '+' shows "+0", and ' ' still prints '-' for negative zero.
TEST(Format, FloatingPointFillAlignWidthAndSign) {
    ExpectTexts({
        {Format("{:>8}", 100000.0), "   1e+05"},
        {Format("{:8}", 100000.0), "   1e+05"},
        {Format("{:<8}", 1e-04), "1e-04   "},
        {Format("{:*^9}", 1e+15), "**1e+15**"},
        {Format("{:*^8}", 1e+15), "*1e+15**"},
        {Format("{:3}", 100000.0), "1e+05"},
        {Format("{:+}", 1.5), "+1.5"},
        {Format("{: }", 1.5), " 1.5"},
        {Format("{:-}", 1.5), "1.5"},
        {Format("{:+}", -1.5), "-1.5"},
        {Format("{:+}", 0.0), "+0"},
        {Format("{: }", -0.0), "-0"},
        {Format("{:*<+10.2f}", 3.14159), "+3.14*****"},
        {Format("{:^+9.1f}", -2.26), "  -2.3   "},
        {Format("{:>12.3g}", 1234567.0), "    1.23e+06"},
        // 0 pads after the sign, and gives way to an alignment.
        {Format("{:08}", -1.5), "-00001.5"},
        {Format("{:+08}", 1.5), "+00001.5"},
        {Format("{:08}", 100000.0), "0001e+05"},
        {Format("{:012.3e}", -1234.5678), "-001.235e+03"},
        {Format("{:<08}", -1.5), "-1.5    "},
        {Format("{:*>08}", 1.5), "*****1.5"},
    });
}

// g uses exponent form when the decimal exponent X is below -4 or at least the precision P.
// 1234.5678 at .3 has X=3, P=3, giving "1.23e+03". 100000 at .6 has X=5 and stays fixed. A
// precision of 0 acts as 1, so 2.7 gives "3". -1.005 prints "-1.00" because the stored double is
// just above -1.005.
TEST(Format, FloatingPointTypesAndPrecision) {
    ExpectTexts({
        // Without a type, a precision counts significant digits, as g does.
        {Format("{:.3}", 1234.5678), "1.23e+03"},
        {Format("{:.6}", 100000.0), "100000"},
        {Format("{:.3}", 0.5), "0.5"},
        {Format("{:.0}", 2.7), "3"},
        {Format("{:.3}", 1e-05), "1e-05"},
        {Format("{:.17}", 0.1), "0.10000000000000001"},
        {Format("{:e}", 1234.5678), "1.234568e+03"},
        {Format("{:E}", 1234.5678), "1.234568E+03"},
        {Format("{:.2e}", 0.0), "0.00e+00"},
        {Format("{:.0e}", 12345.0), "1e+04"},
        {Format("{:f}", 1e+15), "1000000000000000.000000"},
        {Format("{:F}", 1.5), "1.500000"},
        {Format("{:.2f}", -1.005), "-1.00"},
        {Format("{:.1f}", -0.04), "-0.0"},
        {Format("{:f}", 1e-07), "0.000000"},
        {Format("{:.0f}", 0.4), "0"},
        {Format("{:.0f}", std::numeric_limits<double>::max()),
         "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
         "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
         "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
         "168738177180919299881250404026184124858368"},
        {Format("{:g}", 100000.0), "100000"},
        {Format("{:g}", 1e+06), "1e+06"},
        {Format("{:g}", 1e-04), "0.0001"},
        {Format("{:g}", 1e-05), "1e-05"},
        {Format("{:G}", 1e-05), "1E-05"},
        {Format("{:.2g}", 1234.5678), "1.2e+03"},
        {Format("{:g}", 7.0 / 3), "2.33333"},
        {Format("{:a}", 1.0), "1p+0"},
        {Format("{:a}", -1.5), "-1.8p+0"},
        {Format("{:a}", 0.1), "1.999999999999ap-4"},
        {Format("{:.3a}", 1.0), "1.000p+0"},
        {Format("{:A}", 255.0), "1.FEP+7"},
    });
}

TEST(Format, FloatingPointAlternateFormKeepsThePointAndTheZerosOfG) {
    ExpectTexts({
        {Format("{:#}", 1.0), "1."},
        {Format("{:#}", 100000.0), "1.e+05"},
        {Format("{:#}", 0.5), "0.5"},
        {Format("{:#.3}", 1.0), "1.00"},
        {Format("{:#.3}", 1234.5678), "1.23e+03"},
        {Format("{:#g}", 100000.0), "100000."},
        {Format("{:#g}", 1e+06), "1.00000e+06"},
        {Format("{:#g}", 0.0), "0.00000"},
        {Format("{:#g}", 1e-04), "0.000100000"},
        {Format("{:#g}", 1.5), "1.50000"},
        {Format("{:#g}", 9.9999996), "10.0000"},
        {Format("{:#G}", 1e-05), "1.00000E-05"},
        {Format("{:#.0g}", 10.0), "1.e+01"},
        {Format("{:#.0f}", 1.0), "1."},
        {Format("{:#.0e}", 3.0), "3.e+00"},
        {Format("{:#a}", 1.0), "1.p+0"},
        {Format("{:#010.3}", -1.0), "-000001.00"},
        {Format("{:+#012.4e}", 1234.5678), "+01.2346e+03"},
    });
}

// A sign applies as for numbers, but the 0 flag pads with spaces, # adds no point, precision is
// ignored, and an uppercase type uppercases the word.
TEST(Format, InfinityAndNanTakeSignsButNeitherZerosNorPoint) {
    ExpectTexts({
        {Format("{}", kInf), "inf"},
        {Format("{}", -kInf), "-inf"},
        {Format("{}", kNan), "nan"},
        {Format("{}", -kNan), "-nan"},
        {Format("{:+}", kInf), "+inf"},
        {Format("{: }", kNan), " nan"},
        {Format("{:08}", kInf), "     inf"},
        {Format("{:+08}", -kInf), "    -inf"},
        {Format("{:08}", kNan), "     nan"},
        {Format("{:*<6}", kInf), "inf***"},
        {Format("{:#}", kInf), "inf"},
        {Format("{:#g}", kNan), "nan"},
        {Format("{:.3f}", kInf), "inf"},
        {Format("{:E}", kInf), "INF"},
        {Format("{:F}", kNan), "NAN"},
        {Format("{:G}", -kInf), "-INF"},
        {Format("{:A}", kInf), "INF"},
    });
}

// These fields are fmt's, checked to be ones where fmt and std::format agree.
TEST(Format, IntegerBoolCharAndStringFields) {
    // With an explicit alignment, '0' is an ordinary fill placed before the sign ("00-42"). The 0
    // flag alone pads after it ("-0042"). The # prefix counts toward width: "{:#010b}" of 5 is
    // "0b" plus eight digits. Octal's prefix is a single 0, which zero already has. Signed and
    // unsigned char print as numbers, while char and bool are left-aligned like strings.
    ExpectTexts({
        {Format("{}", int32_t{-1}), "-1"},
        {Format("{}", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Format("{}", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Format("{:5}", 42), "   42"},
        {Format("{:<5}", 42), "42   "},
        {Format("{:*^6}", 42), "**42**"},
        {Format("{:+}", 42), "+42"},
        {Format("{:+}", int64_t{-42}), "-42"},
        {Format("{: }", 42), " 42"},
        {Format("{:05}", -42), "-0042"},
        {Format("{:0>5}", -42), "00-42"},
        {Format("{:d}", 42), "42"},
        {Format("{:x}", -61), "-3d"},
        {Format("{:#x}", 255), "0xff"},
        {Format("{:#X}", 255), "0XFF"},
        {Format("{:#x}", 0), "0x0"},
        {Format("{:#o}", 8), "010"},
        {Format("{:#o}", 0), "0"},
        {Format("{:B}", 5), "101"},
        {Format("{:#010b}", 5), "0b00000101"},
        {Format("{:+#06x}", -1), "-0x001"},
        {Format("{}", static_cast<signed char>(-5)), "-5"},
        {Format("{:x}", static_cast<unsigned char>(200)), "c8"},
        {Format("{} {}", true, false), "true false"},
        {Format("{:s}", true), "true"},
        {Format("{:6}", true), "true  "},
        {Format("{:>6}", false), " false"},
        {Format("{:*^8}", true), "**true**"},
        {Format("{}", 'i'), "i"},
        {Format("{:3}", 'i'), "i  "},
        {Format("{:>3}", 'i'), "  i"},
        {Format("{:*^3c}", 'i'), "*i*"},
        {Format("{} {} {:s}", std::string("text"), std::string_view("view"), "literal"),
         "text view literal"},
        {Format("[{}][{}] SampleId: {}. CheckRamp length: {} [{} {} {} {}]", std::string("Topic"),
                3u, uint32_t{7}, size_t{65536}, 0.5f, 0.501f, 0.502f, 16.883f),
         "[Topic][3] SampleId: 7. CheckRamp length: 65536 [0.5 0.501 0.502 16.883]"},
    });
}

// For double, each spec must be refused while parsing. The list covers locale L, nested width or
// precision, a point without digits, a '{' fill, a fill made of non-ASCII bytes, integer and
// string types, two types, and an eleven-digit width.
TEST(Format, RefusesFieldsItDoesNotSupport) {
    const char* nonAsciiFill = "\xc3\xa9>8}";
    for (const char* spec : {"L}", ".3Lf}", "{}}", ".{}}", ".}", "{<8}", nonAsciiFill, "d}", "s}",
                             "ff}", "99999999999}"}) {
        EXPECT_THROW(Check<double>(spec), fmt::format_error) << spec;
    }
    // fmt 9 would pad the first two with zeros, and print the low byte of 300 for c.
    for (const char* spec : {"<05}", "*^05}", "c}", ".2}", "L}", "e}"}) {
        // For int: the 0 flag together with an explicit alignment, the c type, a precision, L, and
        // a floating type.
        EXPECT_THROW(Check<int>(spec), fmt::format_error) << spec;
    }
    // fmt 9 refuses a sign for an unsigned integer; std::format accepts it.
    EXPECT_THROW(Check<unsigned>("+}"), fmt::format_error);
    // Each of these numeric-style fields must throw for bool, so bool takes string-style fields
    // only as far as this list shows.
    for (const char* spec : {"d}", "+}", "#}", "05}", ".1}"}) {
        EXPECT_THROW(Check<bool>(spec), fmt::format_error) << spec;
    }
    // A char argument refuses the integer presentations d and x and any sign.
    for (const char* spec : {"d}", "+}", "x}"}) {
        EXPECT_THROW(Check<char>(spec), fmt::format_error) << spec;
    }
    // Width, alignment and precision, which std::format accepts for strings, are refused here, as
    // is ?.
    for (const char* spec : {"10}", "<10}", ".3}", "?}"}) {
        EXPECT_THROW(Check<std::string>(spec), fmt::format_error) << spec;
    }
}

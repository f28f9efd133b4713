#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "EventServiceCodec.h"

namespace {

using nlohmann::json;
using zenka::componentFramework::DecodeEvent;
using zenka::componentFramework::EncodeEvent;

json RoundTrip(const json& event) {
    return DecodeEvent(EncodeEvent(event));
}

// The same JSON value, of the same kinds all the way down, doubles bit for bit.
void ExpectIdentical(const json& expected, const json& actual) {
    ASSERT_EQ(expected.type(), actual.type()) << expected.dump();
    if (expected.is_number_float()) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expected.get<double>()),
                  std::bit_cast<std::uint64_t>(actual.get<double>()))
            << expected.dump();
    } else if (expected.is_structured()) {
        ASSERT_EQ(expected.size(), actual.size());
        for (auto e = expected.begin(), a = actual.begin(); e != expected.end(); ++e, ++a) {
            if (expected.is_object()) {
                EXPECT_EQ(e.key(), a.key());
            }
            ExpectIdentical(*e, *a);
        }
    } else {
        EXPECT_EQ(expected, actual);
    }
}

TEST(EventCodec, RoundTripsEveryKindOfParsedValue) {
    const std::vector<std::string> texts = {
        "null",
        "true",
        "false",
        "0",
        "-1",
        "42",
        "9223372036854775807",
        "-9223372036854775808",
        "18446744073709551615",
        "0.1",
        "-0.0",
        "1.5",
        "3.141592653589793",
        "1e308",
        "5e-324",
        "2.2250738585072014e-308",
        "1e+15",
        "123456789012345680000.0",
        R"("")",
        R"("plain")",
        R"("caf\u00e9 \u65e5\u672c \ud83d\ude00")",
        R"("\"\\\/\b\f\n\r\t\u0000\u001f")",
        "[]",
        "{}",
        R"([1,"two",3.5,null,[true,{}]])",
        R"({"z":1,"a":{"b":[{"c":-2}]},"":"empty key","\u00e9":"\u00e9"})"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const json event = json::parse(text);
        const json back = RoundTrip(event);
        ExpectIdentical(event, back);
        EXPECT_EQ(event.dump(), back.dump());
    }
}

TEST(EventCodec, RoundTripsDeepNesting) {
    std::string text;
    const int depth = 2000;
    for (int i = 0; i < depth; ++i) {
        text += "[";
    }
    text += "1";
    for (int i = 0; i < depth; ++i) {
        text += "]";
    }
    EXPECT_EQ(RoundTrip(json::parse(text)).dump(), text);
}

TEST(EventCodec, CarriesAStringThatIsNotValidUtf8) {
    const std::string bytes = "caf\xC3(\xFF";
    const json back = RoundTrip(json{{"text", bytes}});
    EXPECT_EQ(back.at("text").get<std::string>(), bytes);
    try {
        (void)back.dump();
        FAIL() << "dump of an invalid UTF-8 string succeeded";
    } catch (const json::type_error& error) {
        EXPECT_EQ(error.id, 316);
    }
}

TEST(EventCodec, RefusesBytesThatAreNotExactlyOneValue) {
    const std::vector<std::uint8_t> whole = EncodeEvent(json{{"a", 1}, {"b", "text"}});
    std::vector<std::vector<std::uint8_t>> broken = {
        {}, {whole.begin(), whole.end() - 1}, whole, {0xFF}, {0x1C}};
    broken[2].push_back(0x00);
    for (const auto& bytes : broken) {
        EXPECT_THROW(DecodeEvent(bytes), json::parse_error) << bytes.size() << " bytes";
    }
}

}  // namespace

/*
 * Tests the event codec: EncodeEvent turns a JSON value into bytes and DecodeEvent turns them
 * back, while CheckEvent and NestedDeeperThan decide what a publisher may send. RoundTrip and
 * ExpectIdentical compare values kind by kind, with doubles compared bit for bit, so a value that
 * comes back as another kind of number fails. Deep values are handled inside OnDeliveryStack,
 * because decoding and rendering recurse once per level. Hex strings stand for what another writer
 * may send. Refused input surfaces either as std::runtime_error carrying the codec's reason, or as
 * nlohmann's own json::exception.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "EventDelivery.h"
#include "EventServiceCodec.h"
#include "LargeStackThread.h"
#include "zenka/componentFramework/EventService.h"

namespace {

using nlohmann::json;
using zenka::componentFramework::CheckEvent;
using zenka::componentFramework::DecodeEvent;
using zenka::componentFramework::EncodeEvent;
using zenka::componentFramework::EVENT_DELIVERY_STACK_BYTES;
using zenka::componentFramework::LargeStackThread;
using zenka::componentFramework::MAX_EVENT_DEPTH;
using zenka::componentFramework::NestedDeeperThan;

// Any exception from either step reaches the caller, which the byte-string test relies on.
json RoundTrip(const json& event) {
    return DecodeEvent(EncodeEvent(event));
}

// The same JSON value, of the same kinds all the way down, doubles bit for bit.
void ExpectIdentical(const json& expected, const json& actual) {
    // The type is checked first, so an unsigned integer that returns signed, or an integer that
    // returns as a float, stops here before any value comparison.
    ASSERT_EQ(expected.type(), actual.type()) << expected.dump();
    if (expected.is_number_float()) {
        // Comparing bit patterns tells -0.0 from 0.0, which compare equal as doubles, and catches
        // any rounding in the last bit.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(expected.get<double>()),
                  std::bit_cast<std::uint64_t>(actual.get<double>()))
            << expected.dump();
    } else if (expected.is_structured()) {
        // The sizes must match before the paired walk, because the loop checks only e against its
        // end while advancing a alongside it.
        ASSERT_EQ(expected.size(), actual.size());
        for (auto e = expected.begin(), a = actual.begin(); e != expected.end(); ++e, ++a) {
            // nlohmann::json keeps object members sorted by key by default, so both walks visit
            // keys in the same order.
            if (expected.is_object()) {
                EXPECT_EQ(e.key(), a.key());
            }
            ExpectIdentical(*e, *a);
        }
    } else {
        // Null, booleans, integers of the same kind and strings compare with operator==.
        EXPECT_EQ(expected, actual);
    }
}

// Besides identity, the rendered text must also match, so decoding may not change how a value
// prints.
TEST(EventCodec, RoundTripsEveryKindOfParsedValue) {
    // Covers the int64 extremes, the uint64 maximum, the smallest subnormal and normal doubles,
    // floats that print like integers, escapes, surrogate pairs, and an empty key.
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

// `depth` arrays, one inside the other.
std::string Nested(std::size_t depth) {
    // For example, Nested(3) is "[[[]]]": three arrays, with the innermost one empty.
    return std::string(depth, '[') + std::string(depth, ']');
}

// Decoding and rendering recurse once per level: deep values need the delivery thread's stack.
template <typename Body>
void OnDeliveryStack(Body body) {
    LargeStackThread thread(EVENT_DELIVERY_STACK_BYTES, body);
}

// Exactly MAX_EVENT_DEPTH levels must round trip and pass CheckEvent, and one level more must be
// refused by both CheckEvent and DecodeEvent.
TEST(EventCodec, CarriesEventsNestedUpToTheLimitAndRefusesDeeperOnes) {
    OnDeliveryStack([] {
        const std::string deepest = Nested(MAX_EVENT_DEPTH);
        EXPECT_EQ(RoundTrip(json::parse(deepest)).dump(), deepest);
        EXPECT_NO_THROW(CheckEvent(json::parse(deepest)));

        const json tooDeep = json::parse(Nested(MAX_EVENT_DEPTH + 1));
        EXPECT_THROW(CheckEvent(tooDeep), std::runtime_error);
        // As another writer could send it: refused before the reader recurses any deeper.
        for (const auto& bytes :
             {EncodeEvent(tooDeep), EncodeEvent(json{{"a", json::parse(Nested(MAX_EVENT_DEPTH))}}),
              std::vector<std::uint8_t>(10 * MAX_EVENT_DEPTH, 0x81)}) {
            // The three inputs are: the too-deep value as this codec encodes it; an object that
            // wraps a value at the limit, so the enclosing object adds the extra level; and raw
            // bytes ten times the limit long.
            EXPECT_THROW(DecodeEvent(bytes), std::runtime_error) << bytes.size() << " bytes";
        }
    });
}

// Each case pins the exact count: a value is not deeper than its depth, but is deeper than one
// less. For example, {"a":{"b":1},"c":[[[]]]} is 1 for the object plus 3 for the arrays, which
// makes 4.
TEST(EventCodec, MeasuresNestingWithoutRecursion) {
    const struct {
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {"[]", 1},
        {"{}", 1},
        {R"([1,[2,{"a":[]}],3])", 4},
        {R"({"a":{"b":1},"c":[[[]]]})", 4},
        {Nested(100000), 100000},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.text);
        // substr keeps the 200,000-character text of the deepest case out of failure messages.
        EXPECT_FALSE(NestedDeeperThan(value, c.depth)) << c.text.substr(0, 40);
        if (c.depth > 0) {
            EXPECT_TRUE(NestedDeeperThan(value, c.depth - 1)) << c.text.substr(0, 40);
        }
    }
}

// The codec carries the invalid bytes unchanged. Only dump refuses them, throwing nlohmann's
// type_error 316, its error for invalid UTF-8.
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

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // The loop takes two hex digits per byte and ignores a trailing odd digit, so "abc" gives
    // {0xab}. A non-hex pair makes stoul throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// CBOR that another writer may send: what JSON holds exactly arrives as sent, the rest is
// refused with a reason (std::runtime_error) or, when it is not CBOR, by nlohmann's reader.
TEST(EventCodec, DecodesOtherWritersFormsExactlyOrRefusesThem) {
    // The reasons must equal the runtime_error's what() text exactly, so any rewording in the
    // codec has to be repeated here.
    const std::string negative =
        "the event holds a negative integer below -9223372036854775808, the least JSON holds "
        "here";
    const std::string bytes = "the event holds a byte string, which JSON does not have";
    const std::string endless =
        "the event declares an array or object of 18446744073709551615 members, more than it "
        "holds";
    const std::string chunks =
        "the event holds an indefinite-length string as a chunk of another, which CBOR does not "
        "allow";
    const std::string twice = "the event holds an object with two members of the same name";
    // Marks cases that only need to fail inside nlohmann's reader, whatever its message.
    const std::string malformed = "(nlohmann's error)";
    const struct {
        std::string hex;
        std::string expected;  // the JSON text it decodes to, or why it is refused
        bool refused;
    } cases[] = {
        {"3b7fffffffffffffff", "-9223372036854775808", false},
        {"1bffffffffffffffff", "18446744073709551615", false},
        {"1b0000000000000001", "1", false},
        {"3b8000000000000000", negative, true},
        {"3bffffffffffffffff", negative, true},
        {"820a3bfffffffffffffffe", negative, true},
        {"f93c00", "1.0", false},
        {"fa3fc00000", "1.5", false},
        {"420001", bytes, true},
        {"5f420001ff", bytes, true},
        {"a1616140", bytes, true},
        {"9b000000000000000101", "[1]", false},
        {"9f01820203ff", "[1,[2,3]]", false},
        {"bf6161016162a0ff", R"({"a":1,"b":{}})", false},
        {"9bffffffffffffffff01ff", endless, true},
        {"bbffffffffffffffff616101ff", endless, true},
        {"819bffffffffffffffffff", endless, true},
        {"7f616160626263ff", R"("abc")", false},
        {"a17f6161ff01", R"({"a":1})", false},
        {"7f7f6161ffff", chunks, true},
        {"a17f7f6161ffff01", chunks, true},
        {"a2616101616102", twice, true},
        {"a261618101616102", twice, true},
        {"a16162a2616101616102", twice, true},
        {"bf616101616180ff", twice, true},
        {"7bffffffffffffffff61", malformed, true},
        {"9bfffffffffffffffe01", malformed, true},
        {"7f6161", malformed, true},
        {"7f01ff", malformed, true},
        {"f7", malformed, true},
        {"f820", malformed, true},
        {"c11a00000000", malformed, true},
        {"a10101", malformed, true},
        {"bf6161ff", malformed, true},
        {"81ff", malformed, true},
    };
    // There are three outcomes: decoded to the expected value; refused by nlohmann; or refused by
    // the codec with its exact reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        if (!c.refused) {
            ExpectIdentical(json::parse(c.expected), DecodeEvent(FromHex(c.hex)));
        } else if (c.expected == malformed) {
            EXPECT_THROW(DecodeEvent(FromHex(c.hex)), json::exception);
        } else {
            try {
                const json shown = DecodeEvent(FromHex(c.hex));
                ADD_FAILURE() << "decoded as " << shown.dump();
            } catch (const json::exception& error) {
                ADD_FAILURE() << error.what();
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), c.expected);
            }
        }
    }
}

// A json can hold bytes, which no subscriber takes: a publisher refuses them.
TEST(EventCodec, RefusesToSendAByteString) {
    // The binary value sits inside an array inside an object, so CheckEvent has to look below the
    // top level to find it.
    const json event = {{"a", {1, json::binary({0, 1})}}};
    try {
        CheckEvent(event);
        ADD_FAILURE() << "CheckEvent let a byte string through";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "event service: the event holds a byte string, which JSON does not have");
    }
    // Encoding or decoding refuses the same value too; the test does not pin which of the two
    // refuses.
    EXPECT_THROW(RoundTrip(event), std::runtime_error);
}

// The reader would recurse once per chunk that opens another chunk.
TEST(EventCodec, RefusesStringChunksNestedAnyNumberDeep) {
    // With four million bytes on each side, recursing once per level would exhaust an ordinary
    // stack, so the test passes only if the input is refused before any such recursion.
    std::vector<std::uint8_t> nested(4'000'000, 0x7F);
    nested.push_back(0x60);
    nested.insert(nested.end(), 4'000'000, 0xFF);
    EXPECT_THROW(DecodeEvent(nested), std::runtime_error);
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

#pragma once

// The event channel's wire encoding: one JSON value as CBOR (RFC 8949), as nlohmann writes
// and reads it. CBOR keeps every value that JSON text can hold: signed and unsigned 64-bit
// integers, doubles bit for bit, strings as raw bytes (non-ASCII text, and even bytes that
// are not valid UTF-8, arrive as they were sent).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace zenka::componentFramework {

std::vector<std::uint8_t> EncodeEvent(const nlohmann::json& event);

// Throws nlohmann::json's exceptions (parse_error mostly) when the bytes are not exactly one
// CBOR value, and std::runtime_error, saying why, when the value is one that a json would not
// hold exactly as sent (a negative integer below -2^63, a byte string, an object with a name
// twice, a length of 2^64-1, which nlohmann's reader takes for "indefinite") or that takes a
// stack without bound (an indefinite-length string chunk inside another, nesting deeper than
// MAX_EVENT_DEPTH); the decoder's recursion never goes deeper than that.
nlohmann::json DecodeEvent(const std::vector<std::uint8_t>& cbor);

// Whether arrays and objects nest deeper than `limit` levels in `value` (a scalar has no
// level, [] one). Walks the value without recursion, so any depth is safe to ask about.
bool NestedDeeperThan(const nlohmann::json& value, std::size_t limit);

}  // namespace zenka::componentFramework

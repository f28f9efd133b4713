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

// Throws nlohmann::json::parse_error when the bytes are not exactly one CBOR value, and
// std::runtime_error when the value is nested deeper than MAX_EVENT_DEPTH; the decoder's
// recursion never goes deeper than that.
nlohmann::json DecodeEvent(const std::vector<std::uint8_t>& cbor);

// Whether arrays and objects nest deeper than `limit` levels in `value` (a scalar has no
// level, [] one). Walks the value without recursion, so any depth is safe to ask about.
bool NestedDeeperThan(const nlohmann::json& value, std::size_t limit);

}  // namespace zenka::componentFramework

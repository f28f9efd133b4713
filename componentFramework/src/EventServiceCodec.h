#pragma once

// The event channel's wire encoding: one JSON value as CBOR (RFC 8949), as nlohmann writes
// and reads it. CBOR keeps every value that JSON text can hold: signed and unsigned 64-bit
// integers, doubles bit for bit, strings as raw bytes (non-ASCII text, and even bytes that
// are not valid UTF-8, arrive as they were sent).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace zenka::componentFramework {

std::vector<std::uint8_t> EncodeEvent(const nlohmann::json& event);

// Throws nlohmann::json::parse_error when the bytes are not exactly one CBOR value.
nlohmann::json DecodeEvent(const std::vector<std::uint8_t>& cbor);

}  // namespace zenka::componentFramework

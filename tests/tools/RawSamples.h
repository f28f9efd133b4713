#pragma once

// Serialized samples written as hexadecimal text, as the raw sample writer takes them.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zenka::testTools {

// Pairs of hexadecimal digits, with blanks allowed between bytes ("ff ff 01 00" or
// "ffff0100"); nothing for any other text.
inline std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
    const auto digit = [](char c) -> int {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u)) {
            return -1;
        }
        return std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10;
    };
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const int high = digit(text[i]);
        const int low = i + 1 < text.size() ? digit(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

namespace detail {

inline void AppendWord(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
}

inline void AppendSequence(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& sequence) {
    AppendWord(bytes, static_cast<uint32_t>(sequence.size()));
    bytes.insert(bytes.end(), sequence.begin(), sequence.end());
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string hex;
    for (const uint8_t byte : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x ", byte);
        hex += text;
    }
    if (!hex.empty()) {
        hex.pop_back();
    }
    return hex;
}

// Little-endian CDR.
inline const std::vector<uint8_t> ENCAPSULATION = {0x00, 0x01, 0x00, 0x00};

}  // namespace detail

// Samples as their writers send them.
inline std::string AgnosticSampleHex(uint32_t sampleId, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes = detail::ENCAPSULATION;
    detail::AppendWord(bytes, sampleId);
    detail::AppendSequence(bytes, payload);
    return detail::Hex(bytes);
}

inline std::string JsonEventSampleHex(const std::vector<uint8_t>& cbor) {
    std::vector<uint8_t> bytes = detail::ENCAPSULATION;
    detail::AppendSequence(bytes, cbor);
    return detail::Hex(bytes);
}

// Samples that no writer of AgnosticTopic or JsonEvent sends: an encapsulation that is none,
// a sequence that claims 2^32-1 bytes with none there, samples cut short.
inline const std::vector<std::string> UNDECODABLE_SAMPLES = {
    "ff ff ff ff 01 00 00 00 01",
    "00 01 00 00 08 00 00 00 ff ff ff ff",
    "00 01 00 00 01",
    "00 01 00 00",
};

}  // namespace zenka::testTools

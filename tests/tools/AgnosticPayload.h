#pragma once

// Payloads of the test publisher: the byte images of the float patterns that the DDS topic
// subscriber checks.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zenka::testTools {

enum class PayloadPattern { Zeros, Ramp, AlternatingFloatRamp };

inline PayloadPattern PayloadPatternNamed(const std::string& name) {
    if (name == "zeros") {
        return PayloadPattern::Zeros;
    }
    if (name == "ramp") {
        return PayloadPattern::Ramp;
    }
    if (name == "alternating_float_ramp") {
        return PayloadPattern::AlternatingFloatRamp;
    }
    throw std::invalid_argument("unknown payload pattern '" + name + "'");
}

inline void StoreElement(std::vector<uint8_t>& payload, std::size_t index, float value) {
    std::memcpy(payload.data() + 4 * index, &value, sizeof value);
}

inline float LoadElement(const std::vector<uint8_t>& payload, std::size_t index) {
    float value = 0;
    std::memcpy(&value, payload.data() + 4 * index, sizeof value);
    return value;
}

// `size` bytes: whole 4-byte float elements in host order, then up to three zero bytes.
// Ramp: element k is the ramp start plus k * 0.001, computed from the start as a float, as
// the ramp check expects. Alternating float ramp: for an even sample id the running float
// readerIndex, readerIndex + 1, ...; for an odd one -readerIndex, -readerIndex - 1, ...
inline std::vector<uint8_t> MakePayload(PayloadPattern pattern, std::size_t size, float rampStart,
                                        uint32_t readerIndex, uint32_t sampleId) {
    std::vector<uint8_t> payload(size, 0);
    const std::size_t elements = size / 4;
    if (pattern == PayloadPattern::Ramp) {
        const double start = rampStart;
        for (std::size_t k = 0; k < elements; ++k) {
            StoreElement(payload, k, static_cast<float>(start + static_cast<double>(k) * 0.001));
        }
    } else if (pattern == PayloadPattern::AlternatingFloatRamp) {
        const bool odd = (sampleId & 1U) != 0;
        float value = odd ? -static_cast<float>(readerIndex) : static_cast<float>(readerIndex);
        const float step = odd ? -1.0F : 1.0F;
        for (std::size_t k = 0; k < elements; ++k) {
            StoreElement(payload, k, value);
            value += step;
        }
    }
    return payload;
}

// Spoils element k so that either check fails there.
inline void CorruptElement(std::vector<uint8_t>& payload, std::size_t index) {
    if (4 * index + 4 > payload.size()) {
        throw std::out_of_range("element " + std::to_string(index) + " lies outside a payload of " +
                                std::to_string(payload.size()) + " bytes");
    }
    StoreElement(payload, index, LoadElement(payload, index) + 1.0F);
}

}  // namespace zenka::testTools

#include "EventServiceCodec.h"

namespace zenka::componentFramework {

std::vector<std::uint8_t> EncodeEvent(const nlohmann::json& event) {
    return nlohmann::json::to_cbor(event);
}

nlohmann::json DecodeEvent(const std::vector<std::uint8_t>& cbor) {
    // Strict: bytes after the value are an error.
    return nlohmann::json::from_cbor(cbor);
}

}  // namespace zenka::componentFramework

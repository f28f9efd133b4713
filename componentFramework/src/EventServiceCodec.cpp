#include "EventServiceCodec.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "zenka/componentFramework/EventService.h"

namespace zenka::componentFramework {

namespace {

using json = nlohmann::json;

std::string TooDeepText() {
    return "the event is nested deeper than " + std::to_string(MAX_EVENT_DEPTH) +
           " levels, the most the event channel carries";
}

// Builds the value as from_cbor does, but stops as soon as arrays and objects nest deeper
// than MAX_EVENT_DEPTH: the CBOR reader recurses once per level, so the stack it takes stays
// bounded whatever arrives.
class DepthLimitedBuilder {
public:
    explicit DepthLimitedBuilder(json& result) : m_dom(result, /*allow_exceptions=*/true) {}

    bool TooDeep() const { return m_tooDeep; }

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return m_dom.number_float(value, text);
    }
    bool string(json::string_t& value) { return m_dom.string(value); }
    bool binary(json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t elements) { return Enter() && m_dom.start_object(elements); }
    bool key(json::string_t& value) { return m_dom.key(value); }
    bool end_object() {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t elements) { return Enter() && m_dom.start_array(elements); }
    bool end_array() {
        --m_depth;
        return m_dom.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return m_dom.parse_error(position, token, error);
    }

private:
    bool Enter() {
        m_tooDeep = ++m_depth > MAX_EVENT_DEPTH;
        return !m_tooDeep;
    }

    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    std::size_t m_depth = 0;
    bool m_tooDeep = false;
};

}  // namespace

std::vector<std::uint8_t> EncodeEvent(const json& event) {
    return json::to_cbor(event);
}

json DecodeEvent(const std::vector<std::uint8_t>& cbor) {
    json event;
    DepthLimitedBuilder builder(event);
    // Strict: bytes after the value are an error. Malformed input throws parse_error.
    const bool complete =
        json::sax_parse(cbor.begin(), cbor.end(), &builder, json::input_format_t::cbor);
    if (builder.TooDeep()) {
        throw std::runtime_error(TooDeepText());
    }
    if (!complete) {
        throw std::runtime_error("the event does not decode");
    }
    return event;
}

bool NestedDeeperThan(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth + 1 > limit) {
            return true;
        }
        for (const json& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

void CheckEvent(const json& event) {
    if (NestedDeeperThan(event, MAX_EVENT_DEPTH)) {
        throw std::runtime_error("event service: " + TooDeepText());
    }
}

}  // namespace zenka::componentFramework

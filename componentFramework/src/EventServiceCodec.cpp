#include "EventServiceCodec.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zenka/componentFramework/EventService.h"

namespace zenka::componentFramework {

namespace {

using json = nlohmann::json;

std::string TooDeepText() {
    return fmt::format(
        "the event is nested deeper than {} levels, the most the event channel carries",
        MAX_EVENT_DEPTH);
}

constexpr const char* BYTE_STRING_TEXT = "the event holds a byte string, which JSON does not have";
constexpr const char* NEGATIVE_TEXT =
    "the event holds a negative integer below -9223372036854775808, the least JSON holds here";
constexpr const char* ENDLESS_TEXT =
    "the event declares an array or object of 18446744073709551615 members, more than it holds";
constexpr const char* NESTED_CHUNK_TEXT =
    "the event holds an indefinite-length string as a chunk of another, which CBOR does not allow";
constexpr const char* NAME_TWICE_TEXT =
    "the event holds an object with two members of the same name";

struct ValueShape {
    std::size_t depth = 0;  // of arrays and objects: a scalar has none, [] one
    bool binary = false;
};

// Walks the value without recursion: its stack holds one entry per level.
ValueShape ShapeOf(const json& value) {
    ValueShape shape;
    std::vector<std::pair<json::const_iterator, json::const_iterator>> open;
    const json* node = &value;
    while (true) {
        shape.binary = shape.binary || node->is_binary();
        if (node->is_structured()) {
            open.emplace_back(node->cbegin(), node->cend());
            shape.depth = std::max(shape.depth, open.size());
        }
        while (!open.empty() && open.back().first == open.back().second) {
            open.pop_back();
        }
        if (open.empty()) {
            return shape;
        }
        node = &*open.back().first++;
    }
}

// The head of one CBOR data item: major type, additional information and its argument (for
// floats their bits).
struct Head {
    unsigned major;
    unsigned info;
    std::uint64_t argument;
};

constexpr unsigned INDEFINITE = 31;
constexpr std::uint8_t BREAK = 0xFF;

// Reads the head at `at`; nothing when the bytes end inside it or its additional information
// is reserved (28 to 30).
std::optional<Head> ReadHead(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
    if (at == bytes.size()) {
        return std::nullopt;
    }
    const unsigned initial = bytes[at++];
    Head head{initial >> 5U, initial & 0x1FU, initial & 0x1FU};
    if (head.info < 24 || head.info == INDEFINITE) {
        return head;
    }
    if (head.info > 27) {
        return std::nullopt;
    }
    const std::size_t width = std::size_t{1} << (head.info - 24);
    if (bytes.size() - at < width) {
        return std::nullopt;
    }
    head.argument = 0;
    for (std::size_t i = 0; i < width; ++i) {
        head.argument = head.argument << 8U | bytes[at++];
    }
    return head;
}

// Moves `at` past the text string whose head has been read; false when the bytes end inside
// it or a chunk of it is not a text string of definite length.
bool SkipText(const Head& head, const std::vector<std::uint8_t>& bytes, std::size_t& at) {
    if (head.info != INDEFINITE) {
        if (head.argument > bytes.size() - at) {
            return false;
        }
        at += head.argument;
        return true;
    }
    while (at == bytes.size() || bytes[at] != BREAK) {
        const std::optional<Head> chunk = ReadHead(bytes, at);
        if (!chunk || chunk->major != 3) {
            return false;
        }
        if (chunk->info == INDEFINITE) {
            throw std::runtime_error(NESTED_CHUNK_TEXT);
        }
        if (!SkipText(*chunk, bytes, at)) {
            return false;
        }
    }
    ++at;
    return true;
}

// An array or object being read: the items still due (an object's keys count), or until a
// break.
struct OpenContainer {
    bool indefinite;
    bool object;
    std::uint64_t due;
    bool keyDue = true;
};

// Reads the CBOR as nlohmann's reader would and refuses, with std::runtime_error, the forms
// that it would show as a value other than the one sent, or take unbounded stack for: a
// negative integer below -2^63 (it wraps), a byte string (JSON has none, it would show as an
// object), a length of 2^64-1 (it reads as "indefinite"), a string chunk that is itself of
// indefinite length (not CBOR; it recurses once per chunk), nesting deeper than
// MAX_EVENT_DEPTH. Returns false when the bytes are not CBOR that nlohmann reads: its reader
// then says what is wrong.
bool ScanEvent(const std::vector<std::uint8_t>& bytes) {
    std::vector<OpenContainer> open;
    std::size_t at = 0;
    do {
        bool key = false;
        if (!open.empty()) {
            OpenContainer& container = open.back();
            if (container.indefinite ? at < bytes.size() && bytes[at] == BREAK && container.keyDue
                                     : container.due == 0) {
                at += container.indefinite ? 1 : 0;
                open.pop_back();
                continue;
            }
            if (!container.indefinite) {
                --container.due;
            }
            key = container.object && container.keyDue;
            container.keyDue = !key;
        }
        const std::optional<Head> head = ReadHead(bytes, at);
        if (!head || (key && head->major != 3)) {
            return false;
        }
        switch (head->major) {
            case 0:
                if (head->info == INDEFINITE) {
                    return false;
                }
                break;
            case 1:
                if (head->info == INDEFINITE) {
                    return false;
                }
                if (head->argument > std::numeric_limits<std::int64_t>::max()) {
                    throw std::runtime_error(NEGATIVE_TEXT);
                }
                break;
            case 2:
                throw std::runtime_error(BYTE_STRING_TEXT);
            case 3:
                if (!SkipText(*head, bytes, at)) {
                    return false;
                }
                break;
            case 4:
            case 5: {
                const bool indefinite = head->info == INDEFINITE;
                if (!indefinite && head->argument == std::numeric_limits<std::size_t>::max()) {
                    throw std::runtime_error(ENDLESS_TEXT);
                }
                // Each item takes a byte at least: a longer one is cut short.
                if (!indefinite && head->argument > bytes.size() - at) {
                    return false;
                }
                if (open.size() == MAX_EVENT_DEPTH) {
                    throw std::runtime_error(TooDeepText());
                }
                const std::uint64_t items = head->major == 5 ? 2 * head->argument : head->argument;
                open.push_back({indefinite, head->major == 5, indefinite ? 0 : items});
                break;
            }
            case 7:
                // false, true, null and the three widths of float; nlohmann refuses the others
                if ((head->info < 20 || head->info > 22) && (head->info < 25 || head->info > 27)) {
                    return false;
                }
                break;
            default:  // tags, which nlohmann refuses
                return false;
        }
    } while (!open.empty());
    return at == bytes.size();
}

// Builds the value as nlohmann's DOM builder does, but stops at a member whose name the object
// already has: a json would keep the later one only, and show an object nobody sent.
class EventBuilder {
public:
    explicit EventBuilder(json& root) : m_root(root) {}

    bool NameTwice() const { return m_nameTwice; }

    bool null() { return Add(nullptr); }
    bool boolean(bool value) { return Add(value); }
    bool number_integer(json::number_integer_t value) { return Add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return Add(value); }
    bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
        return Add(value);
    }
    bool string(json::string_t& value) { return Add(std::move(value)); }
    bool binary(json::binary_t& value) { return Add(json::binary(std::move(value))); }
    bool start_object(std::size_t /*elements*/) { return Open(json::object()); }
    bool key(json::string_t& name) {
        const auto [member, added] =
            m_open.back()->get_ref<json::object_t&>().try_emplace(std::move(name));
        m_member = &member->second;
        m_nameTwice = !added;
        return added;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t /*elements*/) { return Open(json::array()); }
    bool end_array() { return Close(); }
    template <typename Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const Exception& error) {
        throw error;
    }

private:
    json* Place(json&& value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) {
            return &parent.get_ref<json::array_t&>().emplace_back(std::move(value));
        }
        *m_member = std::move(value);
        return m_member;
    }
    bool Add(json&& value) {
        Place(std::move(value));
        return true;
    }
    bool Open(json&& container) {
        m_open.push_back(Place(std::move(container)));
        return true;
    }
    bool Close() {
        m_open.pop_back();
        return true;
    }

    json& m_root;
    std::vector<json*> m_open;  // the arrays and objects being built, innermost last
    json* m_member = nullptr;   // where the innermost object's member goes
    bool m_nameTwice = false;
};

}  // namespace

std::vector<std::uint8_t> EncodeEvent(const json& event) {
    return json::to_cbor(event);
}

json DecodeEvent(const std::vector<std::uint8_t>& cbor) {
    const bool readable = ScanEvent(cbor);
    json event;
    EventBuilder builder(event);
    // Strict: bytes after the value are an error. Malformed input throws parse_error. Only
    // what ScanEvent has read before it found the bytes malformed reaches the reader's
    // recursion, so that stays as deep as ScanEvent allows.
    const bool complete =
        json::sax_parse(cbor.begin(), cbor.end(), &builder, json::input_format_t::cbor);
    if (builder.NameTwice()) {
        throw std::runtime_error(NAME_TWICE_TEXT);
    }
    if (!complete || !readable) {
        throw std::runtime_error("the event does not decode");
    }
    return event;
}

bool NestedDeeperThan(const json& value, std::size_t limit) {
    return ShapeOf(value).depth > limit;
}

void CheckEvent(const json& event) {
    const ValueShape shape = ShapeOf(event);
    if (shape.depth > MAX_EVENT_DEPTH) {
        throw std::runtime_error(fmt::format("event service: {}", TooDeepText()));
    }
    if (shape.binary) {
        throw std::runtime_error(fmt::format("event service: {}", BYTE_STRING_TEXT));
    }
}

}  // namespace zenka::componentFramework

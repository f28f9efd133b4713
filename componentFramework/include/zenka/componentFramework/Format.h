#pragma once

// Text formatting with the output of C++20's std::format, on fmt 9.
//
// fmt 9 writes floating-point fields otherwise than std::format: it keeps fixed notation for
// the default form (100000 where std::format writes 1e+05), puts 0x before hexadecimal digits
// and writes 1.0 under # where std::format writes 1. So Format() converts floating-point
// values itself, through std::to_chars as std::format is specified to, and leaves the other
// arguments to fmt.
//
// Fields accepted, with std::format's meaning:
//   float, double, long double  fill-and-align, sign, #, 0, width, precision, a A e E f F g G
//   signed integers             fill-and-align, sign, #, 0, width, b B d o x X
//   unsigned integers           the same but sign
//   bool                        fill-and-align, width, s
//   char                        fill-and-align, width, c
//   strings                     fill-and-align, s
// A fill is one ASCII character. Any other field of these types fails to compile, since the
// format string's constructor is consteval, with an error that names the reason. Refused
// where fmt 9 and std::format part ways: a sign on an unsigned integer (fmt refuses it), 0
// with an alignment on an integer (fmt pads with zeros all the same), c on an integer (fmt
// keeps the low byte of a value a char cannot hold), a string's width or precision (fmt
// measures code points where std::format estimates the columns of grapheme clusters), and an
// enumeration without a formatter (fmt prints its value, std::format does not compile).
// Refused for want of a use: L, and a width or precision taken from an argument.
// Arguments of other types follow their own formatter.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace zenka::componentFramework {

namespace formatDetail {

enum class Kind { Float, Integer, Bool, Char, Text, Other };

template <typename T>
consteval Kind KindOf() {
    if constexpr (std::is_floating_point_v<T>) {
        return Kind::Float;
    } else if constexpr (std::is_same_v<T, bool>) {
        return Kind::Bool;
    } else if constexpr (std::is_same_v<T, char>) {
        return Kind::Char;
    } else if constexpr (std::is_integral_v<T>) {
        return Kind::Integer;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<std::decay_t<T>, char*> ||
                         std::is_same_v<std::decay_t<T>, const char*>) {
        return Kind::Text;
    } else {
        return Kind::Other;
    }
}

// One field's std-format-spec.
struct Spec {
    char fill = ' ';
    char align = 0;  // '<', '^', '>'; 0: the type's own (numbers to the right)
    char sign = 0;   // '+', '-', ' '; 0: as '-'
    bool alternate = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;  // -1: none given
    char type = 0;       // 0: none given
};

constexpr bool IsOneOf(const char* it, const char* end, std::string_view chars) {
    return it != end && chars.find(*it) != std::string_view::npos;
}

constexpr int ParseNumber(const char*& it, const char* end, fmt::format_parse_context& ctx) {
    int number = 0;
    for (; IsOneOf(it, end, "0123456789"); ++it) {
        if (number > (INT_MAX - 9) / 10) {
            ctx.on_error("Format: number is too big");
        }
        number = number * 10 + (*it - '0');
    }
    return number;
}

// Parses the field at ctx for an argument of type T and leaves ctx at its closing brace.
template <typename T>
constexpr Spec ParseSpec(fmt::format_parse_context& ctx) {
    constexpr Kind kind = KindOf<T>();
    Spec spec;
    auto it = ctx.begin();
    const auto end = ctx.end();
    if (it == end || *it == '}') {
        return spec;
    }
    if (static_cast<unsigned char>(*it) >= 0x80) {
        ctx.on_error("Format: a fill must be an ASCII character");
    }
    if (IsOneOf(it + 1, end, "<^>")) {
        if (*it == '{') {
            ctx.on_error("Format: { cannot be a fill");
        }
        spec.fill = *it;
        spec.align = it[1];
        it += 2;
    } else if (IsOneOf(it, end, "<^>")) {
        spec.align = *it++;
    }
    if (IsOneOf(it, end, "+- ")) {
        spec.sign = *it++;
    }
    if (IsOneOf(it, end, "#")) {
        spec.alternate = true;
        ++it;
    }
    if (IsOneOf(it, end, "0")) {
        spec.zeroPad = true;
        ++it;
    }
    if (IsOneOf(it, end, "123456789")) {
        spec.width = ParseNumber(it, end, ctx);
    }
    if (IsOneOf(it, end, ".")) {
        ++it;
        if (!IsOneOf(it, end, "0123456789{")) {
            ctx.on_error("Format: a precision needs digits");
        }
        spec.precision = ParseNumber(it, end, ctx);
    }
    if (IsOneOf(it, end, "{")) {
        ctx.on_error("Format: a width or precision from an argument is not supported");
    }
    if (IsOneOf(it, end, "L")) {
        ctx.on_error("Format: L (the locale's form) is not supported");
    }
    if (it != end && *it != '}') {
        spec.type = *it++;
    }
    if (it != end && *it != '}') {
        ctx.on_error("Format: invalid format specification");
    }

    const std::string_view types = kind == Kind::Float     ? "aAeEfFgG"
                                   : kind == Kind::Integer ? "bBdoxX"
                                   : kind == Kind::Char    ? "c"
                                                           : "s";
    if (spec.type != 0 && types.find(spec.type) == std::string_view::npos) {
        ctx.on_error("Format: this type is not supported for this argument");
    }
    const bool number = kind == Kind::Float || kind == Kind::Integer;
    if (!number && (spec.sign != 0 || spec.alternate || spec.zeroPad)) {
        ctx.on_error("Format: sign, # and 0 are for numbers only");
    }
    if constexpr (kind == Kind::Integer && std::is_unsigned_v<T>) {
        if (spec.sign != 0) {
            ctx.on_error("Format: a sign is not supported for unsigned integers");
        }
    }
    if (kind == Kind::Integer && spec.zeroPad && spec.align != 0) {
        ctx.on_error("Format: 0 with an alignment is not supported for integers");
    }
    if (kind != Kind::Float && spec.precision >= 0) {
        ctx.on_error("Format: a precision is for floating-point numbers only");
    }
    if (kind == Kind::Text && spec.width != 0) {
        ctx.on_error("Format: a width is not supported for strings");
    }
    ctx.advance_to(it);
    return spec;
}

// Stands for an argument of type T while the format string is checked.
template <typename T>
struct Checked {};

template <typename T>
using CheckedAs = std::conditional_t<KindOf<T>() == Kind::Other, T, Checked<T>>;

// Significant digits of a %g mantissa: from the first nonzero digit on; zero has one.
constexpr int SignificantDigits(std::string_view mantissa) {
    const auto first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) {
        return 1;
    }
    mantissa.remove_prefix(first);
    return static_cast<int>(mantissa.size()) -
           static_cast<int>(std::count(mantissa.begin(), mantissa.end(), '.'));
}

template <typename T>
std::to_chars_result ToChars(char* first, char* last, T value, const Spec& spec) {
    const int precision = spec.precision >= 0 ? spec.precision : 6;
    switch (spec.type) {
        case 'a':
        case 'A':
            return spec.precision >= 0
                       ? std::to_chars(first, last, value, std::chars_format::hex, precision)
                       : std::to_chars(first, last, value, std::chars_format::hex);
        case 'e':
        case 'E':
            return std::to_chars(first, last, value, std::chars_format::scientific, precision);
        case 'f':
        case 'F':
            return std::to_chars(first, last, value, std::chars_format::fixed, precision);
        case 'g':
        case 'G':
            return std::to_chars(first, last, value, std::chars_format::general, precision);
        default:
            return spec.precision >= 0
                       ? std::to_chars(first, last, value, std::chars_format::general, precision)
                       : std::to_chars(first, last, value);
    }
}

// Writes value as std::format does under spec: the text of std::to_chars, with the sign, the
// decimal point and zeros # asks for, and the padding.
template <typename T, typename Out>
Out WriteFloat(Out out, T value, const Spec& spec) {
    if (spec.width == 0 && spec.sign == 0 && !spec.alternate && spec.precision < 0 &&
        spec.type == 0) {
        // The form of the per-sample records: nothing around to_chars's shortest text.
        char text[64];
        return std::copy(text, std::to_chars(text, text + sizeof text, value).ptr, out);
    }
    // Room for the widest text: fixed notation of the largest value, or the precision's digits.
    const size_t room = static_cast<size_t>(std::max(spec.precision, 6)) +
                        std::numeric_limits<T>::max_exponent10 + 16;
    fmt::memory_buffer buffer;  // on the stack up to 500 characters
    buffer.resize(room);
    char* const first = buffer.data();
    char* const last = ToChars(first, first + room, value, spec).ptr;
    if (spec.type == 'A' || spec.type == 'E' || spec.type == 'F' || spec.type == 'G') {
        std::transform(first, last, first, [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        });
    }
    std::string_view digits(first, static_cast<size_t>(last - first));
    std::string_view sign = spec.sign == '+' ? "+" : spec.sign == ' ' ? " " : "";
    if (digits.front() == '-') {
        sign = "-";
        digits.remove_prefix(1);
    }

    const bool finite = std::isfinite(value);
    std::string_view mantissa = digits;
    std::string_view exponent;
    size_t point = 0;
    size_t zeros = 0;
    if (spec.alternate && finite) {
        const bool hex = spec.type == 'a' || spec.type == 'A';
        mantissa = digits.substr(0, digits.find_first_of(hex ? "pP" : "eE"));
        exponent = digits.substr(mantissa.size());
        point = mantissa.find('.') == std::string_view::npos ? 1 : 0;
        // %#g keeps the trailing zeros %g drops.
        const bool general =
            spec.type == 'g' || spec.type == 'G' || (spec.type == 0 && spec.precision >= 0);
        if (general) {
            const int wanted = spec.precision < 0 ? 6 : std::max(spec.precision, 1);
            zeros = static_cast<size_t>(std::max(wanted - SignificantDigits(mantissa), 0));
        }
    }

    const size_t length = sign.size() + digits.size() + point + zeros;
    const auto width = static_cast<size_t>(spec.width);
    size_t padding = width > length ? width - length : 0;
    size_t before = 0;
    if (spec.zeroPad && spec.align == 0 && finite) {
        out = std::copy(sign.begin(), sign.end(), out);
        out = std::fill_n(out, padding, '0');
        padding = 0;
    } else {
        before = spec.align == '<' ? 0 : spec.align == '^' ? padding / 2 : padding;
        out = std::fill_n(out, before, spec.fill);
        out = std::copy(sign.begin(), sign.end(), out);
    }
    out = std::copy(mantissa.begin(), mantissa.end(), out);
    out = std::fill_n(out, point, '.');
    out = std::fill_n(out, zeros, '0');
    out = std::copy(exponent.begin(), exponent.end(), out);
    return std::fill_n(out, padding - before, spec.fill);
}

template <typename T>
struct StdFloat {
    T value;
};

template <typename T>
decltype(auto) Wrap(const T& value) {
    static_assert(!std::is_enum_v<T> || fmt::has_formatter<T, fmt::format_context>::value,
                  "Format: an enumeration needs a formatter");
    if constexpr (std::is_floating_point_v<T>) {
        return StdFloat<T>{value};
    } else {
        return (value);
    }
}

template <typename T>
using Wrapped = decltype(Wrap(std::declval<const std::remove_cvref_t<T>&>()));

}  // namespace formatDetail

// A format string for arguments of types Args, checked when it is compiled: by the layer's
// rules, and by fmt's for the arguments fmt formats.
template <typename... Args>
class FormatString {
public:
    template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
    consteval FormatString(const Text& text) : m_text(text) {
        using formatDetail::CheckedAs;
        using formatDetail::Wrapped;
        static_cast<void>(fmt::format_string<CheckedAs<std::remove_cvref_t<Args>>...>(m_text));
        static_cast<void>(fmt::format_string<Wrapped<Args>...>(m_text));
    }

    std::string_view Text() const { return m_text; }

private:
    std::string_view m_text;
};

template <typename... Args>
std::string Format(FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
    return fmt::vformat(format.Text(), fmt::make_format_args(formatDetail::Wrap(args)...));
}

}  // namespace zenka::componentFramework

template <typename T>
struct fmt::formatter<zenka::componentFramework::formatDetail::Checked<T>> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        zenka::componentFramework::formatDetail::ParseSpec<T>(ctx);
        return ctx.begin();
    }
};

template <typename T>
struct fmt::formatter<zenka::componentFramework::formatDetail::StdFloat<T>> {
    zenka::componentFramework::formatDetail::Spec m_spec;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        m_spec = zenka::componentFramework::formatDetail::ParseSpec<T>(ctx);
        return ctx.begin();
    }

    template <typename FormatContext>
    auto format(zenka::componentFramework::formatDetail::StdFloat<T> number,
                FormatContext& ctx) const {
        return zenka::componentFramework::formatDetail::WriteFloat(ctx.out(), number.value, m_spec);
    }
};

#pragma once

// Text formatting with the output of C++20's std::format, on fmt 9.
//
// fmt 9 writes floating-point fields otherwise than std::format: it keeps fixed notation for
// the default form (100000 where std::format writes 1e+05), puts 0x before hexadecimal digits
// and writes 1.0 under # where std::format writes 1. So Format() converts floating-point
// values itself, through std::to_chars as std::format is specified to, and leaves the other
// arguments to fmt.
//
// A floating-point field takes fill-and-align, sign, #, 0, width, precision and the types
// a A e E f F g G, with std::format's meaning; a fill is one ASCII character. L and a width
// or precision taken from an argument are not supported: like any invalid field, they fail
// to compile, as fmt checks format strings when they are compiled.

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

// Parses the field of a floating-point argument at ctx and leaves ctx at its closing brace.
constexpr Spec ParseSpec(fmt::format_parse_context& ctx) {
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

    if (spec.type != 0 && std::string_view("aAeEfFgG").find(spec.type) == std::string_view::npos) {
        ctx.on_error("Format: this type is not supported for this argument");
    }
    ctx.advance_to(it);
    return spec;
}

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
    if constexpr (std::is_floating_point_v<T>) {
        return StdFloat<T>{value};
    } else {
        return (value);
    }
}

template <typename T>
using Wrapped = decltype(Wrap(std::declval<const std::remove_cvref_t<T>&>()));

}  // namespace formatDetail

template <typename... Args>
std::string Format(fmt::format_string<formatDetail::Wrapped<Args>...> format, Args&&... args) {
    return fmt::format(format, formatDetail::Wrap(args)...);
}

}  // namespace zenka::componentFramework

template <typename T>
struct fmt::formatter<zenka::componentFramework::formatDetail::StdFloat<T>> {
    zenka::componentFramework::formatDetail::Spec m_spec;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        m_spec = zenka::componentFramework::formatDetail::ParseSpec(ctx);
        return ctx.begin();
    }

    template <typename FormatContext>
    auto format(zenka::componentFramework::formatDetail::StdFloat<T> number,
                FormatContext& ctx) const {
        return zenka::componentFramework::formatDetail::WriteFloat(ctx.out(), number.value, m_spec);
    }
};

#pragma once

// Text formatting with the output of std::format, on fmt.
//
// fmt and std::format agree on every replacement field except the default form of a
// floating-point value: std::format writes the shortest text that reads back as the same
// value of its own type, in fixed or exponent notation, whichever is shorter (1e+05), while
// fmt 9 keeps fixed notation for a wider range (100000). Format() routes floating-point
// arguments through std::to_chars when their field has no specification.

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <type_traits>
#include <utility>

namespace zenka::componentFramework {

namespace formatDetail {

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
struct fmt::formatter<zenka::componentFramework::formatDetail::StdFloat<T>> : fmt::formatter<T> {
    // An empty specification selects std::format's default form.
    bool m_shortest = true;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        m_shortest = ctx.begin() == ctx.end() || *ctx.begin() == '}';
        return fmt::formatter<T>::parse(ctx);
    }

    template <typename FormatContext>
    auto format(zenka::componentFramework::formatDetail::StdFloat<T> number,
                FormatContext& ctx) const {
        if (!m_shortest) {
            return fmt::formatter<T>::format(number.value, ctx);
        }
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, number.value);
        return std::copy(text, result.ptr, ctx.out());
    }
};

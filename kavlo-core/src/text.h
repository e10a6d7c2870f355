#pragma once

// Text helpers of the hardware-fit library.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace olv::kavlo::text {

// Full Unicode lower-casing.
std::string lower(std::string_view text);
// Without Unicode white space at both ends.
std::string_view trim(std::string_view text);
bool contains(std::string_view text, std::string_view word);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);
// ASCII case-insensitive equality.
bool iequals(std::string_view a, std::string_view b);
// An unsigned decimal integer: digits only, a leading "+" allowed, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// A decimal float as the usual number syntax gives it (sign, fraction,
// exponent, "inf"/"nan" forms), nothing around it.
std::optional<double> parse_f64(std::string_view text);

}  // namespace olv::kavlo::text

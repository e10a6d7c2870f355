#pragma once

// Readers of one key of a host command's "args". Each gives none when args is
// not an object, the key is absent, or the value is not of a readable form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"

namespace olv::extensions::host {

// Any JSON number; or a string in decimal or exponent form, or a word for
// infinity or not-a-number (any case), with an optional sign.
std::optional<double> get_f64_arg(const json::Value& args, std::string_view key);

// A non-negative JSON integer below 256 (not 7.0); or a string of decimal
// digits, an optional leading "+", whose value is at most 255.
std::optional<std::uint8_t> get_u8_arg(const json::Value& args, std::string_view key);

// An array's string elements, trimmed, without the ones left empty (the list
// may be empty); none for anything but an array.
std::optional<std::vector<std::string>> get_string_array_arg(const json::Value& args, std::string_view key);

}  // namespace olv::extensions::host

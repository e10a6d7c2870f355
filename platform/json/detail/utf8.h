#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace olv::json::detail {

bool is_valid_utf8(std::string_view text) noexcept;
void append_utf8(std::string& out, std::uint32_t code_point);

// Decodes the code point at text[i] and advances i; an invalid sequence
// yields U+FFFD and advances one byte.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) noexcept;

}  // namespace olv::json::detail

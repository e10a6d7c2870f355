// Pieces of the text form in which log lines show dashboard messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olv_dashboard::text {

// A string in double quotes; quote, backslash, tab, carriage return, line
// feed and NUL as backslash escapes, other non-printable characters as
// \u{hex}, everything else (non-ASCII included) as it is.
void append_quoted(std::string& out, std::string_view s);

// Byte values in decimal: [1, 2, 3].
void append_byte_list(std::string& out, const std::vector<std::uint8_t>& bytes);

void append_number(std::string& out, std::uint64_t v);

inline void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

}  // namespace olv_dashboard::text

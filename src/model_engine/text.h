#pragma once

// Small text helpers over UTF-8 that the engine's readers share.

#include <cstddef>
#include <string>
#include <string_view>

namespace olv::model_engine {

// Without leading and trailing characters of Unicode's White_Space class.
std::string_view trim_unicode(std::string_view text);

// Number of Unicode scalar values (bytes that do not continue a sequence).
std::size_t char_count(std::string_view text);

// The first `count` characters.
std::string_view first_chars(std::string_view text, std::size_t count);

// Unicode lower case (locale-independent).
std::string to_lower_unicode(std::string_view text);

// The text in double quotes as debug log lines show it: quotes, backslashes
// and control characters escaped (\n, \r, \t, \0, \u{1b}).
std::string debug_quote(std::string_view text);

}  // namespace olv::model_engine

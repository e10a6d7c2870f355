#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olv::url {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, the way a browser
// decodes bytes (one replacement per maximal invalid subpart).
std::string sanitize_utf8(std::string_view bytes);

// None when the bytes are well-formed UTF-8; else where the first ill-formed
// sequence starts: "invalid utf-8 sequence of N bytes from index I", or
// "incomplete utf-8 byte sequence from index I" when the text ends inside it.
std::optional<std::string> utf8_error(std::string_view bytes);

bool is_ascii(std::string_view text);

// Bytes of the named character set (an iconv name such as "windows-1252" or
// "CP932") as UTF-8, each ill-formed or unmappable byte as U+FFFD; nullopt
// when the character set is unknown.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

// Without the characters of the Unicode White_Space property at both ends; an
// ill-formed sequence ends the trimming on its side.
std::string_view trim_white_space(std::string_view text);

}  // namespace olv::url

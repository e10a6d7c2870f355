#pragma once

#include <string>
#include <string_view>

namespace olv::url {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, the way a browser
// decodes bytes (one replacement per maximal invalid subpart).
std::string sanitize_utf8(std::string_view bytes);

bool is_ascii(std::string_view text);

// Without the characters of the Unicode White_Space property at both ends; an
// ill-formed sequence ends the trimming on its side.
std::string_view trim_white_space(std::string_view text);

}  // namespace olv::url

#pragma once

#include <string>
#include <string_view>

namespace olv::url {

// Replaces every ill-formed UTF-8 sequence with U+FFFD, the way a browser
// decodes bytes (one replacement per maximal invalid subpart).
std::string sanitize_utf8(std::string_view bytes);

bool is_ascii(std::string_view text);

}  // namespace olv::url

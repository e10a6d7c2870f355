#pragma once

// Response bodies as text: decoded by the character set the Content-Type
// declares (UTF-8 when it declares none or one we do not know), ill-formed
// sequences replaced by U+FFFD.

#include <string>
#include <string_view>

namespace olv::http {

// The "charset" parameter of a Content-Type value, lower-cased; "" when none.
std::string charset_of(std::string_view content_type);

std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace olv::http

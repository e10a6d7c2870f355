#pragma once

#include <string>
#include <string_view>

namespace olv::docstore {

// Full Unicode lower-casing (ICU, language-neutral rules: "İ" becomes "i" followed
// by U+0307, a final sigma becomes "ς"). Invalid UTF-8 sequences become U+FFFD.
// The same mapping backs the SQL function olv_lower(text) on every connection.
std::string to_lower(std::string_view utf8);

}  // namespace olv::docstore

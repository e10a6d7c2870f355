#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olv::url {

// Maps a domain (valid UTF-8) to its ASCII form by UTS #46 as URLs need it:
// non-transitional, bidi and joiner rules checked, STD3 rules, hyphen and DNS
// length checks off. Absent when the domain is not valid or maps to nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace olv::url

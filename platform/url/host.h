#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace olv::url {

// Parses the host text of a URL (UTF-8, possibly percent-encoded) and returns
// its serialisation: a lower-case ASCII domain, a dotted IPv4 address, a
// bracketed compressed IPv6 address, or for non-special schemes (is_opaque)
// a percent-encoded opaque host.
std::expected<std::string, ErrorCode> parse_host(std::string_view input, bool is_opaque);

}  // namespace olv::url

#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace olv::dashboard_server::utils {

// Resolves `path` against the base URL as a relative reference, then `suffix`
// ("?token=..." or "#reset_code=...") against the result; the error is the
// URL parser's text.
std::expected<std::string, std::string> mail_link(std::string_view base_url, std::string_view path,
                                                  std::string_view suffix);

}  // namespace olv::dashboard_server::utils

/*
 * Builds a link in three parsing steps, each resolved against the result before it, and stops at
 * the first that fails.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mail_link.h"

#include "platform/url/url.h"

namespace olv::dashboard_server::utils {

std::expected<std::string, std::string> mail_link(std::string_view base_url, std::string_view path,
                                                  std::string_view suffix) {
  auto base = url::parse(base_url);
  if (!base) return std::unexpected(std::string(base.error().message()));
  // Relative resolution replaces whatever follows the last slash: "login" against "/app/" gives
  // "/app/login", against "/app" it gives "/login".
  auto joined = url::parse(path, *base);
  if (!joined) return std::unexpected(std::string(joined.error().message()));
  auto full = url::parse(suffix, *joined);
  if (!full) return std::unexpected(std::string(full.error().message()));
  return full->href();
}

}  // namespace olv::dashboard_server::utils

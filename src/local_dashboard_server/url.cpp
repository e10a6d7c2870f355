/*
 * Holds one process-wide address behind a mutex: the first valid port fills it, later calls are
 * refused, and readers receive a copy. Resolving compares the full text with the alias and looks
 * the address up only on a match.
 */
#include "src/local_dashboard_server/url.h"

#include <mutex>

namespace olv::local_dashboard_server {
namespace {

// Built on first use, so it is ready even for a caller that runs during static initialization.
std::mutex& cell_mutex() {
  static std::mutex m;
  return m;
}

std::optional<url::Url>& cell() {
  static std::optional<url::Url> value;
  return value;
}

}  // namespace

bool set_local_dashboard_url(std::uint16_t port) {
  auto parsed = url::parse("http://127.0.0.1:" + std::to_string(port));
  std::lock_guard lock(cell_mutex());
  if (cell() || !parsed) return false;
  cell() = std::move(*parsed);
  return true;
}

std::optional<url::Url> local_dashboard_url() {
  std::lock_guard lock(cell_mutex());
  return cell();
}

std::expected<url::Url, std::string> resolve_local_dashboard_url(const url::Url& address) {
  if (address.href() != kLocalDashboardAlias) return address;
  auto live = local_dashboard_url();
  if (!live) return std::unexpected(std::string("local dashboard not initialized"));
  return *live;
}

}  // namespace olv::local_dashboard_server

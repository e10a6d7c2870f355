// The local dashboard's live address and the alias that names it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace olv::local_dashboard_server {

inline constexpr std::string_view kLocalDashboardAlias = "local-dashboard://default";

// LOCAL_DASHBOARD_URL: "http://127.0.0.1:" + the port of the local
// dashboard's listener; set once when the listener is bound, never changed.
// False when it was set before (the first address stays).
bool set_local_dashboard_url(std::uint16_t port);
std::optional<url::Url> local_dashboard_url();

// The live address for the exact alias text, "local dashboard not
// initialized" while it is unknown; every other address unchanged.
std::expected<url::Url, std::string> resolve_local_dashboard_url(const url::Url& address);

}  // namespace olv::local_dashboard_server

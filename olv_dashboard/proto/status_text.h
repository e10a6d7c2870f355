// How a failed dashboard call is shown as text.
#pragma once

#include <string>
#include <string_view>

#include "olv_dashboard/proto/status.h"

namespace olv_dashboard {

// The fixed description of a status code ("Internal error" for Internal).
std::string_view code_description(StatusCode code);

// "code: '<description>'", then ", message: " and the message quoted when it is
// not empty (quoted as failures show strings: json::debug_quoted), then
// ", source: " and `source` when one is given. Metadata and details are not shown.
std::string status_text(const Status& status, std::string_view source = {});

}  // namespace olv_dashboard

// How a failed dashboard call is shown as text.
#pragma once

#include <string>
#include <string_view>

#include "olv_dashboard/proto/status.h"

namespace olv_dashboard {

// The fixed description of a status code ("Internal error" for Internal).
std::string_view code_description(StatusCode code);

// "code: '<description>'", then ", message: " and the message quoted when it is
// not empty, then ", source: " and `source` when one is given. Inside the
// quotes '"' and '\' get a backslash, tab, CR, LF and NUL read \t \r \n \0, and
// characters that do not print read \u{hex}. Metadata and details are not shown.
std::string status_text(const Status& status, std::string_view source = {});

}  // namespace olv_dashboard

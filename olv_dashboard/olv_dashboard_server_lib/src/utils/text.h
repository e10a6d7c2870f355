#pragma once

#include "platform/url/utf8.h"

namespace olv::dashboard_server::utils {

// Without the characters of the Unicode White_Space property at both ends.
using url::trim_white_space;

}  // namespace olv::dashboard_server::utils

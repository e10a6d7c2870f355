#pragma once

#include <string_view>

namespace olv::dashboard_server::utils {

// Without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace olv::dashboard_server::utils

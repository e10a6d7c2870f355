#pragma once

#include <string>
#include <string_view>

namespace olv::dashboard_server::utils {

// Surrounding Unicode white space removed, then A-Z lower-cased (nothing else).
std::string normalize_email(std::string_view email);

}  // namespace olv::dashboard_server::utils

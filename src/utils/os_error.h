#pragma once

#include <string>
#include <system_error>

namespace olv::utils {

// An operating-system failure as the interface shows it: the system's message
// and the error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

}  // namespace olv::utils

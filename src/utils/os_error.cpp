/*
 * Gives system and generic codes as strerror text plus number, and a code of another category as
 * its own plain message.
 */
#include "src/utils/os_error.h"

#include <cstring>

namespace olv::utils {

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace olv::utils

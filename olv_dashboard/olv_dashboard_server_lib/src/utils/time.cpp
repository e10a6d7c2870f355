/*
 * Reads the system clock, so successive values may decrease when it is set back.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

#include <chrono>

namespace olv::dashboard_server::utils {

std::uint64_t get_unix_time() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Tested before the cast, which would turn -1 into 18446744073709551615.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace olv::dashboard_server::utils

#include "olv-objects/src/time.h"

#include <chrono>

namespace olv::objects {

std::uint64_t get_unix_time() {
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace olv::objects

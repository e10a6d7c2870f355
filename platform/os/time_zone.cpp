/*
 * Sets TZ only when it is unset and the zone file is readable.
 */
#include "platform/os/time_zone.h"

#include <unistd.h>

#include <cstdlib>

namespace olv::os {

void pin_local_time_zone() {
  constexpr const char* kLocalTime = "/etc/localtime";
  // An empty TZ counts as set.
  if (std::getenv("TZ") != nullptr || ::access(kLocalTime, R_OK) != 0) return;
  ::setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace olv::os

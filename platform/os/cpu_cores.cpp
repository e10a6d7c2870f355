/*
 * Counts the processors in the affinity mask, else asks the standard library.
 */
#include "platform/os/cpu_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace olv::os {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  // hardware_concurrency() returns 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace olv::os

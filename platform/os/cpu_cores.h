// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace olv::os {

// The processors of this process's affinity (as a container or a service
// manager sets it), else the machine's; at least 1.
std::size_t usable_cores();

}  // namespace olv::os

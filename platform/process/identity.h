#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace olv::process {

// When the process started (clock ticks since boot): together with its id
// it tells a process apart from a later one that reuses the id. None when
// no such process runs.
std::optional<std::uint64_t> start_time(pid_t pid);

}  // namespace olv::process

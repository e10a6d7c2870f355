#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace olv::process {

// When the process started (clock ticks since boot): together with its id
// it tells a process apart from a later one that reuses the id. None when
// no such process runs.
std::optional<std::uint64_t> start_time(pid_t pid);

// The process's main thread has ended (it shows as a zombie) while other
// threads of it may still be on their way out: a killed process looks so
// for some milliseconds before its parent can reap it, and serves nothing
// meanwhile. False when no such process is known.
bool main_thread_ended(pid_t pid);

}  // namespace olv::process

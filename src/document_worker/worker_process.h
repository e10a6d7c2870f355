#pragma once

// Starting and ending one worker process: this program again, with the
// worker flag and its limits, one socket as its standard input and output,
// its standard error shared, no other descriptor.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

#include "platform/process/run.h"

namespace olv::document_worker {

struct WorkerProcess {
  pid_t pid = -1;
  int fd = -1;  // our end of the socket, non-blocking
};

// The errno of a failed start.
std::expected<WorkerProcess, int> start_worker_process(std::uint64_t address_space, std::uint64_t processor_seconds);

// Kills the worker unless it has ended, collects it and closes the socket.
process::ExitStatus end_worker_process(WorkerProcess& worker);

}  // namespace olv::document_worker

#pragma once

#include <expected>

#include "platform/os/unique_fd.h"

namespace olv::os {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose two ends are close-on-exec, so that no child inherits them
// unless it is handed one on purpose. The error is the errno.
std::expected<Pipe, int> make_pipe();

}  // namespace olv::os

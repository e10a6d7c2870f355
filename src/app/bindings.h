#pragma once

#include <memory>

#include "src/command_bindings/table.h"

namespace olv::command_bindings {

// The command table of this build: every signature, with the bodies of every
// command family whose module is built. Assembled once per process. It lives
// with the application because it links every family's module.
std::shared_ptr<const Table> builder();

}  // namespace olv::command_bindings

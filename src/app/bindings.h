#pragma once

#include <memory>

#include "src/command_bindings/table.h"

namespace olv::app {

// The command table of this build: every signature, with the bodies of every
// command family whose module is built. Assembled once per process.
std::shared_ptr<const command_bindings::Table> build_command_table();

}  // namespace olv::app

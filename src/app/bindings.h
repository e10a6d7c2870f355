#pragma once

#include <expected>
#include <memory>
#include <string>

#include "src/command_bindings/table.h"

namespace olv::command_bindings {

// The command table with the bodies of every command family, assembled once
// per process. Fails when a command, or a host command that extensions reach,
// is left without a body: start-up ends there. It lives with the application
// because it links every family's module.
std::expected<std::shared_ptr<const Table>, std::string> builder();

}  // namespace olv::command_bindings

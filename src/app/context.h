#pragma once

#include <expected>
#include <string>

#include "platform/shell/app.h"

namespace olv::app {

// The application context the window shell keeps for the life of the
// process: identity, the main window's access list, the embedded interface
// and the updater's settings. Everything in it is fixed at build time.
std::expected<shell::Context, std::string> generated_context();

}  // namespace olv::app

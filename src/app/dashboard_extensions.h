#pragma once

// The extension registry as the dashboard synchronisation sees it: it
// installs and removes the extensions a dashboard distributes.

#include <memory>

#include "src/state/slots.h"

namespace olv::app {

std::shared_ptr<dashboard_commands::DashboardExtensions> registry_dashboard_extensions(
    state::ExtensionManagerSlot manager);

}  // namespace olv::app

#pragma once

// Binds the extension registry to the dashboard synchronisation, which
// installs and removes the extensions a dashboard distributes.

#include "src/state/slots.h"

namespace olv::app {

void bind_dashboard_extensions(state::ExtensionManagerSlot manager);

}  // namespace olv::app

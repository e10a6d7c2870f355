#pragma once

#include "src/state/slots.h"

namespace olv::app {

// The five slots with their start values: app database, vector store and
// dashboard client empty; the model engine and the extension registry in
// their default state.
state::AppState make_app_state();

}  // namespace olv::app

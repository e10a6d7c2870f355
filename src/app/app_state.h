#pragma once

#include "src/state/slots.h"
#include "src/vector_db/document_services.h"

namespace olv::app {

// A new application's state: the five slots with their start values (app
// database, vector store and dashboard client empty; the model engine and the
// extension registry in their default state), the document services given
// (the defaults in the members left empty), no download sessions, the
// dashboard synchronisation bound to that registry, and nothing picked for
// any extension.
state::AppState make_app_state(vector_db::DocumentServices documents = {});

}  // namespace olv::app

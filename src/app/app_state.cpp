/*
 * Builds the state that both the windowed application and the headless core start from. Nothing is
 * opened here: the database, vector store and dashboard client slots begin empty, to be filled
 * later through the same slots.
 */
#include "src/app/app_state.h"

#include "src/app/dashboard_extensions.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/dashboard_extension_sync.h"
#include "src/download_manager/downloads.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "src/extensions/extension_manager.h"
#include "src/model_engine/model_engine.h"
#include "src/vector_db/vector_db.h"

namespace olv::app {

state::AppState make_app_state(vector_db::DocumentServices documents) {
  state::AppState s;
  s.app_db = state::make_optional_slot<docstore::Session>();
  s.model_engine = std::make_shared<model_engine::ModelEngine>();
  s.vector_db = state::make_optional_slot<vector_db::VectorDB>();
  s.dashboard_client = state::make_optional_slot<dashboard_client::DashboardClientHolder>();
  // Must exist before the dashboard synchronisation is made below, which keeps this pointer;
  // replacing the manager afterwards would leave the two working on different registries.
  s.extension_manager = std::make_shared<runtime::RwLock<extensions::ExtensionManager>>();
  // The registry that start-up fills is the one the dashboard
  // synchronisation installs into.
  s.dashboard_extensions = registry_dashboard_extensions(s.extension_manager);
  s.picked_files = std::make_shared<extensions::host::PickedFiles>();
  s.document_services =
      std::make_shared<const vector_db::DocumentServices>(vector_db::with_defaults(std::move(documents)));
  s.downloads = std::make_shared<download_manager::Downloads>();
  return s;
}

}  // namespace olv::app

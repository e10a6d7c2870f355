#pragma once

// The state of one application: the five shared slots, the services its
// documents are read with, and what else its commands keep between calls
// (what the last chat answered, the download sessions, the registry the
// dashboard synchronisation installs into, the files picked for extensions),
// created once at start-up and handed to every command and to the setup step.
// Nothing of it is process-wide, so two applications can share a process (a
// test's headless cores). No slot is replaced while the application runs; the
// optional ones are filled later.
//
// The slots name their types only: a file that reaches into one includes
// that module's header (src/vector_db/vector_db.h and so on), so a command
// compiles against the state it uses and nothing more.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/rw_lock.h"
#include "src/state/app_db.h"
#include "src/state/background_work.h"
#include "src/state/event_relays.h"

namespace olv::vector_db {
class VectorDB;
struct DocumentServices;
}
namespace olv::download_manager {
struct Downloads;
}
namespace olv::dashboard_client {
class DashboardClientHolder;
}
namespace olv::model_engine {
class ModelEngine;
}
namespace olv::extensions {
struct ExtensionManager;
}
namespace olv::extensions::host {
class PickedFiles;
}
namespace olv::dashboard_commands {
class DashboardExtensions;
}

namespace olv::state {

using VectorDbSlot = OptionalSlot<vector_db::VectorDB>;
using DashboardClientSlot = OptionalSlot<dashboard_client::DashboardClientHolder>;
// The engine locks inside, so the slot is only shared.
using ModelEngineSlot = std::shared_ptr<model_engine::ModelEngine>;
// Not optional: the registry exists from the start, empty.
using ExtensionManagerSlot = std::shared_ptr<runtime::RwLock<extensions::ExtensionManager>>;

// What the chat command answered last, for the document tools when they run
// without a chat request (the extension host runs them so): the key of the
// thread (without the table name), never cleared, and the vector-store slot
// it answered with.
struct LastChat {
  runtime::RwLock<std::optional<std::string>> thread_key;
  runtime::RwLock<std::optional<VectorDbSlot>> vector_db;
};
using LastChatSlot = std::shared_ptr<LastChat>;

struct AppState {
  AppDbSlot app_db;
  VectorDbSlot vector_db;
  DashboardClientSlot dashboard_client;
  ModelEngineSlot model_engine;
  ExtensionManagerSlot extension_manager;
  LastChatSlot last_chat = std::make_shared<LastChat>();
  // The converters and the page OCR of document ingestion and the page
  // tools; none: the defaults (vector_db::services_or_defaults).
  std::shared_ptr<const vector_db::DocumentServices> document_services;
  // The download sessions the interface watches and their running files.
  std::shared_ptr<download_manager::Downloads> downloads;
  // The extension registry as the dashboard synchronisation sees it; none:
  // nothing counts as installed and every installation fails.
  std::shared_ptr<dashboard_commands::DashboardExtensions> dashboard_extensions;
  // The files the user picked for each extension; none: nothing was picked.
  std::shared_ptr<extensions::host::PickedFiles> picked_files;
  // The loops that forward a service's changes as events.
  std::shared_ptr<EventRelays> event_relays = std::make_shared<EventRelays>();
  // What commands left running after their answers (page-reading passes).
  std::shared_ptr<BackgroundWork> background_work = std::make_shared<BackgroundWork>();
};

}  // namespace olv::state

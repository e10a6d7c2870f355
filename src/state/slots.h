#pragma once

// The five shared state slots, created once at start-up and handed to every
// command and to the setup step, and what the last chat answered. No slot is
// replaced while the process runs; the optional ones are filled later.
//
// The slots name their types only: a file that reaches into one includes
// that module's header (src/vector_db/vector_db.h and so on), so a command
// compiles against the state it uses and nothing more.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/rw_lock.h"
#include "src/state/app_db.h"

namespace olv::vector_db {
class VectorDB;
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
};

}  // namespace olv::state

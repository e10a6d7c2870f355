#pragma once

// The start-up services that the setup step runs, each supplied by the module
// that owns it, and the document services the application state is made
// with; services.cpp fills in every one. A service left empty (a test that
// does not exercise it) has its step skipped.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/runtime/cancellation.h"
#include "src/state/host.h"
#include "src/state/slots.h"
#include "src/vector_db/document_services.h"

namespace olv::app {

struct StartupServices {
  // The converters and the page OCR that document ingestion and the page
  // tools use, for the application state; empty, the defaults.
  std::function<vector_db::DocumentServices()> document_services;

  // Registers the makers of the model's built-in tools in the engine's set,
  // bound to the app database and vector-store slots and the document
  // services.
  std::function<void(model_engine::ModelEngine& engine, state::AppDbSlot app_db, state::VectorDbSlot vector_db,
                     std::shared_ptr<const vector_db::DocumentServices> documents)>
      register_builtin_tools;

  // Starts the launch installation report in the background.
  std::function<std::expected<void, std::string>(state::Host& host)> report_installation;

  // Removes a store folder that an older storage engine left; true when it
  // removed one.
  std::function<std::expected<bool, std::string>(const std::filesystem::path& folder)> reset_legacy_store;

  // Opens the app database in `store_db`, runs its schema and fills the app
  // database slot, then the vector-store slot. Runs to completion on the
  // calling thread (setup runs it as a task); a failure is logged and leaves
  // both slots empty.
  std::function<void(const std::filesystem::path& store_db, const std::filesystem::path& vector_model_folder,
                     state::AppDbSlot app_db, state::VectorDbSlot vector_db)>
      open_app_database;

  // Starts the extension web server on the extensions folder, discovers the
  // installed extensions and stores root, server address and extensions in
  // the registry.
  std::function<std::expected<void, std::string>(const std::filesystem::path& extensions_root,
                                                 state::ExtensionManagerSlot extension_manager)>
      start_extensions;

  // Starts the local artifact file server on the folder and sets the local
  // artifact root and base URL.
  std::function<std::expected<void, std::string>(const std::filesystem::path& artifacts_folder)>
      start_local_artifacts;

  // Starts the local dashboard server task on its database folder and returns
  // at once. When the task ends with an error, `failed` is called with its
  // text (from any thread) -- also, and above all, when it ends before it has
  // published its address.
  std::function<void(const std::filesystem::path& store_folder, std::function<void(std::string)> failed)>
      start_local_dashboard;

  // Waits until the local dashboard answers, then seeds it. Must return once
  // `stop` is cancelled (the server task has failed); its result then no
  // longer counts.
  std::function<std::expected<void, std::string>(const runtime::CancellationToken& stop)>
      wait_and_seed_local_dashboard;
};

// Every module's start-up service.
StartupServices startup_services();

}  // namespace olv::app

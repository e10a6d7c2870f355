#pragma once

// The one-time start-up routine: folders, the main window, the start-up
// services, and the database task.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/spawn.h"
#include "src/app/services.h"
#include "src/state/host.h"
#include "src/state/slots.h"

namespace olv::app {

struct SetupFailure {
  std::string text;
  // A stop ends start-up with the text alone; any other failure is reported
  // as "Failed to setup app: " and the text. Both end the process with 101.
  bool stop = false;
};

struct SetupEnv {
  std::shared_ptr<state::Host> host;
  // The three slots the setup step is handed.
  state::ExtensionManagerSlot extension_manager;
  state::AppDbSlot app_db;
  state::VectorDbSlot vector_db;
  StartupServices services;
  // Builds the window "main"; empty without a display.
  std::function<std::expected<void, std::string>()> build_main_window;
  // Gets the built-in tools; none, none are registered.
  state::ModelEngineSlot model_engine;
  // The document services the built-in tools are registered with.
  std::shared_ptr<const vector_db::DocumentServices> document_services;
};

struct SetupOutcome {
  // The database task; setup itself never waits for it.
  runtime::JoinHandle<void> database_task;
};

std::expected<SetupOutcome, SetupFailure> run_setup(const SetupEnv& env);

}  // namespace olv::app

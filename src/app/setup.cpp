#include "src/app/setup.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/log/log.h"
#include "platform/process/limits.h"
#include "platform/runtime/cancellation.h"

namespace olv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app::setup";

// Folders are made with their parents; whether that worked shows up later.
void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

SetupFailure error(std::string text) { return {std::move(text), false}; }
SetupFailure stop(std::string text) { return {std::move(text), true}; }

// The local dashboard task's failure, handed from its thread to the wait.
struct DashboardFailure {
  runtime::CancellationSource cancel;
  std::mutex mutex;
  std::optional<std::string> text;
};

}  // namespace

std::expected<SetupOutcome, SetupFailure> run_setup(const SetupEnv& env) {
  const StartupServices& svc = env.services;
  state::Host& host = *env.host;

  // Before any server or child: the common desktop soft limit of 1,024 open
  // files is soon used up by a local process holding connections open.
  const std::uint64_t files = process::raise_descriptor_limit();
  log::debug(kTarget, "open file limit {}", files);

  // The model's built-in tools read the slots they are registered with.
  if (svc.register_builtin_tools && env.model_engine) {
    svc.register_builtin_tools(*env.model_engine, env.app_db, env.vector_db, env.document_services);
  }

  // The launch report sends in the background; it never stops start-up.
  if (svc.report_installation) {
    if (auto r = svc.report_installation(host); !r)
      log::debug(kTarget, "installation version report setup failed: {}", r.error());
  }

  // The extensions folder.
  auto data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected(error("app_data_dir not available: " + data_dir.error()));
  const fs::path extensions_root = *data_dir / "extensions";
  create_folder(extensions_root);

  // The main window.
  if (env.build_main_window) {
    if (auto w = env.build_main_window(); !w) return std::unexpected(stop("Window build must not crash!"));
  }

  // The backend folders.
  data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected(stop("Needs a persistent directory for caching!"));
  const fs::path backend = *data_dir / "backend";
  const fs::path vector_models = *data_dir / "cache" / "vector_db";
  create_folder(backend);

  // Data of an older storage engine would keep the database from opening.
  if (svc.reset_legacy_store) {
    if (auto r = svc.reset_legacy_store(backend / "store_db"); !r) return std::unexpected(error(r.error()));
  }

  // Extension server and registry.
  if (svc.start_extensions) {
    if (auto r = svc.start_extensions(extensions_root, env.extension_manager); !r)
      return std::unexpected(error(r.error()));
  }

  // The database opens in the background; commands wait for it or find
  // the slot empty.
  SetupOutcome outcome;
  if (svc.open_app_database) {
    outcome.database_task = runtime::spawn_joinable(
        [open = svc.open_app_database, store = backend / "store_db", vector_models, app_db = env.app_db,
         vector_db = env.vector_db] { open(store, vector_models, app_db, vector_db); });
  }

  // The local dashboard's store.
  if (svc.reset_legacy_store) {
    if (auto r = svc.reset_legacy_store(backend / "store_db_local_dashboard"); !r)
      return std::unexpected(error(r.error()));
  }

  // Local artifact storage and its file server.
  data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected(stop("Needs a persistent directory for local artifacts!"));
  const fs::path artifacts = *data_dir / "dashboard_artifacts";
  create_folder(artifacts);
  if (svc.start_local_artifacts) {
    if (auto r = svc.start_local_artifacts(artifacts); !r) return std::unexpected(error(r.error()));
  }

  // The local dashboard: start-up waits until it answers and is
  // seeded. A server task that fails first ends the wait with its own error,
  // so start-up never waits for an address that will not come.
  if (svc.start_local_dashboard && svc.wait_and_seed_local_dashboard) {
    auto failure = std::make_shared<DashboardFailure>();
    svc.start_local_dashboard(backend / "store_db_local_dashboard", [failure](std::string text) {
      {
        std::lock_guard lock(failure->mutex);
        if (!failure->text) failure->text = std::move(text);
      }
      failure->cancel.cancel();
    });
    auto seeded = svc.wait_and_seed_local_dashboard(failure->cancel.token());
    std::optional<std::string> task_error;
    {
      std::lock_guard lock(failure->mutex);
      task_error = failure->text;
    }
    if (task_error) return std::unexpected(stop(*task_error));
    if (!seeded) return std::unexpected(stop(seeded.error()));
  }

  return outcome;
}

}  // namespace olv::app

/*
 * Starts the dashboard server once per process on the shared runtime and passes a failure on to
 * those who asked for the start. start_local_dashboard_task notes the data folder and the callback
 * under one mutex, and its first call spawns the task that gets the signing key and runs
 * start_local_dashboard_server. That sequence installs the configuration, opens the database,
 * activates the account and publishes the address before it serves. A failure is stored, so that a
 * later caller gets its text at once; a server that started is kept in the shared state.
 */
#include "src/local_dashboard_server/start.h"

#include <string.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "platform/log/log.h"
#include "platform/runtime/spawn.h"
#include "src/local_dashboard_server/dashboard_server.h"
#include "src/local_dashboard_server/secrets.h"
#include "src/local_dashboard_server/url.h"

namespace olv::local_dashboard_server {

namespace fs = std::filesystem;
namespace ds = dashboard_server;

namespace {

constexpr std::string_view kLog = "lumvel_lib::local_dashboard_server";

}  // namespace

// Selects just the rows that are still unactivated, so nothing is written when the account is
// already active or does not exist.
std::expected<void, std::string> activate_local_account() {
  auto db = ds::database::database();
  if (!db) return std::unexpected(db.error().message);
  auto users = (*db)->store().select<ds::objects::User>(
      {docstore::Filter::eq("username", std::string(kLocalUsername)) && docstore::Filter::eq("is_activated", false),
       {},
       {}});
  if (!users) return std::unexpected("Failed to query the local account: " + users.error().message);
  for (auto user : *users) {
    user.is_activated = true;
    if (auto updated = (*db)->store().update(user); !updated) {
      return std::unexpected("Failed to activate the local account: " + updated.error().message);
    }
  }
  return {};
}

std::expected<std::unique_ptr<olv_dashboard::transport::Server>, std::string> start_local_dashboard_server(
    const fs::path& store_folder, const crypto::AeadKey& jwt_key) {
  auto config = ds::objects::ServerConfig::default_config();
  // The configuration gets its own copy of the key, so the caller can wipe its buffer once this
  // function returns.
  config.jwt_key.assign(jwt_key.begin(), jwt_key.end());
  if (auto templates = config.init_templates(); !templates) return std::unexpected(templates.error().message);
  if (auto installed = ds::objects::load_global(std::move(config)); !installed) {
    return std::unexpected(installed.error());
  }
  // The call takes the folder above the store: for DIR/store_db_local_dashboard it is given DIR.
  if (auto opened = ds::database::init_local_dashboard_db(store_folder.parent_path()); !opened) {
    return std::unexpected(opened.error().message);
  }
  if (auto activated = activate_local_account(); !activated) return std::unexpected(activated.error());

  auto listener = olv_dashboard::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return std::unexpected(listener.error());
  // Port 0 lets the system choose a free port, which is known only after the bind, so publishing
  // has to follow it. The call yields false when an address is already set.
  if (!set_local_dashboard_url(listener->port())) return std::unexpected(std::string("local dashboard url set error"));
  log::debug(kLog, "starting local dashboard server at {}", local_dashboard_url()->href());
  return start_server_from_listener(std::move(*listener));
}

namespace {

// The one local dashboard of this process. A second start (a test that opens
// another headless core, say) shares it: its cells take one value each.
struct ProcessDashboard {
  std::mutex mutex;
  std::optional<fs::path> data_dir;
  std::optional<std::string> failure;
  std::vector<std::function<void(std::string)>> on_failure;
  std::vector<std::unique_ptr<olv_dashboard::transport::Server>> serving;
};

ProcessDashboard& process_dashboard() {
  // Never deleted, so no destructor runs at process exit while the task or another thread may
  // still use the state.
  static auto* state = new ProcessDashboard();
  return *state;
}

void report_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::vector<std::function<void(std::string)>> callbacks;
  {
    auto& state = process_dashboard();
    std::lock_guard lock(state.mutex);
    state.failure = text;
    // The callbacks are taken out under the lock and run after it is released. One that calls back
    // into this code, for example local_dashboard_data_dir, would otherwise block on the mutex its
    // own thread holds.
    callbacks.swap(state.on_failure);
  }
  for (auto& callback : callbacks) {
    if (callback) callback(text);
  }
}

}  // namespace

void start_local_dashboard_task(fs::path store_folder, fs::path data_dir, std::function<void(std::string)> failed) {
  auto& state = process_dashboard();
  {
    std::unique_lock lock(state.mutex);
    const bool started = state.data_dir.has_value();
    // Copied, not moved, because the task below still needs the path.
    if (!started) state.data_dir = data_dir;
    if (state.failure) {
      // Copied before unlocking; the callback then runs without the lock, on the caller's thread.
      const std::string text = *state.failure;
      lock.unlock();
      if (failed) failed(text);
      return;
    }
    // Queued before the task is spawned, so a failure right at its beginning still reaches the
    // callback. An empty function may be queued; report_failure skips it.
    state.on_failure.push_back(std::move(failed));
    if (started) return;
  }
  const bool spawned = runtime::spawn([store_folder = std::move(store_folder), data_dir = std::move(data_dir)] {
    auto key = local_dashboard_jwt_key(data_dir);
    if (!key) return report_failure(key.error());
    auto server = start_local_dashboard_server(store_folder, *key);
    explicit_bzero(key->data(), key->size());
    if (!server) return report_failure(server.error());
    // Serves for the life of the process; nothing stops it.
    auto& state = process_dashboard();
    std::lock_guard lock(state.mutex);
    state.serving.push_back(std::move(*server));
    // The start can no longer fail, so the waiting callbacks are dropped along with whatever they
    // captured.
    state.on_failure.clear();
  });
  // The task will not run, so the failure is reported from here, before this function returns.
  if (!spawned) report_failure("failed to spawn the local dashboard task");
}

std::optional<fs::path> local_dashboard_data_dir() {
  auto& state = process_dashboard();
  std::lock_guard lock(state.mutex);
  return state.data_dir;
}

}  // namespace olv::local_dashboard_server

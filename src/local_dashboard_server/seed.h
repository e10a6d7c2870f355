// Start-up waits for the local dashboard and seeds it: the local account, a
// workspace named "Workspace" and its active local artifact endpoint. The
// seeding talks to the server only through the dashboard service, like any
// client, and writes only what is missing.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "olv_dashboard/olv_dashboard_client/src/dashboard_client.h"
#include "olv_dashboard/proto/status.h"
#include "platform/os/unique_fd.h"
#include "platform/runtime/cancellation.h"

namespace olv::local_dashboard_server {

inline constexpr std::string_view kLocalFullName = "Local User";
inline constexpr std::string_view kLocalEmail = "user@localhost";
inline constexpr std::string_view kDefaultWorkspaceName = "Workspace";
// In the data folder, beside the local dashboard's key files.
inline constexpr std::string_view kSeedLockFile = "local_dashboard_seed.lock";

struct WaitSettings {
  std::chrono::milliseconds poll = std::chrono::milliseconds(100);
  // A server that neither publishes its address nor fails within this time
  // ends start-up.
  std::chrono::milliseconds publish_limit = std::chrono::seconds(120);
  int attempts = 600;
  std::chrono::milliseconds attempt_limit = std::chrono::seconds(10);
  std::chrono::milliseconds pause = std::chrono::milliseconds(100);
  // How long a start waits for another start on the same data folder to
  // finish seeding.
  std::chrono::milliseconds seed_lock_limit = std::chrono::seconds(120);
};

// Waits until the address is published, then until a connection to it
// succeeds. Returns early with an error once `stop` is cancelled.
std::expected<void, std::string> wait_local_dashboard_available(const runtime::CancellationToken& stop,
                                                                const WaitSettings& settings = {});

// Logs in as the local account; when that fails, registers it and logs in
// again. Yields the access token.
std::expected<std::string, olv_dashboard::Status> login_or_register_local_user(
    olv_dashboard::DashboardClient& client, const std::string& password);

// The id of the account's workspace named exactly "Workspace" (the first
// listed); else of the first so named in other letter case, since the server
// would refuse to create it again; else of a new one.
std::expected<std::string, olv_dashboard::Status> ensure_default_workspace(olv_dashboard::DashboardClient& client,
                                                                           const std::string& token);

// Makes the workspace's oldest "local" endpoint its active one, creating
// "Local storage" (key prefix "artifacts") when it has none.
std::expected<void, olv_dashboard::Status> ensure_local_artifact_endpoint(olv_dashboard::DashboardClient& client,
                                                                         const std::string& token,
                                                                         const std::string& workspace_id);

// Connects a client of its own to the published address and seeds.
std::expected<void, std::string> seed_local_dashboard(const std::string& password);

// The seeding lock of `data_dir`, waited for up to `seed_lock_limit` while
// another start on the same folder holds it; held until the value goes.
std::expected<os::UniqueFd, std::string> hold_seeding(const std::filesystem::path& data_dir,
                                                      const runtime::CancellationToken& stop,
                                                      const WaitSettings& settings = {});

// Both, in order, with their debug lines, the seeding under the data
// folder's seeding lock; the password is read from (or made in) `data_dir`.
std::expected<void, std::string> wait_and_seed_local_dashboard(const std::filesystem::path& data_dir,
                                                               const runtime::CancellationToken& stop,
                                                               const WaitSettings& settings = {});

}  // namespace olv::local_dashboard_server

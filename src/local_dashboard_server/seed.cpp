/*
 * Waits until the dashboard has published its address and takes connections, then sees to its
 * account, workspace and artifact endpoint through client calls. wait_and_seed_local_dashboard
 * sets the order: wait, take the data folder's lock, get the password, seed. Within the seeding,
 * the login yields the token that the later calls carry, and the workspace step yields the id that
 * the endpoint step works on. Each step looks at what is there before it writes, so a repeated
 * start finds the earlier results and goes on. Service failures travel as Status values and become
 * text in seed_local_dashboard.
 */
#include "src/local_dashboard_server/seed.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/proto/status_text.h"
#include "platform/log/log.h"
#include "platform/os/file_lock.h"
#include "platform/runtime/timer.h"
#include "src/local_dashboard_server/secrets.h"
#include "src/local_dashboard_server/start.h"
#include "src/local_dashboard_server/url.h"

namespace olv::local_dashboard_server {

namespace pb = olv_dashboard;
using olv_dashboard::DashboardClient;
using olv_dashboard::Status;

namespace {

constexpr std::string_view kStartLog = "lumvel_lib";
constexpr std::string_view kSeedLog = "lumvel_lib::local_dashboard_server";
constexpr std::string_view kStopped = "the local dashboard server failed to start";

// Folds just A to Z, so the result does not depend on the locale and other bytes must match
// exactly. Texts of different length are unequal: "WORKSPACE" matches "Workspace", "workspace "
// with its trailing space does not.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Names the account by username alone and leaves the email unset.
pb::LoginObj login_request(const std::string& password) {
  pb::LoginObj request;
  request.username = std::string(kLocalUsername);
  request.password = password;
  return request;
}

}  // namespace

std::expected<void, std::string> wait_local_dashboard_available(const runtime::CancellationToken& stop,
                                                                const WaitSettings& settings) {
  // This deadline bounds the wait for the address only; the connection phase below is bounded by
  // its number of attempts. The steady clock keeps a change of the system time from stretching or
  // cutting the wait.
  const auto publish_deadline = std::chrono::steady_clock::now() + settings.publish_limit;
  while (!local_dashboard_url()) {
    // Tested before the deadline, so a start that was cancelled is reported as failed even when
    // the time has run out as well.
    if (stop.is_cancelled()) return std::unexpected(std::string(kStopped));
    if (std::chrono::steady_clock::now() >= publish_deadline) {
      return std::unexpected(std::string("Local dashboard server did not start within timeout"));
    }
    runtime::sleep_for(settings.poll, stop);
  }
  // With the default settings, connections refused at once make this last about 600 x 100 ms = 60
  // s; if each attempt used its full 10 s, it would be 600 x 10.1 s, or 6060 s.
  for (int attempt = 0; attempt < settings.attempts; ++attempt) {
    if (stop.is_cancelled()) return std::unexpected(std::string(kStopped));
    // The loop above ends without returning only once the address is there, and a published
    // address stays, so it can be dereferenced here.
    const std::string address = local_dashboard_url()->href();
    auto client = DashboardClient::connect_within(address, settings.attempt_limit);
    // The outer value is empty when the attempt ran out of time; the inner one holds the client or
    // the connection error. Both failures just use up an attempt. The client is dropped here, as
    // seeding opens its own.
    if (client && *client) return {};
    runtime::sleep_for(settings.pause, stop);
  }
  return std::unexpected(std::string("Local dashboard server did not become available within timeout"));
}

// Any failed login leads to the registration, whatever its reason, so on a later start with the
// right password one call is enough. When both fail, the caller sees the registration's error and
// not the first login's.
std::expected<std::string, Status> login_or_register_local_user(DashboardClient& client,
                                                                const std::string& password) {
  if (auto login = client.login(login_request(password))) return std::move(login->message.token);
  pb::RegisterUserObj account;
  account.username = std::string(kLocalUsername);
  account.password = password;
  account.full_name = std::string(kLocalFullName);
  account.email = std::string(kLocalEmail);
  if (auto registered = client.register_user(std::move(account)); !registered) {
    // Another process on this data folder may have registered the account
    // between our login and our registration: its login then works.
    if (registered.error().message == "username_exists") {
      // If this login fails too, the registration's refusal is what goes back: an account that
      // holds another password yields "username_exists", not the password error.
      if (auto login = client.login(login_request(password))) return std::move(login->message.token);
    }
    return std::unexpected(std::move(registered.error()));
  }
  // The registration's reply is used only as a sign of success; the token has to come from a
  // login.
  auto login = client.login(login_request(password));
  if (!login) return std::unexpected(std::move(login.error()));
  return std::move(login->message.token);
}

std::expected<std::string, Status> ensure_default_workspace(DashboardClient& client, const std::string& token) {
  // Attaches the token to the request's metadata. A token with a byte that metadata cannot carry
  // fails here, before anything is sent.
  auto request = pb::authorized(pb::GetAvailableResourcesObj{}, token);
  if (!request) return std::unexpected(std::move(request.error()));
  auto resources = client.get_available_resources(std::move(*request));
  if (!resources) return std::unexpected(std::move(resources.error()));
  // Refers into the reply, so `resources` has to outlive the searches; the id is copied out on
  // return.
  const auto& workspaces = resources->message.workspaces;
  // The whole list is searched for the exact name before letter case is ignored. With "workspace"
  // listed first and "Workspace" second, the second one is taken.
  auto exact = std::ranges::find_if(workspaces, [](const pb::Workspace& w) { return w.name == kDefaultWorkspaceName; });
  if (exact != workspaces.end()) return exact->id;
  // Renamed in letter case only: the server refuses a second one of that
  // name, so it is the workspace to keep using.
  auto other_case = std::ranges::find_if(
      workspaces, [](const pb::Workspace& w) { return equals_ignoring_ascii_case(w.name, kDefaultWorkspaceName); });
  if (other_case != workspaces.end()) return other_case->id;

  auto add = pb::authorized(pb::AddWorkspaceObj{std::string(kDefaultWorkspaceName)}, token);
  if (!add) return std::unexpected(std::move(add.error()));
  auto added = client.add_workspace(std::move(*add));
  if (!added) return std::unexpected(std::move(added.error()));
  log::debug(kSeedLog, "add workspace (seed) reply = {}", pb::to_text(added->message));
  // The id goes on as the server gave it, even when it is empty.
  return std::move(added->message.created_id);
}

std::expected<void, Status> ensure_local_artifact_endpoint(DashboardClient& client, const std::string& token,
                                                           const std::string& workspace_id) {
  auto list = pb::authorized(pb::ListArtifactEndpointsObj{workspace_id}, token);
  if (!list) return std::unexpected(std::move(list.error()));
  auto listed = client.list_artifact_endpoints(std::move(*list));
  if (!listed) return std::unexpected(std::move(listed.error()));
  const auto& endpoints = listed->message.endpoints;
  // Oldest first: only the oldest local endpoint counts.
  auto local = std::ranges::find_if(endpoints, [](const pb::ArtifactEndpointObject& e) { return e.provider == "local"; });
  // The provider must be exactly "local"; "Local" or " local" does not count. If the first match
  // is inactive while a later local one is active, the first is still made active.
  if (local != endpoints.end()) {
    // Nothing to write: a start that finds things in place costs the list call alone.
    if (local->is_active) return {};
    auto activate = pb::authorized(pb::SetActiveArtifactEndpointObj{workspace_id, local->id}, token);
    if (!activate) return std::unexpected(std::move(activate.error()));
    if (auto set = client.set_active_artifact_endpoint(std::move(*activate)); !set) {
      return std::unexpected(std::move(set.error()));
    }
    return {};
  }
  pb::CreateArtifactEndpointObj endpoint;
  endpoint.workspace_id = workspace_id;
  endpoint.name = "Local storage";
  endpoint.key_prefix = "artifacts";
  // Creates and activates in one call, so no separate activation follows. This also applies when
  // an endpoint of another provider is the active one.
  endpoint.set_active = true;
  endpoint.provider = "local";
  auto create = pb::authorized(std::move(endpoint), token);
  if (!create) return std::unexpected(std::move(create.error()));
  if (auto created = client.create_artifact_endpoint(std::move(*create)); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return {};
}

std::expected<void, std::string> seed_local_dashboard(const std::string& password) {
  auto address = local_dashboard_url();
  // Does not wait for the address: callers have to run wait_local_dashboard_available first.
  if (!address) return std::unexpected(std::string("local dashboard not initialized"));
  // Connected within a day stands for "no limit": the wait has just reached it.
  auto connected = DashboardClient::connect_within(address->href(), std::chrono::hours(24));
  if (!connected) return std::unexpected(std::string("Error while connecting to dashboard: timed out"));
  if (!*connected) {
    return std::unexpected("Error while connecting to dashboard: " + connected->error().message);
  }
  // Refers into `connected`, which therefore has to live until the last call below.
  DashboardClient& client = **connected;
  auto token = login_or_register_local_user(client, password);
  if (!token) return std::unexpected(pb::status_text(token.error()));
  auto workspace = ensure_default_workspace(client, *token);
  if (!workspace) return std::unexpected(pb::status_text(workspace.error()));
  auto endpoint = ensure_local_artifact_endpoint(client, *token, *workspace);
  if (!endpoint) return std::unexpected(pb::status_text(endpoint.error()));
  return {};
}

// Tries the lock without blocking and sleeps between tries, so that cancellation and the limit are
// noticed while another start holds it. The first try comes before both checks: a free lock is
// obtained even with a limit of zero.
std::expected<os::UniqueFd, std::string> hold_seeding(const std::filesystem::path& data_dir,
                                                      const runtime::CancellationToken& stop,
                                                      const WaitSettings& settings) {
  const std::filesystem::path path = data_dir / kSeedLockFile;
  const auto deadline = std::chrono::steady_clock::now() + settings.seed_lock_limit;
  while (true) {
    auto held = os::try_lock_file(path);
    if (held) return std::move(*held);
    // Waiting helps only when someone else holds the lock. Any other error ends the call at once
    // with the system's text for its code.
    if (!held.error().held()) {
      return std::unexpected("Cannot lock " + path.string() + ": " + std::strerror(held.error().code));
    }
    if (stop.is_cancelled()) return std::unexpected(std::string(kStopped));
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("Another start on this data folder is still seeding the local dashboard (" +
                             path.string() + " stays locked)");
    }
    runtime::sleep_for(settings.poll, stop);
  }
}

std::expected<void, std::string> wait_and_seed_local_dashboard(const std::filesystem::path& data_dir,
                                                               const runtime::CancellationToken& stop,
                                                               const WaitSettings& settings) {
  log::debug(kStartLog, "Waiting for local dashboard...");
  if (auto available = wait_local_dashboard_available(stop, settings); !available) return available;
  // Two starts on one data folder share its dashboard database: one seeds
  // at a time, and the later one finds what the earlier one made.
  auto held = hold_seeding(data_dir, stop, settings);
  // `held` stays in scope to the end of the function, so the lock covers the password step and the
  // whole seeding, and is released on every return.
  if (!held) return std::unexpected(held.error());
  log::debug(kStartLog, "Local dashboard available, seeding (if needed)");
  // Has to come after the lock, because the call may create the password in the folder.
  auto password = local_dashboard_password(data_dir);
  if (!password) return std::unexpected(password.error());
  auto seeded = seed_local_dashboard(*password);
  // Runs whether the seeding succeeded or not, which is why its result is kept in a variable
  // first. A plain memset on a string about to be destroyed could be optimized away;
  // explicit_bzero is not.
  explicit_bzero(password->data(), password->size());
  return seeded;
}

}  // namespace olv::local_dashboard_server

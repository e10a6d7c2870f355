#include "olv_dashboard/proto/status_text.h"
#include "platform/docstore/session.h"
#include "platform/json/format.h"
#include "platform/log/log.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/sync_and_save.h"
#include "src/db/app_db.h"
#include "src/high_level_objects/convert.h"
#include "src/secrets_manager/bundle_key.h"

namespace olv::dashboard_commands {

namespace {

json::Ordered status_object(std::string_view status, std::string message) {
  return answer_object({{"status", std::string(status)}, {"message", std::move(message)}});
}

// The dashboard cannot be reached: the row of the last synchronisation.
// Without one, the answer says why the dashboard failed (its first 200
// characters: a peer's text may be any size).
Answer offline_answer(CommandContext& ctx, const std::string& address, const crypto::AeadKey& key,
                      const olv_dashboard::Status& cause) {
  auto session = db::wait_for_store_db(ctx.state.app_db);
  if (!session) return std::unexpected(session.error());
  auto stored = find_synced_state(*session, address, key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored)
    return std::unexpected(status_object("cant_find_state", "No offline state found, and online state can't be synced: " +
                                                                json::clip_argument(olv_dashboard::status_text(cause))));
  return json::raw_text(to_text(**stored));
}

}  // namespace

// Fetches the snapshot and the dashboard's name under the slot's lock, then
// converts the snapshot, synchronises extensions and stores the row with the
// lock released: payload downloads must not hold up every other dashboard
// command.
Answer get_and_sync_dashboard(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.no_client_key = "get_client_not_defined"};
  auto key = secrets_manager::bundle_key(*ctx.host);
  std::string address;
  olv_dashboard::GetAvailableResourcesReply resources;
  std::string name;
  {
    auto slot = ctx.state.dashboard_client->write();
    if (!slot->has_value()) return std::unexpected(no_client_answer(kFrame));
    address = (*slot)->address().href();
    if (!key) return std::unexpected(status_object("error", "Failed to load the installation key: " + key.error()));

    olv_dashboard::transport::Request<olv_dashboard::GetAvailableResourcesObj> request{{}, {}, {}};
    if (auto token = args.get<std::optional<std::string>>("token")) {
      if (auto added = olv_dashboard::add_authorization(request, *token); !added)
        return std::unexpected(status_object("unauthorized", added.error().message));
    }
    auto& client = (*slot)->client();
    auto fetched = client.call<op_index("GetAvailableResources")>(std::move(request));
    if (!fetched) {
      if (fetched.error().code == olv_dashboard::StatusCode::Unauthenticated)
        return std::unexpected(status_object("unauthorized", fetched.error().message));
      return offline_answer(ctx, address, *key, fetched.error());
    }
    auto info = client.call<op_index("GetInfo")>(
        olv_dashboard::transport::Request<olv_dashboard::GetInfoObj>{{}, {}, {}});
    if (!info)
      return std::unexpected(status_object(
          "error", "Failed to get info: " + json::clip_argument(olv_dashboard::status_text(info.error()))));
    if (!info->message.info)
      return std::unexpected(status_object("error", "Failed to get info: the reply carried no dashboard information"));
    resources = std::move(fetched->message);
    name = std::move(info->message.info->name);
  }
  // One model the desktop cannot read costs only itself, not the snapshot.
  std::vector<std::string> skipped;
  auto snapshot = high_level_objects::to_high_level(resources, &skipped);
  for (const auto& why : skipped)
    log::warn("dashboard_commands::sync", "skipping a dashboard record: {}", json::clip_argument(why));
  if (!snapshot)
    return std::unexpected(status_object("error", "Failed to convert dashboard resources: " + snapshot.error()));

  auto synced = sync_dashboard_extensions_and_save_state(ctx.state.app_db, ctx.state.dashboard_extensions.get(), *key,
                                                         address, std::move(name), std::move(*snapshot));
  if (!synced) return std::unexpected(synced.error());
  // Written straight as text: a large snapshot's tree would cost far more.
  return json::raw_text(to_text(*synced));
}

}  // namespace olv::dashboard_commands

#include "src/dashboard_commands/sync_and_save.h"

#include <mutex>
#include <utility>

#include "platform/docstore/record_id.h"
#include "platform/docstore/session.h"
#include "platform/docstore/table.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/db/app_db.h"

namespace olv::dashboard_commands {

namespace {

json::Ordered error_object(std::string message) {
  return answer_object({{"status", "error"}, {"message", std::move(message)}});
}

// One synchronisation at a time in the whole process moves extensions in and
// writes its row: two at once would install the same extension twice and race
// on the row.
std::mutex& sync_mutex() {
  static std::mutex m;
  return m;
}

// What a replacement keeps of the stored row: its name and the extensions it
// installed. Only those two fields are read, not the whole snapshot.
struct Previous {
  std::string dashboard_name{kNoDashboardName};
  std::vector<AutoInstalledDashboardExtension> auto_installed_dashboard_extensions;

  static constexpr json::Form kJsonForm{.name = "DashboardSyncedState", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("dashboard_name", r.dashboard_name);
    f("auto_installed_dashboard_extensions", r.auto_installed_dashboard_extensions);
  }
};

json::Status read_json(json::Node n, Previous& out) { return json::read_fields(n, out); }

std::expected<std::optional<Previous>, json::Ordered> find_previous(const docstore::Session& session,
                                                                   const std::string& address) {
  docstore::Query query;
  query.where = docstore::Filter::eq("dashboardUrl", address);
  query.limit = 1;
  query.fields = {"dashboardName", "autoInstalledDashboardExtensions"};
  auto rows = session.table(kSyncedStateTable).select(query);
  if (!rows) return std::unexpected(error_object("Database error: " + rows.error().message));
  if (rows->empty()) return std::optional<Previous>();
  json::Ordered& row = rows->front();
  row.erase("id");
  auto previous = json::read<Previous>(row);
  if (!previous) return std::unexpected(error_object("Failed to read DashboardSyncedState: " + previous.error().message()));
  return std::optional<Previous>(std::move(*previous));
}

}  // namespace

std::expected<std::optional<DashboardSyncedState>, json::Ordered> find_synced_state(const docstore::Session& session,
                                                                                     const std::string& address,
                                                                                     const crypto::AeadKey& key) {
  docstore::Query query;
  query.where = docstore::Filter::eq("dashboardUrl", address);
  query.limit = 1;
  // The stored text read straight into the record: the row is large, and a
  // document tree of it would cost several times the reading.
  std::optional<std::pair<std::string, std::string>> row;  // key, text
  auto read = session.table(kSyncedStateTable).select_text(query, [&](std::string_view k, std::string_view text) {
    row.emplace(std::string(k), std::string(text));
    return false;
  });
  if (!read) return std::unexpected(error_object("Database error: " + read.error().message));
  if (!row) return std::optional<DashboardSyncedState>();
  auto doc = json::parse_document(row->second);
  if (!doc) return std::unexpected(error_object("Failed to read DashboardSyncedState: " + doc.error().message()));
  auto state = from_stored(doc->root(), key);
  if (!state) return std::unexpected(error_object("Failed to read DashboardSyncedState: " + state.error()));
  state->id = docstore::RecordId{std::string(kSyncedStateTable), std::move(row->first)}.to_string();
  return std::optional<DashboardSyncedState>(std::move(*state));
}

std::expected<DashboardSyncedState, json::Ordered> sync_dashboard_extensions_and_save_state(
    const state::AppDbSlot& app_db, DashboardExtensions* extensions, const crypto::AeadKey& key,
    const std::string& address, std::optional<std::string> name,
    high_level_objects::GetAvailableResourcesReplyHighLevel snapshot) {
  auto session = db::wait_for_store_db(app_db);
  if (!session) return std::unexpected(session.error());
  static const std::vector<AutoInstalledDashboardExtension> kNone;
  auto previous_of = [](const std::optional<Previous>& stored) -> const std::vector<AutoInstalledDashboardExtension>& {
    return stored ? stored->auto_installed_dashboard_extensions : kNone;
  };
  // Payloads are fetched before the lock: a slow or endless host then holds
  // up this synchronisation only, never the others.
  auto before = find_previous(*session, address);
  if (!before) return std::unexpected(before.error());
  auto prepared = prepare_dashboard_extension_installs(extensions, snapshot, previous_of(*before));

  std::lock_guard one_at_a_time(sync_mutex());
  auto stored = find_previous(*session, address);
  if (!stored) return std::unexpected(stored.error());
  auto installed =
      sync_dashboard_extensions_from_resources(extensions, snapshot, previous_of(*stored), std::move(prepared));

  DashboardSyncedState next;
  next.dashboard_url = address;
  next.dashboard_name = name ? *name : (*stored ? (*stored)->dashboard_name : std::string(kNoDashboardName));
  next.state = std::move(snapshot);
  next.auto_installed_dashboard_extensions = std::move(installed);

  auto tx = session->begin();
  if (!tx) return std::unexpected(error_object("Failed to start dashboard sync transaction: " + tx.error().message));
  const docstore::Table table = tx->table(kSyncedStateTable);
  std::optional<json::Ordered> failed;
  if (auto cleared = table.remove_where(docstore::Filter::eq("dashboardUrl", address)); !cleared) {
    failed = error_object("Failed to clear DashboardSyncedState: " + cleared.error().message);
  } else if (auto created = table.create_text(to_stored(next, key)); !created) {
    failed = error_object("Failed to save DashboardSyncedState: " + created.error().message);
  }
  if (failed) {
    if (auto cancelled = tx->cancel(); !cancelled)
      return std::unexpected(error_object("Failed to cancel dashboard sync transaction after error (" +
                                          json::dump(*failed) + "): " + cancelled.error().message));
    return std::unexpected(*failed);
  }
  if (auto committed = tx->commit(); !committed)
    return std::unexpected(error_object("Failed to commit dashboard sync transaction: " + committed.error().message));
  return next;
}

}  // namespace olv::dashboard_commands

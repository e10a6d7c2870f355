// GetFeedbackEntries: a workspace's feedback, newest first, with the
// author's user name.
#include <map>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

namespace {

// A listed row: the stored entry, read under this name so that a row that
// does not decode names it; the author's user name is looked up afterwards.
struct FeedbackEntryWithUser {
  static constexpr std::string_view kTypeName = "FeedbackEntryWithUser";
  static constexpr std::string_view kTable = "feedback_entry";

  std::optional<RecordId> id;
  std::string user_id;
  std::string workspace_id;
  std::optional<std::string> group_id;
  std::string feedback_content;
  std::uint64_t timestamp = 0;
  std::optional<std::string> username;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("user_id", r.user_id);
    f("workspace_id", r.workspace_id);
    f("group_id", r.group_id);
    f("feedback_content", r.feedback_content);
    f("timestamp", r.timestamp);
    f("username", r.username);
  }
};

// The user record an entry's "user:<key in literal form>" text names.
std::optional<RecordId> author_id(const std::string& text) {
  // Text that does not parse, or names a table other than user, yields nothing; the caller then
  // falls back to another name rather than failing the listing.
  auto id = RecordId::parse(text);
  if (!id || id->table != "user") return std::nullopt;
  std::string& key = id->key;
  // Strips the backtick quoting so that the key compares equal to the stored record's plain key.
  // The size test keeps a lone backtick from counting as both opening and closing quote.
  if (key.size() >= 2 && key.front() == '`' && key.back() == '`') {
    std::string plain;
    for (std::size_t i = 1; i + 1 < key.size(); ++i) {
      // A backslash is dropped and the character after it taken as it stands: the quoted key
      // `a\`b` becomes a`b. The bound i + 2 keeps the step from landing on the closing backtick,
      // so a backslash directly before it is copied as a plain character.
      if (key[i] == '\\' && i + 2 < key.size()) ++i;
      plain += key[i];
    }
    key = std::move(plain);
  }
  return id;
}

}  // namespace

StatusOr<pb::GetFeedbackEntriesReply> get_feedback_entries(const RecordId& caller,
                                                           const pb::GetFeedbackEntriesObj& request) {
  if (auto allowed = permissions::require_permission(utils::record_id("workspace", request.workspace_id), caller,
                                                     "view_feedback");
      !allowed) {
    return std::unexpected(allowed.error());
  }
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const auto store = (*db)->store();
  database::Query query{database::text_is("workspace_id", request.workspace_id), {database::descending("timestamp")}, {}};
  if (request.since_timestamp) {
    // The comparison is strict: with since_timestamp 100, an entry stamped 100 is left out and one
    // stamped 101 is listed. A client can therefore pass the newest time it already holds without
    // getting that entry again.
    query.where = query.where && docstore::Filter::gt("timestamp", *request.since_timestamp);
  }
  if (request.limit) query.limit = *request.limit;
  auto rows = store.select<FeedbackEntryWithUser>(query);
  if (!rows) return read_failure("Failed to query feedback entries: ", "Failed to take feedback entries: ", rows.error());

  // Keyed by the raw user_id text, so each distinct author is parsed and queried once however many
  // entries they wrote. An empty value marks text that names no user record.
  std::map<std::string, std::optional<RecordId>> authors;
  std::vector<RecordId> ids;
  for (const auto& row : *rows) {
    auto [it, fresh] = authors.emplace(row.user_id, std::nullopt);
    if (!fresh) continue;
    it->second = author_id(row.user_id);
    if (it->second) ids.push_back(*it->second);
  }
  std::map<std::string, std::string> names;  // "user:key" -> user name
  // With no usable author ids the user query is skipped and names stays empty, so the rows go
  // straight to the fallback names.
  if (!ids.empty()) {
    auto users = store.select<objects::User>({database::id_in(ids), {}, {}});
    if (!users) return read_failure("Failed to query feedback entries: ", "Failed to take feedback entries: ", users.error());
    for (const auto& user : *users) {
      if (user.id) names.emplace(user.id->to_string(), user.username);
    }
  }

  pb::GetFeedbackEntriesReply reply;
  for (auto& row : *rows) {
    pb::FeedbackEntry entry;
    entry.id = row.id ? utils::record_key_literal(*row.id) : std::string();
    // The lookup has to come before row.user_id is moved into the reply below, because the map is
    // keyed by that text.
    const auto& author = authors[row.user_id];
    const auto name = author ? names.find(author->to_string()) : names.end();
    // The current user record wins; if none was found, the username stored with the row is used,
    // then "Unknown". A deleted author therefore doesn't remove the entry from the list.
    entry.username = name != names.end() ? name->second : (row.username ? *row.username : "Unknown");
    entry.user_id = std::move(row.user_id);
    entry.timestamp = row.timestamp;
    entry.group_id = std::move(row.group_id);
    entry.feedback_content = std::move(row.feedback_content);
    reply.entries.push_back(std::move(entry));
  }
  return reply;
}

}  // namespace olv::dashboard_server::routes

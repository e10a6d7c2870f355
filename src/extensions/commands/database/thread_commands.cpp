// The eight thread commands of extensions, on the same thread records and
// list entries as the interface's own thread commands.
#include "src/extensions/commands/database/thread_commands.h"

#include <cstdio>
#include <initializer_list>

#include "platform/json/write.h"
#include "platform/url/utf8.h"
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/chat/stored_thread.h"
#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/install_request.h"
#include "src/logstore/logstore.h"

namespace olv::extensions::host {

namespace {

namespace store = commands::thread_store;
using db::chat::StoredThread;

constexpr std::string_view kNoDatabase = "database not initialized";
// Written by ensure_extension_thread_context_defaults and read by get_thread_list, which leaves
// out a thread whose context holds true here.
constexpr std::string_view kHiddenKey = "hiddenFromMainThreadList";

// camelCase first; snake_case only when the first holds no string.
std::optional<std::string> text_arg(const json::Value& args, std::string_view camel, std::string_view snake) {
  if (auto v = get_str_arg(args, camel)) return v;
  return get_str_arg(args, snake);
}

// As text_arg, with an empty text counting as absent.
std::optional<std::string> optional_text(const json::Value& args, std::string_view camel, std::string_view snake) {
  auto v = text_arg(args, camel, snake);
  // The emptiness check runs after the spelling is chosen: {"workspaceId": "", "workspace_id":
  // "w1"} gives no workspace at all, not "w1".
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The first of the keys that is present, whatever its value; null when none is.
json::Value json_arg(const json::Value& args, std::initializer_list<std::string_view> keys) {
  if (!args.is_object()) return nullptr;
  for (std::string_view key : keys) {
    // An explicit null ends the search too: with {"attachment": null, "attachedDataset": {"id":
    // 1}} the answer is null. Callers can't tell that from a missing key.
    if (auto it = args.find(key); it != args.end()) return *it;
  }
  return nullptr;
}

docstore::RecordId workspace_record(const std::string& key) { return {"workspace", key}; }
docstore::RecordId thread_record(const std::string& key) { return {std::string(store::kThreadTable), key}; }

// Numbers compare within their kind: non-negative integers, negative
// integers, floating-point.
int number_kind(const json::Value& v) {
  // The unsigned test comes before the signed read, so a value above the int64 range is not taken
  // for a negative one. A signed 5 and an unsigned 5 both give 0, while 5.0 gives 2.
  if (v.is_number_float()) return 2;
  if (v.is_number_unsigned()) return 0;
  return v.get<std::int64_t>() < 0 ? 1 : 0;
}

// Deep equality for matching contexts. Number kinds must agree, so 1 and 1.0 differ; arrays
// compare in order; objects ignore key order. It calls itself for nested values so that the number
// rule holds at every depth.
bool same_json(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    if (number_kind(a) != number_kind(b)) return false;
    switch (number_kind(a)) {
      case 0:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case 1:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
      default:
        return a.get<double>() == b.get<double>();
    }
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Standard output shows a fingerprint in place of the user's text.
std::string fingerprint(std::string_view text) {
  return "\"" + logstore::LOGSTORE()->anonymize_content(text) + "\"";
}
// Absent text prints None and present text prints Some("..."), so an empty string and a missing
// argument look different in the printed line.
std::string debug_text(const std::optional<std::string>& text, bool user_content) {
  if (!text) return "None";
  return "Some(" + (user_content ? fingerprint(*text) : json::dump(json::Value(*text))) + ")";
}
std::string debug_id(const std::optional<docstore::RecordId>& id) {
  return id ? "Some(" + json::dump(json::Value(id->to_string())) + ")" : std::string("None");
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Cancels after a failed step; the step's message unless the cancel fails too.
HostAnswer cancel_with(docstore::Transaction& tx, std::string_view command, std::string message) {
  // Failures between begin and commit return through here, so the transaction is cancelled before
  // the error is answered. When the cancel fails as well, both messages are joined.
  if (auto cancelled = tx.cancel(); !cancelled) {
    return host_fail(std::string(command) + " transaction cancel failed after error (" + message +
                     "): " + cancelled.error().message);
  }
  return host_fail(std::move(message));
}

// Creates the thread with its list entry and answers it flat.
HostAnswer create_thread(const docstore::Session& session, StoredThread thread, std::string_view command) {
  const std::string failed = std::string(command) + " failed: ";
  const std::string missing = std::string(command) + " did not return a thread";
  auto created = store::create_and_read_back(session, std::move(thread),
                                             {.create_error = failed, .select_error = failed, .missing = missing});
  if (!created) return host_fail(std::move(created.error()));
  json::Value out(std::move(*created));
  out["threadId"] = out["id"].is_string() ? out["id"] : json::Value("");
  return out;
}

HostAnswer new_thread(const HostRequest& r) {
  const auto workspace = optional_text(r.args, "workspaceId", "workspace_id");
  const auto parent = optional_text(r.args, "parentThreadId", "parent_thread_id");
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));
  StoredThread thread;
  if (workspace) thread.workspace_id = workspace_record(*workspace);
  if (parent) thread.parent_thread_id = thread_record(*parent);
  return create_thread(**db, std::move(thread), "new_thread");
}

HostAnswer create_extension_thread(const HostRequest& r) {
  const auto workspace = optional_text(r.args, "workspaceId", "workspace_id");
  auto title = get_str_arg(r.args, "title");
  // The context is checked before the database is touched, so a bad one creates nothing. An absent
  // context arrives as null and is refused, since null is not an object. What gets stored is the
  // normalized copy.
  auto context = normalize_extension_thread_context(json_arg(r.args, {"extensionContext", "extension_context"}));
  if (!context) return host_fail(std::move(context.error()));
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));
  StoredThread thread;
  if (title && !title->empty()) thread.title = std::move(*title);
  if (workspace) thread.workspace_id = workspace_record(*workspace);
  thread.extension_context = std::move(*context);
  return create_thread(**db, std::move(thread), "create_extension_thread");
}

HostAnswer get_full_thread_object(const HostRequest& r) {
  const auto key = text_arg(r.args, "threadId", "thread_id");
  if (!key) return host_fail("threadId is required");
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));
  auto thread = store::load_thread((*db)->table(store::kThreadTable), thread_record(*key));
  if (!thread) return host_fail("get_full_thread_object failed: " + thread.error());
  if (!*thread) return json::Value(nullptr);
  return serialize_thread_with_flat_id(**thread);
}

// The list entries carry the six fields the list shows; every other field
// keeps a new thread's value.
HostAnswer get_thread_list(const HostRequest& r) {
  const auto search = optional_text(r.args, "searchQuery", "search_query");
  const auto workspace = optional_text(r.args, "workspaceId", "workspace_id");
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));

  // This text is only printed. The rows come from the list snapshot and the conditions in the loop
  // below, so a change to the filtering has to be made there.
  std::string query = "SELECT id, title, timestampCreated, timestampUpdated, parentThreadId, extensionContext FROM thread";
  if (search) query += " WHERE title ~ $search_query";
  if (workspace) query += std::string(search ? " AND" : " WHERE") + " workspaceId = $workspace_id";
  query += " ORDER BY timestampCreated DESC";
  print_line("[extension_get_thread_list] search_query=" + debug_text(search, true) +
             " workspace_id=" + debug_text(workspace, false) + " query=" + query);

  auto snapshot = store::list_snapshot(**db);
  if (!snapshot) {
    return host_fail((snapshot.error().entry_unreadable ? "get_thread_list decode failed: "
                                                        : "get_thread_list query failed: ") +
                     snapshot.error().message);
  }
  const std::optional<docstore::RecordId> wanted = workspace ? std::optional(workspace_record(*workspace)) : std::nullopt;
  // The rows are pointers into the snapshot, so it must stay alive and unchanged until the answer
  // is built.
  std::vector<const std::pair<std::string, store::ListFields>*> rows;
  for (const auto& row : (*snapshot)->threads) {
    if (search && !commands::fuzzy_title_match(row.second.title, *search)) continue;
    if (wanted && row.second.workspace != wanted) continue;
    rows.push_back(&row);
  }
  std::string titles = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) titles += (i ? ", " : "") + fingerprint(rows[i]->second.title);
  // Hidden threads are still counted at this point: with five matches of which two are hidden, the
  // line says 5 and the answer holds 3.
  print_line("[extension_get_thread_list] result_count=" + std::to_string(rows.size()) + " titles=" + titles + "]");

  json::Value out = json::Value::array();
  for (const auto* row : rows) {
    const auto& fields = row->second;
    const auto& context = fields.extension_context;
    if (context && context->is_object()) {
      auto hidden = context->find(kHiddenKey);
      // Only a stored boolean true hides a thread. A missing flag, a string such as "true" or a
      // context that is not an object leaves it in the list.
      if (hidden != context->end() && hidden->is_boolean() && hidden->get<bool>()) continue;
    }
    StoredThread thread;
    thread.id = thread_record(row->first);
    thread.title = fields.title;
    thread.timestamp_created = fields.created;
    thread.timestamp_updated = fields.updated;
    thread.parent_thread_id = fields.parent;
    thread.extension_context = fields.extension_context;
    out.push_back(serialize_thread_with_flat_id(thread));
  }
  return out;
}

// The threads of the store (of one workspace), as the query orders them.
std::expected<std::vector<StoredThread>, std::string> select_threads(const docstore::Session& session,
                                                                     const std::optional<std::string>& workspace,
                                                                     bool newest_first, std::string_view command) {
  docstore::Query query;
  if (workspace) query.where = docstore::Filter::eq("workspaceId", workspace_record(*workspace).to_string());
  if (newest_first) query.order_by = {{"timestampUpdated", docstore::Order::desc}};
  auto rows = session.table(store::kThreadTable).select(query);
  // A store without the thread table counts as empty: listing answers an empty array and deleting
  // finds nothing to remove. Any other query error is passed on.
  if (!rows && rows.error().code != docstore::ErrorCode::table_missing) {
    return std::unexpected(std::string(command) + " query failed: " + rows.error().message);
  }
  std::vector<StoredThread> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const docstore::Document& row : *rows) {
    auto thread = db::chat::from_value(row);
    // One row that can't be decoded fails the whole call, so neither caller works from a partial
    // list; delete_extension_threads then removes nothing.
    if (!thread) return std::unexpected(std::string(command) + " decode failed: " + thread.error().message());
    out.push_back(std::move(*thread));
  }
  return out;
}

HostAnswer list_extension_threads(const HostRequest& r) {
  const auto workspace = optional_text(r.args, "workspaceId", "workspace_id");
  const json::Value filter = json_arg(r.args, {"extensionContext", "extension_context"});
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));
  auto threads = select_threads(**db, workspace, true, "list_extension_threads");
  if (!threads) return host_fail(std::move(threads.error()));
  json::Value out = json::Value::array();
  for (const StoredThread& thread : *threads) {
    // Nothing matches unless the filter is an object: an absent one arrives as null and gives an
    // empty list, while {} matches each thread that has an object context. Hidden threads are
    // listed too.
    if (thread_matches_extension_context(thread, filter)) out.push_back(serialize_thread_with_flat_id(thread));
  }
  return out;
}

// Selects the threads, narrows them by context, then removes records and list entries in one
// transaction, so a failure at one key also cancels the removals before it.
HostAnswer delete_extension_threads(const HostRequest& r) {
  constexpr std::string_view kCommand = "delete_extension_threads";
  const auto workspace = optional_text(r.args, "workspaceId", "workspace_id");
  const json::Value filter = json_arg(r.args, {"extensionContext", "extension_context"});
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));
  // Read before the transaction: its snapshot decides which threads go.
  auto threads = select_threads(**db, workspace, false, kCommand);
  if (!threads) return host_fail(std::move(threads.error()));
  std::vector<std::string> keys;
  for (const StoredThread& thread : *threads) {
    // A null filter selects nothing here, even when a workspace is given. With {} each thread read
    // above goes if it has an id and its context is an object.
    if (thread.id && thread_matches_extension_context(thread, filter)) keys.push_back(thread.id->key);
  }

  auto tx = (*db)->begin();
  if (!tx) return host_fail("delete_extension_threads transaction start failed: " + tx.error().message);
  std::uint64_t deleted = 0;
  for (const std::string& key : keys) {
    auto removed = tx->table(store::kThreadTable).remove(key);
    // The list entry goes only after its record was removed without error. If the record step
    // failed, entry holds a plain success, so the message below must look at removed first.
    docstore::Result<void> entry = removed ? store::remove_list_entry(*tx, key) : docstore::Result<void>();
    if (!removed || !entry) {
      const std::string cause = !removed ? removed.error().message : entry.error().message;
      return cancel_with(*tx, kCommand, "delete_extension_threads failed for " + key + ": " + cause);
    }
    // Counts just the removals the table reports, while threadIds lists every key selected. With
    // three keys and one removal reported as not done, the answer has deletedCount 2 and three
    // ids.
    if (*removed) ++deleted;
  }
  if (auto committed = tx->commit(); !committed) {
    (void)tx->cancel();
    return host_fail("delete_extension_threads transaction commit failed: " + committed.error().message);
  }
  return json::Value{{"deletedCount", deleted}, {"threadIds", keys}};
}

// Record and list entry are written in one transaction, because get_thread_list answers from the
// entries and get_full_thread_object from the record; both must show the same context.
HostAnswer set_extension_thread_attachment(const HostRequest& r) {
  constexpr std::string_view kCommand = "set_extension_thread_attachment";
  const auto key = text_arg(r.args, "threadId", "thread_id");
  if (!key) return host_fail("threadId is required");
  const json::Value attachment = json_arg(r.args, {"attachment", "attachedDataset", "attached_dataset"});
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));

  auto tx = (*db)->begin();
  if (!tx) return host_fail("set_extension_thread_attachment transaction start failed: " + tx.error().message);
  const docstore::Table table = tx->table(store::kThreadTable);
  auto stored = store::load_thread(table, thread_record(*key));
  if (!stored) return cancel_with(*tx, kCommand, "set_extension_thread_attachment thread_select failed: " + stored.error());
  if (!*stored) return cancel_with(*tx, kCommand, "thread not found: " + *key);
  StoredThread thread = std::move(**stored);
  // A thread without a context starts from {} and then fails the next check with
  // "extensionContext.extensionId is required". So just threads that already carry the five
  // required fields can get an attachment.
  json::Value context = thread.extension_context.value_or(json::Value::object());
  if (!context.is_object()) return cancel_with(*tx, kCommand, "thread extension_context must be an object");
  // This also rewrites the stored context: the required fields are trimmed, and
  // hiddenFromMainThreadList becomes true unless it held a boolean false. Changing the attachment
  // of a thread with no such flag therefore hides it from the main list.
  if (auto ok = ensure_extension_thread_context_defaults(context); !ok) return cancel_with(*tx, kCommand, ok.error());
  // Null covers both an absent argument and an explicit one, and detaches. Erasing a key that
  // isn't there changes nothing, so detaching twice works. Any other value replaces the previous
  // one whole, without merging.
  if (attachment.is_null()) {
    context.erase("attachedDataset");
  } else {
    context["attachedDataset"] = attachment;
  }
  thread.extension_context = std::move(context);
  auto written = db::chat::upsert_thread(table, thread);
  docstore::Result<void> entry = written ? store::put_list_entry(*tx, thread) : docstore::Result<void>();
  if (!written || !entry) {
    const std::string cause = !written ? written.error().message : entry.error().message;
    return cancel_with(*tx, kCommand, "set_extension_thread_attachment failed: " + cause);
  }
  if (auto committed = tx->commit(); !committed) {
    (void)tx->cancel();
    return host_fail("set_extension_thread_attachment transaction commit failed: " + committed.error().message);
  }
  // The answer is built from the document the upsert returned. The commit is already done, so a
  // failure here reports an error although the change is stored.
  auto answered = db::chat::from_value(*written);
  if (!answered) return host_fail("set_extension_thread_attachment did not return updated thread for " + *key);
  return serialize_thread_with_flat_id(*answered);
}

HostAnswer update_thread(const HostRequest& r) {
  constexpr std::string_view kCommand = "update_thread";
  // Accepts {"thread": {...}} or the thread itself as the arguments. The presence of the key
  // decides, so {"thread": null} tries to read null as a thread.
  const json::Value payload = r.args.is_object() && r.args.contains("thread") ? r.args["thread"] : r.args;
  auto read = json::read<StoredThread>(payload);
  if (!read) return host_fail("update_thread payload decode failed: " + read.error().message());
  // Thread records live in table "thread" only.
  if (read->id) {
    if (auto checked = store::check_thread_table(*read->id); !checked) {
      return host_fail("update_thread payload decode failed: " + checked.error());
    }
  }
  StoredThread thread = strip_text_message_whitespace(std::move(*read));
  auto db = r.ctx.state.app_db->read();
  if (!db->has_value()) return host_fail(std::string(kNoDatabase));
  if (!thread.id) return host_fail("update_thread requires thread.id");
  const std::string key = thread.id->key;
  print_line("[extension_update_thread] thread_id=" + key + " title=" + fingerprint(thread.title) +
             " workspace_id=" + debug_id(thread.workspace_id) + " parent_thread_id=" + debug_id(thread.parent_thread_id));

  auto tx = (*db)->begin();
  if (!tx) return host_fail("update_thread transaction start failed: " + tx.error().message);
  const docstore::Table table = tx->table(store::kThreadTable);
  auto stored = store::load_thread(table, thread_record(key));
  if (!stored) return cancel_with(*tx, kCommand, "update_thread thread_select failed: " + stored.error());
  // The stored id, workspace, parent and creation time win over the payload, so an update can't
  // move a thread or change its age. When no record exists, the payload's own values stay and the
  // upsert creates the thread.
  if (*stored) {
    thread.id = (*stored)->id;
    thread.workspace_id = (*stored)->workspace_id;
    thread.parent_thread_id = (*stored)->parent_thread_id;
    thread.timestamp_created = (*stored)->timestamp_created;
  }
  auto written = db::chat::upsert_thread(table, thread);
  docstore::Result<void> entry = written ? store::put_list_entry(*tx, thread) : docstore::Result<void>();
  if (!written || !entry) {
    return cancel_with(*tx, kCommand, "update_thread failed: " + (!written ? written.error().message : entry.error().message));
  }
  if (auto committed = tx->commit(); !committed) {
    (void)tx->cancel();
    return host_fail("update_thread transaction commit failed: " + committed.error().message);
  }
  return host_ok();
}

}  // namespace

// Adds the bare record key as threadId beside the text form of the record, so callers needn't take
// the id apart. A thread without an id gets an empty string.
json::Value serialize_thread_with_flat_id(const StoredThread& thread) {
  json::Value out(json::to_ordered(db::chat::to_text_id_form(thread)));
  if (out.is_object()) out["threadId"] = thread.id ? thread.id->key : std::string();
  return out;
}

StoredThread strip_text_message_whitespace(StoredThread thread) {
  for (db::chat::Message& message : thread.messages) {
    for (db::chat::MessageContent& item : message.content) {
      // Only Text items are trimmed; other kinds of content pass through unchanged. An item of
      // nothing but blanks becomes an empty string and stays in the message.
      if (auto* text = std::get_if<db::chat::Text>(&item)) text->content = std::string(url::trim_white_space(text->content));
    }
  }
  return thread;
}

// A subset test: each top-level key of the filter must be in the context with an equal value, and
// extra context keys don't matter. {"entityId": "7"} matches a context that also has appName, but
// {"entityId": 7} doesn't match the text "7". Nested objects must be equal in full.
bool thread_matches_extension_context(const StoredThread& thread, const json::Value& filter) {
  if (!thread.extension_context || !thread.extension_context->is_object() || !filter.is_object()) return false;
  const json::Value& context = *thread.extension_context;
  for (auto it = filter.begin(); it != filter.end(); ++it) {
    auto found = context.find(it.key());
    if (found == context.end() || !same_json(*found, *it)) return false;
  }
  return true;
}

// Checks first, then writes: the trimmed values are kept aside until all five have passed, so an
// error leaves the context as it was. The context must already be an object, which both callers
// check.
std::expected<void, std::string> ensure_extension_thread_context_defaults(json::Value& context) {
  static constexpr std::string_view kRequired[] = {"extensionId", "appName", "threadKind", "entityType", "entityId"};
  std::string trimmed[std::size(kRequired)];
  for (std::size_t i = 0; i < std::size(kRequired); ++i) {
    auto it = context.find(kRequired[i]);
    // A missing field, a value that is not a string and a text of blanks all end as an empty view
    // and give the same error, so a numeric entityId such as 7 is refused.
    std::string_view text = it != context.end() && it->is_string() ? url::trim_white_space(it->get_ref<const std::string&>())
                                                                   : std::string_view();
    if (text.empty()) return std::unexpected("extensionContext." + std::string(kRequired[i]) + " is required");
    trimmed[i] = std::string(text);
  }
  auto hidden = context.find(kHiddenKey);
  // Hidden is the default: only a boolean false keeps the thread visible. The string "false" or a
  // 0 gives true, and so does a missing flag.
  const bool hide = hidden == context.end() || !hidden->is_boolean() || hidden->get<bool>();
  for (std::size_t i = 0; i < std::size(kRequired); ++i) context[kRequired[i]] = std::move(trimmed[i]);
  context[kHiddenKey] = hide;
  return {};
}

std::expected<json::Value, std::string> normalize_extension_thread_context(const json::Value& context) {
  if (!context.is_object()) return std::unexpected(std::string("extensionContext must be an object"));
  json::Value copy = context;
  if (auto ok = ensure_extension_thread_context_defaults(copy); !ok) return std::unexpected(ok.error());
  return copy;
}

// The handlers have internal linkage, so other files reach them only through the names bound here;
// a new command needs its own line.
void register_thread_host_commands(HostCommandTable& t) {
  t.bind("new_thread", new_thread);
  t.bind("update_thread", update_thread);
  t.bind("get_thread_list", get_thread_list);
  t.bind("get_full_thread_object", get_full_thread_object);
  t.bind("list_extension_threads", list_extension_threads);
  t.bind("create_extension_thread", create_extension_thread);
  t.bind("delete_extension_threads", delete_extension_threads);
  t.bind("set_extension_thread_attachment", set_extension_thread_attachment);
}

}  // namespace olv::extensions::host

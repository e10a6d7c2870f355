#pragma once

// What the thread commands share: the app database taken from its slot, the
// two error forms, reading one thread and storing a new one.

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "platform/docstore/session.h"
#include "platform/json/node.h"
#include "src/db/chat/thread_data.h"

namespace olv::commands::thread_store {

inline constexpr std::string_view kThreadTable = "thread";

// The thread list's own small copy of every thread's list fields (the fields
// of db::thread_list_fields()), under the thread's key. Reading the list from
// the threads themselves means reading every message of every thread; the
// thread commands keep these entries in the same transaction as the thread,
// and the list adds or drops the entries of threads stored or deleted by
// anything else.
inline constexpr std::string_view kListEntryTable = "thread_list_entry";
// Record "version" there holds a random text that every change of the entries
// replaces: the list keeps the entries it read under that text.
inline constexpr std::string_view kListStateTable = "thread_list_state";
inline constexpr std::string_view kListVersionKey = "version";

// What a thread command answers while the app database is not open.
inline constexpr std::string_view kDatabaseUnavailable = "Local database is not available";
inline constexpr std::string_view kDatabaseUnavailableKey = "database_unavailable";

// {"error": key, "message": text}
json::Ordered error_object(std::string_view error, std::string_view message);

// The stored thread under `id`; none when there is no such record. Fails with
// the database's text, or with the reader's when the record is not a thread.
std::expected<std::optional<db::chat::StoredThread>, std::string> load_thread(const docstore::Table& table,
                                                                             const docstore::RecordId& id);

// The answers of a create-and-read-back that failed.
struct CreateTexts {
  std::string_view create_error;  // + the database's text
  std::string_view select_error;  // + the database's text
  std::string_view missing;
};

// Stores `thread` under a new id of table "thread", reads it back and answers
// it in interface form. The read-back is a separate step: when it fails, the
// new record stays.
std::expected<json::Ordered, std::string> create_and_read_back(const docstore::Session& session,
                                                                db::chat::StoredThread thread, const CreateTexts& texts);

// The list entry of a thread.
docstore::Document list_entry(const db::chat::StoredThread& thread);
// Creates or replaces the entry of `thread` (which has an id), in `tx`.
docstore::Result<void> put_list_entry(const docstore::Transaction& tx, const db::chat::StoredThread& thread);
// The same with an entry made already.
docstore::Result<void> put_list_entry(const docstore::Transaction& tx, std::string_view key, docstore::Document entry);
// Removes the entry under `key`; a missing entry (or table) is no failure.
docstore::Result<void> remove_list_entry(const docstore::Transaction& tx, std::string_view key);
// The entries' current version; none before the first change.
docstore::Result<std::optional<std::string>> list_version(const docstore::Session& session);

// What the list shows of a thread, and what it filters on.
struct ListFields {
  std::string title;
  std::uint64_t created = 0, updated = 0;
  std::optional<docstore::RecordId> parent, workspace;
  std::vector<docstore::RecordId> groups;
  std::optional<json::Value> extension_context;
};

// The fields of the entry of thread `key`; fails with the thread reader's text
// when the entry is no thread's.
std::expected<ListFields, std::string> read_list_fields(docstore::Document entry, std::string_view key);

// Every thread's list fields by key, newest first (equal times by key), as
// read under `version`.
struct ListSnapshot {
  std::optional<std::string> version;
  std::vector<std::pair<std::string, ListFields>> threads;
  // The same keys in byte order, the order the database lists them in.
  std::vector<std::string> keys;
};
bool list_order(const std::pair<std::string, ListFields>& a, const std::pair<std::string, ListFields>& b);

// The process keeps the last snapshot read. Every change of the entries
// replaces their version by a new random text and brings the kept snapshot
// along when it was the one of the replaced version; so a snapshot never
// answers for another database or for entries changed since.
std::shared_ptr<const ListSnapshot> cached_list(const std::optional<std::string>& version);
void cache_list(std::shared_ptr<const ListSnapshot> snapshot);

// Why the list could not be read: a database failure, or an entry that is no
// thread's.
struct ListReadError {
  bool entry_unreadable = false;
  std::string message;
};

// The list fields of exactly the stored threads, newest first: the kept
// snapshot when it is current, with the entries of threads stored or deleted
// by anything else added or dropped first.
std::expected<std::shared_ptr<const ListSnapshot>, ListReadError> list_snapshot(const docstore::Session& session);

// Refuses ids that name another table than "thread": the thread commands
// write and delete in that table only.
std::expected<void, std::string> check_thread_table(const docstore::RecordId& id);

}  // namespace olv::commands::thread_store

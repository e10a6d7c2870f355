#pragma once

// What the thread commands share: the app database taken from its slot, the
// two error forms, reading one thread and storing a new one.

#include <expected>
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
// Creates or replaces the entry of `thread` (which has an id).
docstore::Result<void> put_list_entry(const docstore::Table& entries, const db::chat::StoredThread& thread);
// Removes the entry under `key`; a missing entry (or table) is no failure.
docstore::Result<void> remove_list_entry(const docstore::Table& entries, std::string_view key);

// Refuses ids that name another table than "thread": the thread commands
// write and delete in that table only.
std::expected<void, std::string> check_thread_table(const docstore::RecordId& id);

}  // namespace olv::commands::thread_store

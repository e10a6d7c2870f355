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

// Refuses ids that name another table than "thread": the thread commands
// write and delete in that table only.
std::expected<void, std::string> check_thread_table(const docstore::RecordId& id);

}  // namespace olv::commands::thread_store

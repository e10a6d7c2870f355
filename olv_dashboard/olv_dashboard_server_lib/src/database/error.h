#pragma once

#include <expected>
#include <string>

#include "platform/docstore/error.h"

namespace olv::dashboard_server::database {

enum class DbErrorKind {
  storage,           // the store failed (I/O, SQLite, a stored record that is no object)
  table_missing,     // "The table 'x' does not exist"
  record_exists,     // a create named a key that is taken
  invalid_argument,  // bad content: a value that cannot be stored, a misused call
  decode,            // a stored value does not read as its record type
};

// A failure of the dashboard database layer. The message is what routes put
// behind their own words ("Failed to query workspace: " + message); it never
// carries a stored secret.
struct DbError {
  DbErrorKind kind = DbErrorKind::storage;
  std::string message;
};

template <class T>
using DbResult = std::expected<T, DbError>;

inline std::unexpected<DbError> db_fail(DbErrorKind kind, std::string message) {
  return std::unexpected(DbError{kind, std::move(message)});
}

inline DbError from_store(const docstore::Error& e) {
  switch (e.code) {
    case docstore::ErrorCode::table_missing: return DbError{DbErrorKind::table_missing, e.message};
    case docstore::ErrorCode::record_exists: return DbError{DbErrorKind::record_exists, e.message};
    case docstore::ErrorCode::invalid_argument: return DbError{DbErrorKind::invalid_argument, e.message};
    case docstore::ErrorCode::storage: break;
  }
  return DbError{DbErrorKind::storage, e.message};
}

}  // namespace olv::dashboard_server::database

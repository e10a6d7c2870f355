#pragma once

// Failures of the database value forms of the shared records, in the kinds
// the dashboard server's database layer reports.

#include <expected>
#include <string>

namespace olv::objects {

struct DbError {
  enum class Kind {
    internal,    // raised by a record's own reader or writer
    conversion,  // the stored value is not of the expected kind
  };
  Kind kind = Kind::internal;
  std::string message;

  friend bool operator==(const DbError&, const DbError&) = default;
};

template <class T>
using DbResult = std::expected<T, DbError>;

}  // namespace olv::objects

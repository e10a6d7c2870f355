#pragma once

#include <expected>
#include <string>

namespace olv::docstore {

enum class ErrorCode {
  invalid_argument,  // bad table/field name, bad content, no namespace selected, ended transaction
  table_missing,     // the table was never written nor defined
  record_exists,     // create of a key that is already taken
  storage,           // SQLite or file-system failure
};

struct Error {
  ErrorCode code = ErrorCode::storage;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

}  // namespace olv::docstore

#pragma once

#include <exception>

#include "platform/docstore/detail/connection.h"
#include "platform/docstore/error.h"

namespace olv::docstore::detail {

// Runs `body` all-or-nothing: in a transaction of its own, or under a savepoint
// inside the caller's transaction. An exception from `body` (a caller's callback)
// becomes an error.
template <class T, class F>
Result<T> atomically(Connection& conn, F&& body) {
  const bool outer = !conn.in_transaction();
  if (auto r = conn.exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT olv_docstore"); !r) return std::unexpected(r.error());
  Result<T> result = [&]() -> Result<T> {
    try {
      return body();
    } catch (const std::exception& e) {
      return fail(ErrorCode::invalid_argument, e.what());
    }
  }();
  if (result) {
    if (auto r = conn.exec(outer ? "COMMIT" : "RELEASE olv_docstore"); !r) result = std::unexpected(r.error());
  }
  if (!result) {
    if (outer) {
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    } else {
      (void)conn.exec("ROLLBACK TO olv_docstore");
      (void)conn.exec("RELEASE olv_docstore");
    }
  }
  return result;
}

}  // namespace olv::docstore::detail

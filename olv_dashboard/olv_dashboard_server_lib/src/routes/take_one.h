#pragma once

#include <optional>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::routes {

// At most one record of a read: Internal "database_error: ..." when the query
// failed, "take_error: ..." when a record did not decode or more than one came.
template <class T>
utils::StatusOr<std::optional<T>> take_one(database::DbResult<std::vector<T>> rows) {
  using utils::fail;
  using utils::StatusCode;
  if (!rows) {
    const bool decode = rows.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal, (decode ? "take_error: " : "database_error: ") + rows.error().message);
  }
  if (rows->size() > 1) return fail(StatusCode::Internal, "take_error: more than one record");
  if (rows->empty()) return std::optional<T>();
  return std::optional<T>(std::move(rows->front()));
}

}  // namespace olv::dashboard_server::routes

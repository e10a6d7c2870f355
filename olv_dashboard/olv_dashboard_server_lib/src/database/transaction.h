#pragma once

// Runs one operation's writes in one transaction, with the messages every
// operation uses, built from its lower-case phrase (such as "add workspace"):
//   "Failed to start <phrase> transaction: <error>"
//   "Failed to commit <phrase> transaction: <error>"
//   "Failed to cancel <phrase> transaction after error (<status text>): <error>"
// When the body fails and the cancellation succeeds, the body's own status is
// answered.
//
//   auto done = in_transaction(db, "delete role", [&](const Store& tx) -> StatusOr<void> {
//     if (auto r = tx.remove(role_id); !r) return internal("Failed to delete role: ", r.error());
//     return {};
//   });

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/status_text.h"

namespace olv::dashboard_server::database {

using olv_dashboard::Status;
using olv_dashboard::StatusCode;

template <class T>
using StatusOr = std::expected<T, Status>;

// Internal status with the step's words and the database error's text.
inline std::unexpected<Status> internal(std::string_view words, const DbError& error) {
  return std::unexpected(Status{StatusCode::Internal, std::string(words) + error.message, {}, {}});
}

// The steps with any transaction type that has store(), commit() and cancel()
// (the tests use one whose cancellation fails).
template <class Tx, class Body>
auto run_transaction(std::string_view phrase, DbResult<Tx> begun, Body&& body)
    -> std::invoke_result_t<Body, const Store&> {
  const std::string p(phrase);
  if (!begun) return internal("Failed to start " + p + " transaction: ", begun.error());
  Tx& tx = *begun;
  auto result = [&] {
    const Store store = tx.store();
    return std::forward<Body>(body)(store);
  }();
  if (!result) {
    if (auto cancelled = tx.cancel(); !cancelled) {
      return internal("Failed to cancel " + p + " transaction after error (" +
                          olv_dashboard::status_text(result.error()) + "): ",
                      cancelled.error());
    }
    return result;
  }
  if (auto committed = tx.commit(); !committed) {
    (void)tx.cancel();
    return internal("Failed to commit " + p + " transaction: ", committed.error());
  }
  return result;
}

template <class Body>
auto in_transaction(const Database& db, std::string_view phrase, Body&& body)
    -> std::invoke_result_t<Body, const Store&> {
  return run_transaction(phrase, db.begin(), std::forward<Body>(body));
}

}  // namespace olv::dashboard_server::database

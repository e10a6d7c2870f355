#pragma once

// One dashboard call of an extension command: the user's token put on the
// request, then the call, made either on a client the caller already holds
// locked or under the slot's write lock for the length of the call.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/olv_dashboard_client/src/dashboard_client.h"
#include "olv_dashboard/proto/status_text.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/state/slots.h"

namespace olv::extensions::filesystem {

using dashboard_commands::op_index;

// The workspace file commands' words for an empty slot.
inline constexpr std::string_view kNoWorkspaceClient =
    "dashboard client is not initialized; workspace filesystem unavailable";

template <std::size_t K>
using Reply = typename olv_dashboard::Op<K>::Reply;

// A token that cannot be carried fails like the call, nothing sent.
template <std::size_t K>
std::expected<Reply<K>, olv_dashboard::Status> call_with_token(olv_dashboard::DashboardClient& client,
                                                               std::string_view token,
                                                               typename olv_dashboard::Op<K>::Request message) {
  auto request = olv_dashboard::authorized(std::move(message), token);
  if (!request) return std::unexpected(std::move(request.error()));
  auto result = client.template call<K>(std::move(*request));
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->message);
}

// Under the slot's write lock: `no_client` when the slot is empty, else
// `failed` + the status's text when the call fails.
template <std::size_t K>
std::expected<Reply<K>, std::string> locked_call(const state::DashboardClientSlot& slot, std::string_view token,
                                                 typename olv_dashboard::Op<K>::Request message,
                                                 std::string_view failed,
                                                 std::string_view no_client = kNoWorkspaceClient) {
  auto guard = slot->write();
  if (!guard->has_value()) return std::unexpected(std::string(no_client));
  auto reply = call_with_token<K>((*guard)->client(), token, std::move(message));
  if (!reply) return std::unexpected(std::string(failed) + olv_dashboard::status_text(reply.error()));
  return std::move(*reply);
}

}  // namespace olv::extensions::filesystem

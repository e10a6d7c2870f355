// Puts the user's access token on a dashboard request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/transport/grpc_call.h"

namespace olv_dashboard {

// Unauthenticated when the token holds a byte that request metadata cannot
// carry (0 to 8, 10 to 31, 127); tab and bytes from 128 up pass. The text
// names the byte, never the token.
std::optional<Status> token_refusal(std::string_view token);

// Sets the metadata "authorization" to the token's bytes exactly (no scheme
// word), replacing an earlier value. On failure the request is unchanged
// and must not be sent.
template <class M>
std::expected<void, Status> add_authorization(transport::Request<M>& request, std::string_view token) {
  if (auto refused = token_refusal(token)) return std::unexpected(std::move(*refused));
  request.metadata.remove("authorization");
  request.metadata.append("authorization", std::string(token));
  return {};
}

// A request of `message` with empty metadata and the token added.
template <class M>
std::expected<transport::Request<M>, Status> authorized(M message, std::string_view token) {
  transport::Request<M> request{std::move(message), {}, {}};
  if (auto added = add_authorization(request, token); !added) return std::unexpected(std::move(added.error()));
  return request;
}

}  // namespace olv_dashboard

#pragma once

#include <expected>
#include <string_view>

#include "olv-model-server/src/server/ipc/error.h"
#include "olv-model-server/src/server/ipc/http.h"

namespace olv::model_server {

// POST of a JSON record, decoding the JSON reply. Request has to_json();
// Response has from_json(text) giving the record or an error text.
template <class Response, class Request>
std::expected<Response, ClientError> post(const HttpClient& client, std::string_view path, const Request& request) {
  auto reply = client.send("POST", path, request.to_json());
  if (!reply) return std::unexpected(reply.error());
  auto decoded = Response::from_json(*reply);
  if (!decoded) return std::unexpected(ClientError::serialization(decoded.error()));
  return std::move(*decoded);
}

}  // namespace olv::model_server

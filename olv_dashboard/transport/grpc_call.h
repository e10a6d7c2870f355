// One unary gRPC call as the service sees it: the decoded request with its
// metadata and extensions in, the reply with its own, or a status, out.
#pragma once

#include <expected>
#include <utility>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/transport/extensions.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv_dashboard::transport {

template <class M>
struct Request {
  M message;
  Metadata metadata;  // request headers with the trailers merged in
  Extensions extensions;
};

template <class M>
struct Response {
  M message;
  Metadata metadata;  // sent as response headers, without the reserved names
  Extensions extensions;
};

template <class M>
using CallResult = std::expected<Response<M>, Status>;

// A reply with no metadata of its own.
template <class M>
CallResult<M> reply(M message) {
  return Response<M>{std::move(message), {}, {}};
}

}  // namespace olv_dashboard::transport

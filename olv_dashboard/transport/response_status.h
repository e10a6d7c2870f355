// How the client side reads a gRPC status out of response header fields,
// and what a response that ends without one means.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv_dashboard::transport {

// "%XX" sequences back to bytes; anything else, a broken escape included, as it is.
std::string percent_decode_message(std::string_view text);

// The status in `fields` when they carry "grpc-status": its code, the
// decoded "grpc-message", the base64 "grpc-status-details-bin" and the
// other fields as metadata. Nothing when "grpc-status" is absent.
std::optional<Status> status_from_fields(const HeaderList& fields);

// A response that ended without "grpc-status": Unknown for HTTP 200,
// otherwise the code that the HTTP status maps to.
Status missing_status(unsigned http_status);

}  // namespace olv_dashboard::transport

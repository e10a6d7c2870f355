// How a gRPC status travels in HTTP/2 header fields, and how HTTP/2 stream
// failures become statuses. Shared by both ends of the transport.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv_dashboard::transport {

inline constexpr std::string_view kGrpcContentType = "application/grpc";

// "grpc-message" form: the UTF-8 bytes as they are, except controls, DEL,
// blank, " # % < > ? ` { } and every byte from 0x80 as %XX (upper-case hex).
std::string percent_encode_message(std::string_view message);

// Standard base64 alphabet, no padding ("grpc-status-details-bin").
std::string base64_unpadded(std::string_view bytes);

// The status's own metadata without the reserved names, then "grpc-status",
// "grpc-message" (only when the message is not empty) and
// "grpc-status-details-bin" (only when there are details).
void append_status_fields(HeaderList& out, const Status& status);

// Headers of a trailers-only response: "content-type" first, then the fields above.
HeaderList status_response_headers(const Status& status);
// Trailers that end a reply body: the fields above.
HeaderList status_trailers(const Status& status);
// Headers of a reply: its metadata without the reserved names, then "content-type".
HeaderList reply_headers(const Metadata& metadata);

// The status of a stream that the peer reset with this HTTP/2 error code.
// CANCEL gives Cancelled, which a request reader takes as the end of the body.
Status status_from_h2_error(std::uint32_t error_code);

// "Internal" for 13 and so on.
std::string_view code_name(StatusCode code);
// Debug form for log lines: Status { code: Internal, message: "…", … }.
std::string debug_text(const Status& status);

}  // namespace olv_dashboard::transport

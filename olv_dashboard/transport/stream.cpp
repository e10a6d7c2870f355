/*
 * Answers with status 12 in a single chunk whose head and end go together, so the headers alone
 * finish the stream.
 */
#include "olv_dashboard/transport/stream.h"

#include "olv_dashboard/transport/status_headers.h"

namespace olv_dashboard::transport {

void write_unimplemented(Responder& responder) {
  ResponseChunk chunk;
  chunk.head = ResponseChunk::Head{200,
                                   {{"grpc-status", "12"}, {"content-type", std::string(kGrpcContentType)}}};
  chunk.end = true;
  responder.write(std::move(chunk));
}

}  // namespace olv_dashboard::transport

// Typed attachments that the HTTP/2 server adds to a request: the peer's
// connection details and the signal that the call was abandoned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/cancellation.h"

namespace olv_dashboard::transport {

class MemoryCharge;

struct ConnectionInfo {
  std::string remote_address;  // "127.0.0.1"
  std::uint16_t remote_port = 0;
  std::string local_address;
  std::uint16_t local_port = 0;
  bool tls = false;
};

struct Extensions {
  ConnectionInfo connection;
  // Cancelled once nobody waits for the call any more (the client reset the
  // stream, the connection closed, or its time ran out). Blocking work
  // passes it to its waits and stops there.
  olv::runtime::CancellationToken abandoned;
  // The request's bytes, counted against the server's memory budget until
  // the last holder of the request lets go of it.
  std::shared_ptr<MemoryCharge> request_memory;
};

}  // namespace olv_dashboard::transport

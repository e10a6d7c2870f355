#pragma once

// Reading a peer's answer whole, with a bound on what the peer can make the
// caller hold: a declared Content-Length above the bound, or more body bytes
// arriving, end the transfer with ErrorKind::aborted and the message
// "response body larger than N" (N in MiB when it is a whole number of them).

#include <cstdint>
#include <string>

#include "platform/http/client.h"

namespace olv::http {

Result<Response> send_at_most(const Client& client, const Request& request, std::uint64_t max_body);

// "64 MiB", or "N bytes" for a bound that is not a whole number of MiB.
std::string size_text(std::uint64_t bytes);

// The failure of a transfer that passed `max_body`.
Error body_too_large(std::uint64_t max_body);

}  // namespace olv::http

#pragma once

// Reading a peer's answer whole, with a bound on what the peer can make the
// caller hold: a declared Content-Length above the bound, or more body bytes
// arriving, end the transfer with ErrorKind::aborted and the message
// "response body larger than N" (N in MiB when it is a whole number of them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/client.h"

namespace olv::http {

Result<Response> send_at_most(const Client& client, const Request& request, std::uint64_t max_body);

// "64 MiB", or "N bytes" for a bound that is not a whole number of MiB.
std::string size_text(std::uint64_t bytes);

// The failure of a transfer that passed `max_body`.
Error body_too_large(std::uint64_t max_body);

// How much of a peer's own words (an error page, the message of an error
// event) an error text carries: enough to tell what went wrong, never a
// whole page.
inline constexpr std::size_t kMaxPeerErrorText = 4096;

// The text, or, when it is longer, its first kMaxPeerErrorText bytes cut at
// a character and followed by " (cut at 4 KiB)". A reader may stop one byte
// past the bound.
std::string peer_error_text(std::string_view text);

}  // namespace olv::http

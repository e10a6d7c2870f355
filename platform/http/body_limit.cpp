/*
 * Collects a streamed response in memory up to a bound, and words the errors that go with it.
 * send_at_most checks the declared length when the head arrives, then each chunk; both handlers
 * share the too_large flag, which decides the error once the stream ends.
 */
#include "platform/http/body_limit.h"

#include <charconv>
#include <optional>

namespace olv::http {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error body_too_large(std::uint64_t max_body) {
  return Error{ErrorKind::aborted, "response body larger than " + size_text(max_body)};
}

std::string peer_error_text(std::string_view text) {
  if (text.size() <= kMaxPeerErrorText) return std::string(text);
  // Back to the first byte of the character the bound falls in.
  std::size_t cut = kMaxPeerErrorText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + " (cut at 4 KiB)";
}

Result<Response> send_at_most(const Client& client, const Request& request, std::uint64_t max_body) {
  Response response;
  bool too_large = false;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    if (auto length = head.headers.get("Content-Length")) {
      std::uint64_t declared = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
      // A length that does not parse completely is ignored here; on_chunk still enforces the
      // bound.
      if (ec == std::errc() && end == length->data() + length->size() && declared > max_body) too_large = true;
    }
    return !too_large;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The body never exceeds max_body, so the subtraction cannot wrap, while adding the sizes
    // could. With a bound of 10 and 8 bytes held, a 3-byte chunk stops the transfer.
    if (chunk.size() > max_body - response.body.size()) {
      too_large = true;
      return false;
    }
    response.body.append(chunk);
    return true;
  };
  auto head = client.stream(request, handlers);
  // Tested before head, whose error would only say that a handler stopped the transfer.
  if (too_large) return std::unexpected(body_too_large(max_body));
  if (!head) return std::unexpected(std::move(head.error()));
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

}  // namespace olv::http

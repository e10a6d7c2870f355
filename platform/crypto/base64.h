#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

// Standard base64 (RFC 4648 alphabet with '+' and '/'), padded, no line breaks.
std::string base64_encode(ByteView bytes);

// Strict standard base64: the length is a multiple of four, padding is present
// and canonical (unused bits of the last symbol are zero), and no other
// character, line breaks included, is accepted. The error text names the fault,
// e.g. "Invalid symbol 33, offset 4." or "Invalid padding".
std::expected<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace olv::crypto

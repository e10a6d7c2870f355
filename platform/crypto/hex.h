#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace olv::crypto {

// Lower-case hex, two digits per byte.
std::string to_hex(ByteView bytes);

// Accepts upper- and lower-case digits; the error text names the fault.
std::expected<Bytes, std::string> from_hex(std::string_view hex);

}  // namespace olv::crypto

// Helpers shared by the dashboard protocol tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "olv_dashboard/proto/messages.h"
#include "platform/crypto/hex.h"

namespace olv_dashboard::testing {

// "0A 00" -> {0x0A, 0x00}; blanks are ignored.
inline Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return olv::crypto::from_hex(digits).value();
}

// {0x0A, 0x00} -> "0A 00", for readable comparisons.
inline std::string hex_of(const Bytes& bytes) {
  std::string out;
  const std::string digits = olv::crypto::to_hex(bytes);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i != 0) out += ' ';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i + 1])));
  }
  return out;
}

template <class M>
Bytes encoded(const M& m) {
  Bytes out;
  (void)m.encode(out);
  return out;
}

// The whole error text of a read that must fail, or "ok" when it succeeds.
template <class M>
std::string decode_text(const Bytes& input) {
  auto r = M::decode(input);
  return r ? "ok" : r.error().text();
}

}  // namespace olv_dashboard::testing

// Helpers shared by the dashboard protocol tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "olv_dashboard/proto/messages.h"

namespace olv_dashboard::testing {

// "0A 00" -> {0x0A, 0x00}; blanks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int nibbles = 0;
  std::uint8_t cur = 0;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    cur = static_cast<std::uint8_t>((cur << 4) | v);
    if (++nibbles % 2 == 0) out.push_back(cur);
  }
  return out;
}

inline std::string hex_of(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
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

#include "platform/crypto/random.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace olv::crypto {

void random_bytes(std::span<std::uint8_t> out) {
  static std::once_flag once;
  // Without a working generator no secret can be made safely.
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
  // An empty span may have no buffer at all, which the library must not get.
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  random_bytes(std::span<std::uint8_t>(out));
  return out;
}

}  // namespace olv::crypto

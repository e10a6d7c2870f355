// Random GGUF headers for the training-context reader: well-formed headers
// whose answer is known, then the same cut, flipped and spliced. Counts and
// lengths in the input are trusted nowhere: no crash, no large allocation.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "olv-model-server/src/gguf.h"
#include "tools/testing/fuzz.h"

namespace olv::model_server {
namespace {

namespace fz = olv::test::fuzz;

template <class T>
void put(fz::Bytes& out, T v) {
  std::uint8_t raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  out.insert(out.end(), raw, raw + sizeof v);
}

void put_string(fz::Bytes& out, std::string_view s) {
  put<std::uint64_t>(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// One value of `type`; arrays hold scalars or strings.
void put_value(fz::Rng& rng, fz::Bytes& out, std::uint32_t type, bool in_array = false) {
  switch (type) {
    case 0: case 1: case 7: out.push_back(rng.byte()); break;
    case 2: case 3: put<std::uint16_t>(out, static_cast<std::uint16_t>(rng.next())); break;
    case 4: case 5: case 6: put<std::uint32_t>(out, static_cast<std::uint32_t>(rng.next())); break;
    case 10: case 11: case 12: put<std::uint64_t>(out, rng.next()); break;
    case 8: put_string(out, std::string(rng.size(40), 'k')); break;
    default: {  // 9: array
      const std::uint32_t element = in_array ? 4 : static_cast<std::uint32_t>(rng.below(9));
      const std::size_t n = rng.size(20);
      put<std::uint32_t>(out, element);
      put<std::uint64_t>(out, n);
      for (std::size_t i = 0; i < n; ++i) put_value(rng, out, element, true);
    }
  }
}

struct Header {
  fz::Bytes bytes;
  std::optional<std::uint64_t> expected;
};

// A well-formed header and what the reader must find in it.
Header well_formed(fz::Rng& rng) {
  Header h;
  put<std::uint32_t>(h.bytes, 0x46554747);  // "GGUF"
  put<std::uint32_t>(h.bytes, 3);
  put<std::uint64_t>(h.bytes, rng.below(4));
  const std::size_t count = rng.size(12);
  put<std::uint64_t>(h.bytes, count);
  bool decided = false;
  for (std::size_t i = 0; i < count; ++i) {
    const bool context = rng.chance(20);
    put_string(h.bytes, context ? "llama.context_length" : "general.key" + std::to_string(i));
    const std::uint32_t type = static_cast<std::uint32_t>(rng.below(13));
    put<std::uint32_t>(h.bytes, type);
    const std::size_t at = h.bytes.size();
    put_value(rng, h.bytes, type);
    if (context && !decided) {
      decided = true;
      std::uint64_t v = 0;
      switch (type) {
        case 0: h.expected = h.bytes[at]; break;
        case 2: { std::uint16_t x; std::memcpy(&x, &h.bytes[at], 2); h.expected = x; break; }
        case 4: { std::uint32_t x; std::memcpy(&x, &h.bytes[at], 4); h.expected = x; break; }
        case 10: std::memcpy(&v, &h.bytes[at], 8); h.expected = v; break;
        case 1: { std::int8_t x; std::memcpy(&x, &h.bytes[at], 1); if (x >= 0) h.expected = static_cast<std::uint64_t>(x); break; }
        case 3: { std::int16_t x; std::memcpy(&x, &h.bytes[at], 2); if (x >= 0) h.expected = static_cast<std::uint64_t>(x); break; }
        case 5: { std::int32_t x; std::memcpy(&x, &h.bytes[at], 4); if (x >= 0) h.expected = static_cast<std::uint64_t>(x); break; }
        case 11: { std::int64_t x; std::memcpy(&x, &h.bytes[at], 8); if (x >= 0) h.expected = static_cast<std::uint64_t>(x); break; }
        default: break;  // not an integer: no answer, and the reading stops
      }
    }
  }
  // The reader wants more than the 24 bytes of a bare header.
  h.bytes.insert(h.bytes.end(), 8, 0);
  return h;
}

TEST(GgufFuzz, HeadersAreReadWithinTheirBytes) {
  const std::uint64_t seed = fz::seed(0x67677566);
  fz::Current current("gguf", seed);
  fz::limit_allocations(16 << 20);
  std::vector<fz::Bytes> samples;
  const std::size_t count = fz::cases(300000);
  for (std::size_t i = 0; i < count; ++i) {
    fz::Rng rng(seed + i);
    Header h = well_formed(rng);
    if (samples.size() < 64) samples.push_back(h.bytes);
    if (rng.chance(40)) {
      current.set(i, h.bytes);
      EXPECT_EQ(n_ctx_train_from_gguf_bytes(h.bytes), h.expected) << current.describe();
      continue;
    }
    const fz::Bytes input = rng.chance(10) ? fz::random_bytes(rng, 512) : fz::mutate(rng, h.bytes, samples, 1 << 16);
    current.set(i, input);
    (void)n_ctx_train_from_gguf_bytes(input);
  }
  fz::limit_allocations(0);
}

}  // namespace
}  // namespace olv::model_server

// Random wire data for every message of the dashboard protocol: fields of
// every wire type, nested messages, groups and damaged bytes. Each input
// decodes or fails with a text; what decodes encodes to bytes that decode and
// encode to the same bytes again.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/tests/fuzz_message_list.h"
#include "tools/testing/fuzz.h"

namespace olv_dashboard {
namespace {

namespace fz = olv::test::fuzz;

void put_varint(fz::Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint64_t some_number(fz::Rng& rng) {
  switch (rng.below(4)) {
    case 0: return rng.below(3);
    case 1: return rng.below(300);
    case 2: return static_cast<std::uint64_t>(-static_cast<std::int64_t>(rng.below(5) + 1));
    default: return rng.next() >> rng.below(64);
  }
}

// Fields of a message, mostly with low field numbers, so that the known
// fields of most messages are hit with every wire type.
void put_fields(fz::Rng& rng, fz::Bytes& out, int depth) {
  const std::size_t n = rng.size(10);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t field = rng.chance(90) ? 1 + rng.below(12) : rng.next() % 600;
    switch (rng.below(rng.chance(3) ? 8 : 6)) {
      case 0:
        put_varint(out, field << 3 | 0);
        put_varint(out, some_number(rng));
        break;
      case 1:
        put_varint(out, field << 3 | 1);
        for (int b = 0; b < 8; ++b) out.push_back(rng.byte());
        break;
      case 2:
        put_varint(out, field << 3 | 5);
        for (int b = 0; b < 4; ++b) out.push_back(rng.byte());
        break;
      case 3:
      case 4: {
        fz::Bytes body;
        if (depth < 6 && rng.chance(50)) {
          put_fields(rng, body, depth + 1);
        } else if (rng.chance(50)) {
          static const std::vector<std::string> texts = {"", "a", "w1", "\u00e9\U0001F600", "x@y.example",
                                                         "{\"k\":1}"};
          body = fz::to_bytes(rng.pick(texts));
        } else {
          body = fz::random_bytes(rng, 24);
        }
        put_varint(out, field << 3 | 2);
        put_varint(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        break;
      }
      case 5: {  // packed numbers
        fz::Bytes body;
        for (std::size_t k = 0, m = rng.size(6); k < m; ++k) put_varint(body, some_number(rng));
        put_varint(out, field << 3 | 2);
        put_varint(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        break;
      }
      case 6:  // a group
        put_varint(out, field << 3 | 3);
        if (depth < 6) put_fields(rng, out, depth + 1);
        put_varint(out, field << 3 | 4);
        break;
      default:  // a wire type that does not exist
        put_varint(out, field << 3 | (6 + rng.below(2)));
        break;
    }
  }
}

// One decode of M, and the encode/decode/encode check when it succeeds.
template <class M>
void check_message(const fz::Bytes& input, const fz::Current& current) {
  auto decoded = M::decode(input);
  if (!decoded) {
    EXPECT_FALSE(decoded.error().text().empty()) << M::kName << " " << current.describe();
    return;
  }
  Bytes first;
  ASSERT_TRUE(decoded->encode(first)) << M::kName << " " << current.describe();
  EXPECT_EQ(first.size(), decoded->encoded_len()) << M::kName << " " << current.describe();
  auto again = M::decode(first);
  ASSERT_TRUE(again) << M::kName << " " << current.describe() << ": " << again.error().text();
  Bytes second;
  ASSERT_TRUE(again->encode(second));
  EXPECT_EQ(second, first) << M::kName << " " << current.describe();
}

struct Target {
  std::string_view name;
  void (*check)(const fz::Bytes&, const fz::Current&);
};

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
#define OLV_FUZZ_TARGET(M) Target{M::kName, &check_message<M>},
      OLV_EACH_DASHBOARD_MESSAGE(OLV_FUZZ_TARGET)
#undef OLV_FUZZ_TARGET
  };
  return all;
}

TEST(DashboardProtoFuzz, EveryMessageDecodesOrFailsAndReencodesStably) {
  const std::uint64_t seed = fz::seed(0x70726f74);
  fz::Current current("dashboard-proto", seed);
  fz::limit_allocations(16 << 20);
  const auto& all = targets();
  ASSERT_GE(all.size(), 100u);
  std::vector<fz::Bytes> samples;
  const std::size_t rounds = fz::cases(1500);
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t t = 0; t < all.size(); ++t) {
      const std::size_t index = round * all.size() + t;
      fz::Rng rng(seed + index);
      fz::Bytes input;
      put_fields(rng, input, 0);
      if (samples.size() < 128) samples.push_back(input);
      if (rng.chance(50)) input = fz::mutate(rng, input, samples, 1 << 14);
      current.set(index, input);
      all[t].check(input, current);
    }
  }
  fz::limit_allocations(0);
}

}  // namespace
}  // namespace olv_dashboard

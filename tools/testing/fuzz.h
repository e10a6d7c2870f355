#pragma once

// Seeded random-input tests: a reproducible stream of cases, generators and
// mutators for bytes and text, and a record of the case under test that is
// printed when the process dies on it (a crash, a sanitizer report, an
// oversized allocation). A run is repeated exactly with OLV_FUZZ_SEED=<seed>;
// OLV_FUZZ_CASES=<n> changes the number of cases.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olv::test::fuzz {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: small, fast, and the same on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
  // Mostly small sizes, now and then up to `max`.
  std::size_t size(std::size_t max);
  template <class T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

 private:
  std::uint64_t state_;
};

// The run's seed: OLV_FUZZ_SEED when set, else `fallback`.
std::uint64_t seed(std::uint64_t fallback);
// The run's number of cases: OLV_FUZZ_CASES when set, else `fallback`.
std::size_t cases(std::size_t fallback);

// A changed copy of `input`: a few of bit flips, byte sets to interesting
// values, erased, duplicated or inserted runs, and splices from `others`.
// Never longer than max_size.
Bytes mutate(Rng& rng, std::span<const std::uint8_t> input, std::span<const Bytes> others, std::size_t max_size);
std::string mutate_text(Rng& rng, std::string_view input, std::span<const Bytes> others, std::size_t max_size);
Bytes random_bytes(Rng& rng, std::size_t max_size);

Bytes to_bytes(std::string_view text);
std::string hex(std::span<const std::uint8_t> bytes);

// The case under test: what a dying process prints ("fuzz case <name> #<i>
// seed <s>: <hex>"), and what a failed expectation should quote.
class Current {
 public:
  Current(std::string_view target, std::uint64_t seed);
  ~Current();
  void set(std::size_t index, std::span<const std::uint8_t> input);
  void set(std::size_t index, std::string_view input);
  // "<target> case #<i> (seed <s>): <hex>" for failure messages.
  std::string describe() const;
};

// Aborts the process with the current case printed when one allocation asks
// for more than `bytes` (the guard is off until set; 0 turns it off again).
void limit_allocations(std::size_t bytes);

}  // namespace olv::test::fuzz

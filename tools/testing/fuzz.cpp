/*
 * Supplies fuzz tests with repeatable random input, mutations of given inputs, and a report of the
 * running case when the process dies. A Current object fills one global record, which the signal
 * handlers, the sanitizer callback and the allocation check print to stderr. The set call has to
 * come before the case runs, or the report shows the previous one. The global new and delete
 * operators are replaced as well, so that a single oversized request ends the process with that
 * same report.
 */
#include "tools/testing/fuzz.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace olv::test::fuzz {
namespace {

// What a dying process prints; written by set() before each case and read
// only by the death handlers, which may not allocate.
constexpr std::size_t kShownBytes = 4096;
// Fixed arrays rather than strings, so that filling and printing the record never touches the
// heap, which may be corrupt by the time it is printed.
struct Record {
  char target[64] = {};
  std::uint64_t seed = 0;
  std::size_t index = 0;
  std::size_t size = 0;
  std::uint8_t bytes[kShownBytes] = {};
  bool active = false;
};
Record g_record;
// The largest size one allocation may ask for, in bytes; 0 turns the check off.
std::atomic<std::size_t> g_allocation_limit{0};

void write_all(const char* text, std::size_t n) {
  while (n > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped. On an error
    // it gives up, as a dying process has nowhere to report it.
    const ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void write_text(const char* text) { write_all(text, std::strlen(text)); }

// Fills the buffer from its end, because the digits come out lowest first: 305 stores 5, 0, 3 and
// prints from the 3. The longest 64-bit value has 20 digits, so 24 bytes are enough, and the do
// loop makes 0 print as one digit.
void write_number(std::uint64_t v) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 0);
  write_all(buf + i, sizeof buf - static_cast<std::size_t>(i));
}

// Async-signal-safe: no allocation, only write(2).
void print_record() {
  if (!g_record.active) return;
  write_text("\nfuzz case ");
  write_text(g_record.target);
  write_text(" #");
  write_number(g_record.index);
  write_text(" seed ");
  write_number(g_record.seed);
  write_text(" (rerun with OLV_FUZZ_SEED=");
  write_number(g_record.seed);
  write_text("): ");
  static constexpr char digits[] = "0123456789abcdef";
  // Only the first kShownBytes bytes were stored, while size holds the full length; the dots
  // printed after the hex mark a cut input.
  const std::size_t shown = std::min(g_record.size, kShownBytes);
  char pair[2];
  for (std::size_t i = 0; i < shown; ++i) {
    pair[0] = digits[g_record.bytes[i] >> 4];
    pair[1] = digits[g_record.bytes[i] & 15];
    write_all(pair, 2);
  }
  if (shown < g_record.size) write_text("...");
  write_text("\n");
}

// After the report the default action is restored and the signal raised again, so the parent still
// sees the process die from the original signal.
void on_fatal_signal(int sig) {
  print_record();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_death_report() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer owns the fatal signals; it calls this before it exits.
  __sanitizer_set_death_callback(+[] { print_record(); });
#endif
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
#if defined(__SANITIZE_ADDRESS__)
    // Taking over the other signals would replace the sanitizer's own handlers and lose its
    // report.
    if (sig != SIGABRT) continue;
#endif
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    ::sigaction(sig, &sa, nullptr);
  }
}

// Base 0 lets the number be written as decimal or as hex with 0x. The whole text has to parse:
// `12x` stops at the x and gives the fallback.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 0);
  return end != nullptr && *end == '\0' ? n : fallback;
}

constexpr std::uint64_t kInteresting64[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
                                           0x100000000ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};

}  // namespace

// The SplitMix64 generator: the state moves on by a fixed odd step and the rest only mixes a copy
// of it. The sequence therefore depends on the starting state alone, which is what makes a rerun
// with the same seed repeat its cases.
std::uint64_t Rng::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Favours small sizes while still reaching the maximum. With max 1000, the four equally likely
// draws cover 0 to 8, 0 to 64, 0 to 512 and 0 to 1000; the + 1 makes each upper end reachable.
std::size_t Rng::size(std::size_t max) {
  if (max == 0) return 0;
  switch (below(4)) {
    case 0: return below(std::min<std::size_t>(max, 8) + 1);
    case 1: return below(std::min<std::size_t>(max, 64) + 1);
    case 2: return below(std::min<std::size_t>(max, 512) + 1);
    default: return below(max + 1);
  }
}

std::uint64_t seed(std::uint64_t fallback) { return env_number("OLV_FUZZ_SEED", fallback); }
std::size_t cases(std::size_t fallback) { return static_cast<std::size_t>(env_number("OLV_FUZZ_CASES", fallback)); }

Bytes random_bytes(Rng& rng, std::size_t max_size) {
  Bytes out(rng.size(max_size));
  for (auto& b : out) b = rng.byte();
  return out;
}

// Applies a few random edits in a row, each working on the result of the one before. An edit that
// needs existing bytes does nothing on an empty buffer, though it still counts as a step. Adding,
// removing or reordering a random draw changes every later case of a given seed.
Bytes mutate(Rng& rng, std::span<const std::uint8_t> input, std::span<const Bytes> others, std::size_t max_size) {
  Bytes out(input.begin(), input.end());
  const std::size_t steps = 1 + rng.below(rng.chance(20) ? 16 : 4);
  for (std::size_t s = 0; s < steps; ++s) {
    switch (rng.below(8)) {
      case 0:  // flip a bit
        if (!out.empty()) out[rng.below(out.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
        break;
      case 1:  // set a byte
        if (!out.empty()) out[rng.below(out.size())] = rng.byte();
        break;
      case 2: {  // an interesting number, little or big endian
        if (out.empty()) break;
        const std::uint64_t v = kInteresting64[rng.below(std::size(kInteresting64))];
        // A width of 1, 2, 4 or 8 bytes. The value is cut to that width: 0x7FFF over two bytes is
        // 7F FF big endian and FF 7F little endian, and over one byte just FF. Bytes that would
        // pass the end of the buffer are dropped, so the length stays the same.
        const std::size_t width = std::size_t{1} << rng.below(4);
        const std::size_t at = rng.below(out.size());
        const bool big = rng.chance(50);
        for (std::size_t i = 0; i < width && at + i < out.size(); ++i) {
          out[at + i] = static_cast<std::uint8_t>(v >> (8 * (big ? width - 1 - i : i)));
        }
        break;
      }
      case 3: {  // erase a run
        if (out.empty()) break;
        const std::size_t at = rng.below(out.size());
        const std::size_t n = 1 + rng.below(std::min<std::size_t>(out.size() - at, 16));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4: {  // duplicate a run
        if (out.empty()) break;
        const std::size_t at = rng.below(out.size());
        const std::size_t n = 1 + rng.below(std::min<std::size_t>(out.size() - at, 32));
        // Copied out first, because inserting into the vector from its own range is not allowed.
        Bytes run(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + n));
        const std::size_t times = 1 + rng.below(rng.chance(10) ? 64 : 3);
        const std::size_t to = rng.below(out.size() + 1);
        for (std::size_t t = 0; t < times; ++t) out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), run.begin(), run.end());
        break;
      }
      case 5: {  // insert random bytes
        const std::size_t to = rng.below(out.size() + 1);
        const std::size_t n = 1 + rng.below(8);
        for (std::size_t i = 0; i < n; ++i) out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), rng.byte());
        break;
      }
      case 6: {  // splice in a piece of another input
        if (others.empty()) break;
        const Bytes& other = others[rng.below(others.size())];
        if (other.empty()) break;
        const std::size_t from = rng.below(other.size());
        const std::size_t n = 1 + rng.below(other.size() - from);
        const std::size_t to = rng.below(out.size() + 1);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), other.begin() + static_cast<std::ptrdiff_t>(from),
                   other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
      default:  // cut the end
        if (!out.empty()) out.resize(rng.below(out.size()));
        break;
    }
  }
  // The limit is applied once at the end, so the buffer may grow past max_size between steps.
  if (out.size() > max_size) out.resize(max_size);
  return out;
}

std::string mutate_text(Rng& rng, std::string_view input, std::span<const Bytes> others, std::size_t max_size) {
  const Bytes out = mutate(rng, to_bytes(input), others, max_size);
  return std::string(out.begin(), out.end());
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Copies at most 63 bytes of the name over a zeroed array, so it stays terminated for the
// handlers. There is one record for the whole process, so two live objects would overwrite each
// other's case.
Current::Current(std::string_view target, std::uint64_t seed) {
  std::memset(g_record.target, 0, sizeof g_record.target);
  std::memcpy(g_record.target, target.data(), std::min(target.size(), sizeof g_record.target - 1));
  g_record.seed = seed;
  g_record.active = true;
  install_death_report();
}

Current::~Current() { g_record.active = false; }

void Current::set(std::size_t index, std::span<const std::uint8_t> input) {
  g_record.index = index;
  g_record.size = input.size();
  // Skipped for empty input, whose data pointer may be null. Old bytes stay in the array, but size
  // keeps them from being shown.
  if (!input.empty()) std::memcpy(g_record.bytes, input.data(), std::min(input.size(), kShownBytes));
}

void Current::set(std::size_t index, std::string_view input) {
  set(index, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

std::string Current::describe() const {
  return std::string(g_record.target) + " case #" + std::to_string(g_record.index) + " (seed " +
         std::to_string(g_record.seed) + "): " +
         hex(std::span(g_record.bytes, std::min(g_record.size, kShownBytes)));
}

void limit_allocations(std::size_t bytes) { g_allocation_limit.store(bytes, std::memory_order_relaxed); }

}  // namespace olv::test::fuzz

// Every allocation of a fuzz test goes through here, so that a decoder that
// trusts a length from its input is caught on the spot.
namespace {

// The limit applies to each request by itself, not to the total in use. With a limit of 1000, any
// number of 1000-byte requests pass and one of 1001 ends the process.
void* checked_alloc(std::size_t size, std::size_t align) {
  const std::size_t limit = olv::test::fuzz::g_allocation_limit.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) {
    olv::test::fuzz::write_text("\nfuzz: one allocation asked for ");
    olv::test::fuzz::write_number(size);
    olv::test::fuzz::write_text(" bytes\n");
    olv::test::fuzz::print_record();
    // Exits at once, without destructors or atexit handlers, which could allocate and end up here
    // again.
    std::_Exit(3);
  }
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at alignment 64
  // become 128. Plain malloc gets at least 1 byte, because it may return null for 0 and that would
  // be taken for a failure.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return checked_alloc(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return checked_alloc(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t align) { return checked_alloc(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return checked_alloc(size, static_cast<std::size_t>(align));
}
// free takes memory from both malloc and aligned_alloc, so every form of delete can ignore the
// size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

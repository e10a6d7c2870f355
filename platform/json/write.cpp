#include "platform/json/write.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/json/detail/escape_path.h"
#include "platform/json/detail/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build SSSE3 and AVX2 code for chosen functions,
// the widest the processor has is used.
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define OLV_JSON_SSSE3 1
#include <immintrin.h>
#endif

namespace olv::json {
namespace {

// Bytes written as they are: printable ASCII but '"' and '\\'.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();
bool plain_ascii(unsigned char c) { return kPlainAscii[c]; }

// Marks the byte leaf that holds written JSON text rather than bytes.
constexpr std::uint64_t kRawTextSubtype = 0x6a736f6e;  // "json"

template <class B>
bool raw_bytes(const B& bytes) {
  return bytes.has_subtype() && bytes.subtype() == kRawTextSubtype;
}

// The escape of each ASCII byte that needs one, padded to eight bytes so it
// is copied whole; `size` bytes of it count.
struct Escape {
  char text[8];
  std::uint8_t size;
};
constexpr auto kEscapes = [] {
  constexpr char hex[] = "0123456789abcdef";
  std::array<Escape, 128> table{};
  for (int c = 0; c < 0x20; ++c) {
    table[static_cast<std::size_t>(c)] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]}, 6};
  }
  const std::pair<char, char> short_forms[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                               {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
  for (const auto& [c, letter] : short_forms) table[static_cast<std::size_t>(c)] = {{'\\', letter}, 2};
  return table;
}();

// Writes the byte at s[i] that is not plain ASCII, with the bytes of its
// UTF-8 sequence, and moves `i` past them. (`i` is only handed on through a
// copy, so it can stay in a register in the caller's loop.)
inline char* write_special(char* p, std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    const Escape& escape = kEscapes[c];
    std::memcpy(p, escape.text, sizeof escape.text);
    return p + escape.size;
  }
  // Well-formed UTF-8 is copied; a byte that starts none is replaced.
  const std::size_t start = i;
  std::size_t next = i;
  const std::uint32_t cp = detail::next_code_point(s, next);
  i = next;
  if (cp == 0xFFFD && next - start == 1) {
    std::memcpy(p, "\xEF\xBF\xBD", 3);
    return p + 3;
  }
  std::memcpy(p, s.data() + start, next - start);
  return p + (next - start);
}

// The room written text needs past six bytes per input byte (the longest
// escape): blocks are stored whole before their tails are known, and escapes
// are copied eight bytes at once.
constexpr std::size_t kWritePadding = 80;

// Writes s[i, ...) escaped at `p` until `i` reaches `stop`, and returns
// where it stopped: at `stop`, or up to fifteen bytes past it (up to three
// past `end`, when a UTF-8 sequence straddles it), `end` being as far as it
// may read. Plain bytes are copied a block at a time (the block's tail is
// simply overwritten after a byte that needs care).
char* write_escaped_general(char* p, std::string_view s, std::size_t& at, std::size_t stop, std::size_t end) {
  const char* const in = s.data();
  std::size_t i = at;
#if defined(__SSE2__)
  // A signed compare below 0x20 also marks bytes of 0x80 and up.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i < stop && i + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    const int marks = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space)));
    if (marks == 0) {
      i += 16;
      p += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(marks)));
    i += plain;
    p = write_special(p + plain, s, i);
  }
#endif
  while (i < stop) {
    if (plain_ascii(static_cast<unsigned char>(in[i]))) {
      *p++ = in[i++];
    } else {
      p = write_special(p, s, i);
    }
  }
  at = i;
  return p;
}

#if defined(OLV_JSON_SSSE3)
// For each mask of the bytes of an 8-byte half that need a backslash: the
// byte each place of the written text takes, 8 standing for the backslash
// (the half sits in bytes 0-7 of the shuffled register, backslashes in 8-15).
struct alignas(16) Expansion {
  std::uint8_t index[16];
};
constexpr auto kExpansions = [] {
  std::array<Expansion, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned k = 0;
    for (std::uint8_t j = 0; j < 8; ++j) {
      if ((mask >> j & 1) != 0) table[mask].index[k++] = 8;
      table[mask].index[k++] = j;
    }
    while (k < 16) table[mask].index[k++] = 0x80;
  }
  return table;
}();

[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline char* write_half(char* p, __m128i half_then_backslashes,
                                                                            unsigned mask) {
  const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpansions[mask].index));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(half_then_backslashes, index));
  return p + 8 + static_cast<unsigned>(std::popcount(mask));
}

[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline void copy64(char* to, const char* from) {
#pragma GCC unroll 4
  for (int k = 0; k < 64; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  }
}

// The ways a 64-byte block is written, once its marks are known (the bytes
// that need care; `count` of them). The block writers below find the marks
// with registers of 16 or of 32 bytes.
//
// One or two marks: the block is already stored whole; each escape is
// written where it belongs and the rest of the block copied again behind
// it. False, with nothing written that counts, for UTF-8 or when 64 bytes
// past the block cannot be read.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline bool write_few(char*& p, const char* block,
                                                                         std::uint64_t marks, int count,
                                                                         bool can_read_past) {
  const auto first = static_cast<std::size_t>(std::countr_zero(marks));
  const auto second = static_cast<std::size_t>(std::countr_zero(marks & (marks - 1)));
  const auto c1 = static_cast<unsigned char>(block[first]);
  const auto c2 = count == 2 ? static_cast<unsigned char>(block[second]) : c1;
  if ((c1 | c2) >= 0x80 || !can_read_past) [[unlikely]] return false;
  char* q = p + first;
  std::memcpy(q, kEscapes[c1].text, sizeof(Escape::text));
  q += kEscapes[c1].size;
  copy64(q, block + first + 1);
  std::size_t done = first + 1;
  if (count == 2) {
    q += second - done;
    std::memcpy(q, kEscapes[c2].text, sizeof(Escape::text));
    q += kEscapes[c2].size;
    copy64(q, block + second + 1);
    done = second + 1;
  }
  p = q + (64 - done);
  return true;
}

// A block of at most two marks, already stored whole at `p`: done when it
// has none, its escapes put in when it has one or two, and the general way
// takes it otherwise. Answers where the text goes on; `i` passes the block.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline char* write_stored_block(char* p, std::string_view s,
                                                                                   std::size_t& i, std::size_t end,
                                                                                   std::uint64_t marks, int count) {
  if (count == 0 || write_few(p, s.data() + i, marks, count, i + 128 <= s.size())) {
    i += 64;
    return count == 0 ? p + 64 : p;
  }
  return write_escaped_general(p, s, i, i + 64, end);
}

// Three marks or more, all among '"', '\\', \b \t \n \f \r, with each byte
// already swapped for its escape letter: each 8-byte half is spread out by
// a shuffle from the table, a backslash before each mark. No branch per
// escape, so a text with an escape every few words costs little more than
// plain text.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline void write_spread(char*& p, const __m128i (&swapped)[4],
                                                                            std::uint64_t marks) {
  const __m128i backslash = _mm_set1_epi8('\\');
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const auto mask = static_cast<unsigned>(marks >> (16 * k));
    p = write_half(p, _mm_unpacklo_epi64(swapped[k], backslash), mask & 0xFF);
    p = write_half(p, _mm_unpackhi_epi64(swapped[k], backslash), (mask >> 8) & 0xFF);
  }
}

// The letter of each control byte below 0x10 that has one.
#define OLV_JSON_LETTERS 0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0

// Text escaped 64 bytes at a time with 16-byte registers; blocks neither
// way takes (UTF-8, other control bytes) and the last bytes go the general
// way.
[[gnu::target("ssse3,popcnt")]] char* write_escaped_ssse3(char* p, std::string_view s, std::size_t& at,
                                                          std::size_t end) {
  const char* const in = s.data();
  std::size_t i = at;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i sixteen = _mm_set1_epi8(0x10);
  const __m128i zero = _mm_setzero_si128();
  const __m128i letters = _mm_setr_epi8(OLV_JSON_LETTERS);
  while (i + 64 <= end) {
    const char* const block = in + i;
    __m128i v[4];
    std::uint64_t marks = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
      // A signed compare below 0x20 also marks bytes of 0x80 and up.
      const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[k], quote), _mm_cmpeq_epi8(v[k], backslash)),
                                     _mm_cmplt_epi8(v[k], space));
      marks |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))} << (16 * k);
    }
    const int count = std::popcount(marks);
    if (count <= 2) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), v[k]);
      p = write_stored_block(p, s, i, end, marks, count);
      continue;
    }
    __m128i swapped[4];
    __m128i other = zero;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      // The shuffle gives 0 for bytes of 0x80 and up; bytes 0x10-0x1f are
      // dropped by the compare.
      const __m128i letter = _mm_and_si128(_mm_shuffle_epi8(letters, v[k]), _mm_cmplt_epi8(v[k], sixteen));
      const __m128i no_letter = _mm_cmpeq_epi8(letter, zero);
      other = _mm_or_si128(other, _mm_and_si128(_mm_cmplt_epi8(v[k], space), no_letter));
      swapped[k] = _mm_or_si128(_mm_and_si128(no_letter, v[k]), letter);
    }
    if (_mm_movemask_epi8(other) != 0) {
      p = write_escaped_general(p, s, i, i + 64, end);
      continue;
    }
    write_spread(p, swapped, marks);
    i += 64;
  }
  at = i;
  return write_escaped_general(p, s, at, end, end);
}

// The same with 32-byte registers.
[[gnu::target("avx2,popcnt")]] char* write_escaped_avx2(char* p, std::string_view s, std::size_t& at,
                                                        std::size_t end) {
  const char* const in = s.data();
  std::size_t i = at;
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i sixteen = _mm256_set1_epi8(0x10);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i letters = _mm256_setr_epi8(OLV_JSON_LETTERS, OLV_JSON_LETTERS);
  while (i + 64 <= end) {
    const char* const block = in + i;
    __m256i v[2];
    std::uint64_t marks = 0;
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
      // A signed compare below 0x20 also marks bytes of 0x80 and up.
      const __m256i m = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(v[k], quote), _mm256_cmpeq_epi8(v[k], backslash)),
          _mm256_cmpgt_epi8(space, v[k]));
      marks |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << (32 * k);
    }
    const int count = std::popcount(marks);
    if (count <= 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v[0]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v[1]);
      p = write_stored_block(p, s, i, end, marks, count);
      continue;
    }
    __m256i wide[2];
    __m256i other = zero;
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      const __m256i letter = _mm256_and_si256(_mm256_shuffle_epi8(letters, v[k]), _mm256_cmpgt_epi8(sixteen, v[k]));
      const __m256i no_letter = _mm256_cmpeq_epi8(letter, zero);
      other = _mm256_or_si256(other, _mm256_and_si256(_mm256_cmpgt_epi8(space, v[k]), no_letter));
      wide[k] = _mm256_or_si256(_mm256_and_si256(no_letter, v[k]), letter);
    }
    if (_mm256_movemask_epi8(other) != 0) {
      p = write_escaped_general(p, s, i, i + 64, end);
      continue;
    }
    const __m128i swapped[4] = {_mm256_castsi256_si128(wide[0]), _mm256_extracti128_si256(wide[0], 1),
                                _mm256_castsi256_si128(wide[1]), _mm256_extracti128_si256(wide[1], 1)};
    write_spread(p, swapped, marks);
    i += 64;
  }
  at = i;
  return write_escaped_general(p, s, at, end, end);
}
#undef OLV_JSON_LETTERS

// The widest way this processor has.
const detail::EscapePath kWidestPath = [] {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("popcnt")) return detail::EscapePath::general;
  if (__builtin_cpu_supports("avx2")) return detail::EscapePath::avx2;
  if (__builtin_cpu_supports("ssse3")) return detail::EscapePath::ssse3;
  return detail::EscapePath::general;
}();
#else
const detail::EscapePath kWidestPath = detail::EscapePath::general;
#endif

std::atomic<detail::EscapePath> g_path_limit{detail::EscapePath::avx2};

// Writes s[i, end) escaped at `p` and returns where it stopped: at `end`, or
// up to three bytes past it when a UTF-8 sequence straddles it. The room at
// `p` must hold six bytes per input byte and kWritePadding more.
char* write_escaped(char* p, std::string_view s, std::size_t& at, std::size_t end) {
  switch (std::min(kWidestPath, g_path_limit.load(std::memory_order_relaxed))) {
#if defined(OLV_JSON_SSSE3)
    case detail::EscapePath::avx2:
      return write_escaped_avx2(p, s, at, end);
    case detail::EscapePath::ssse3:
      return write_escaped_ssse3(p, s, at, end);
#endif
    default:
      return write_escaped_general(p, s, at, end, end);
  }
}

void write_string(std::string& out, std::string_view s) {
  // Escaped straight into the string's own buffer, in pieces so that the
  // room kept for the worst case stays small for long texts.
  constexpr std::size_t kPiece = 4096;
  std::size_t i = 0;
  bool first = true;
  do {
    const std::size_t end = std::min(s.size(), i + kPiece);
    const std::size_t used = out.size();
    // Six bytes per input byte at most, the two quotes, and the padding.
    out.resize_and_overwrite(used + 6 * (end - i) + 2 + kWritePadding, [&](char* buf, std::size_t) {
      char* p = buf + used;
      if (first) *p++ = '"';
      p = write_escaped(p, s, i, end);
      if (i == s.size()) *p++ = '"';
      return static_cast<std::size_t>(p - buf);
    });
    first = false;
  } while (i < s.size());
}

template <class Int>
void write_integer(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent < 0: compact. Containers are walked with an explicit stack, so a
// value nested to any depth is written without deep recursion.
template <class J>
void write_value(std::string& out, const J& root, int indent, int base_depth) {
  using Type = nlohmann::json::value_t;
  struct Frame {
    const J* container;
    typename J::const_iterator next;
    bool object;
  };
  std::vector<Frame> open;
  const auto depth = [&] { return base_depth + static_cast<int>(open.size()); };
  // Writes a scalar or an empty container whole, or opens a container.
  const auto start = [&](const J& j) {
    switch (j.type()) {
      case Type::boolean:
        out += j.template get<bool>() ? "true" : "false";
        return;
      case Type::number_integer:
        write_integer(out, j.template get<std::int64_t>());
        return;
      case Type::number_unsigned:
        write_integer(out, j.template get<std::uint64_t>());
        return;
      case Type::number_float:
        out += format_f64(j.template get<double>());
        return;
      case Type::string:
        write_string(out, j.template get_ref<const std::string&>());
        return;
      case Type::array:
      case Type::object: {
        const bool object = j.type() == Type::object;
        if (j.empty()) {
          out += object ? "{}" : "[]";
          return;
        }
        out.push_back(object ? '{' : '[');
        open.push_back(Frame{&j, j.cbegin(), object});
        return;
      }
      case Type::binary: {
        // Byte contents (a file read for the interface): an array of the byte
        // values, written straight from the bytes, which may be many.
        const auto& bytes = j.get_binary();
        if (raw_bytes(bytes)) {
          const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          const Ordered laid_out = indent < 0 ? Ordered() : Ordered::parse(text, nullptr, false);
          if (indent < 0 || laid_out.is_discarded()) {
            out.append(text);
          } else {
            write_value(out, laid_out, indent, depth());
          }
          return;
        }
        if (bytes.empty()) {
          out += "[]";
          return;
        }
        if (indent < 0) out.reserve(out.size() + bytes.size() * 4 + 2);
        out.push_back('[');
        bool first = true;
        for (std::uint8_t b : bytes) {
          if (!first) out.push_back(',');
          first = false;
          newline(out, indent, depth() + 1);
          write_integer(out, std::uint64_t{b});
        }
        newline(out, indent, depth());
        out.push_back(']');
        return;
      }
      default:
        out += "null";
        return;
    }
  };
  start(root);
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next == f.container->cend()) {
      const bool object = f.object;
      open.pop_back();
      newline(out, indent, depth());
      out.push_back(object ? '}' : ']');
      continue;
    }
    if (f.next != f.container->cbegin()) out.push_back(',');
    newline(out, indent, depth());
    const auto item = f.next++;
    if (f.object) {
      write_string(out, item.key());
      out += indent < 0 ? ":" : ": ";
    }
    start(*item);  // may grow the stack: f is not used after this
  }
}

template <class J>
std::string write(const J& j, int indent) {
  std::string out;
  write_value(out, j, indent, 0);
  return out;
}

}  // namespace

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

namespace detail {
EscapePath escape_path() { return std::min(kWidestPath, g_path_limit.load(std::memory_order_relaxed)); }
void limit_escape_path(EscapePath widest) { g_path_limit.store(widest, std::memory_order_relaxed); }
}  // namespace detail

Ordered raw_text(std::string_view text) {
  // From byte pointers the copy is one block move, not a conversion per character.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Ordered::binary(Ordered::binary_t::container_type(bytes, bytes + text.size()), kRawTextSubtype);
}

bool is_raw_text(const Ordered& value) { return value.is_binary() && raw_bytes(value.get_binary()); }

std::string dump(const Value& value) { return write(value, -1); }
std::string dump(const Ordered& value) { return write(value, -1); }
std::string dump_pretty(const Value& value) { return write(value, 2); }
std::string dump_pretty(const Ordered& value) { return write(value, 2); }

}  // namespace olv::json

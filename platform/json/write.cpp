#include "platform/json/write.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/json/detail/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olv::json {
namespace {

#if !defined(__SSE2__)
// Bytes written as they are: printable ASCII but '"' and '\\'.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();
bool plain_ascii(unsigned char c) { return kPlainAscii[c]; }
#endif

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

#if defined(__SSE2__)
// Block bytes that need care: '"', '\\', below 0x20 and, through the signed
// compare, 0x80 and up.
inline unsigned care_marks(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space))));
}

inline __m128i load16(const char* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); }
inline void store16(char* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }

[[gnu::always_inline]] inline void copy64(char* to, const char* from) {
  const __m128i a = load16(from), b = load16(from + 16), c = load16(from + 32), d = load16(from + 48);
  store16(to, a);
  store16(to + 16, b);
  store16(to + 32, c);
  store16(to + 48, d);
}

// Writes the block s[i, i + len), len <= 64, at `p`, and moves `i` past it
// (further when a UTF-8 sequence runs over its end). 128 bytes from s[i] on
// must be readable, and 64 bytes past the text written must be room.
//
// The block is copied whole first; at each byte that needs care its escape
// is written, then the rest of the block is copied again behind it. Every
// copy is unconditional: a text with an escape every few words costs a few
// stores per escape and no branch that depends on the text.
[[gnu::always_inline]] inline char* write_block(char* p, std::string_view s, std::size_t& i, std::size_t len) {
  const char* const in = s.data() + i;
  const __m128i a = load16(in), b = load16(in + 16), c = load16(in + 32), d = load16(in + 48);
  store16(p, a);
  store16(p + 16, b);
  store16(p + 32, c);
  store16(p + 48, d);
  std::uint64_t marks = std::uint64_t{care_marks(a)} | std::uint64_t{care_marks(b)} << 16 |
                        std::uint64_t{care_marks(c)} << 32 | std::uint64_t{care_marks(d)} << 48;
  if (len < 64) marks &= (std::uint64_t{1} << len) - 1;
  std::size_t done = 0;  // block bytes written; the next one goes to `p`
  while (marks != 0) {
    const auto at = static_cast<std::size_t>(std::countr_zero(marks));
    p += at - done;
    const auto byte = static_cast<unsigned char>(in[at]);
    if (byte < 0x80) [[likely]] {
      const Escape& escape = kEscapes[byte];
      std::memcpy(p, escape.text, sizeof escape.text);
      p += escape.size;
      done = at + 1;
      marks &= marks - 1;
    } else {
      std::size_t next = i + at;
      p = write_special(p, s, next);
      done = next - i;
      if (done >= len) {
        i = next;
        return p;
      }
      marks &= ~std::uint64_t{0} << done;
    }
    copy64(p, in + done);
  }
  i += len;
  return p + (len - done);
}
#endif

// Writes s[i, end) escaped at `p` and returns where it stopped: at `end`, or
// up to three bytes past it when a UTF-8 sequence straddles it. The room at
// `p` must hold six bytes per input byte (the longest escape) and
// kWritePadding more, which the block writer's whole copies may run into.
constexpr std::size_t kWritePadding = 72;

char* write_escaped(char* p, std::string_view s, std::size_t& at, std::size_t end) {
  std::size_t i = at;
#if defined(__SSE2__)
  while (i < end && i + 128 <= s.size()) p = write_block(p, s, i, std::min<std::size_t>(64, end - i));
  if (i < end) {
    // The last bytes of the text, from a copy with room to read past them.
    char tail[256] = {};
    const std::size_t rest = s.size() - i;
    std::memcpy(tail, s.data() + i, rest);
    const std::string_view t(tail, rest);
    std::size_t j = 0;
    while (i + j < end) p = write_block(p, t, j, std::min<std::size_t>(64, end - i - j));
    i += j;
  }
#else
  while (i < end) {
    if (plain_ascii(static_cast<unsigned char>(s[i]))) {
      *p++ = s[i++];
    } else {
      p = write_special(p, s, i);
    }
  }
#endif
  at = i;
  return p;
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

Ordered raw_text(std::string_view text) {
  return Ordered::binary(Ordered::binary_t::container_type(text.begin(), text.end()), kRawTextSubtype);
}

bool is_raw_text(const Ordered& value) { return value.is_binary() && raw_bytes(value.get_binary()); }

std::string dump(const Value& value) { return write(value, -1); }
std::string dump(const Ordered& value) { return write(value, -1); }
std::string dump_pretty(const Value& value) { return write(value, 2); }
std::string dump_pretty(const Ordered& value) { return write(value, 2); }

}  // namespace olv::json

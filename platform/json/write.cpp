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

// Writes s[i, end) escaped at `p` and returns where it stopped: at `end`, or
// up to three bytes past it when a UTF-8 sequence straddles it. The room at
// `p` must hold six bytes per input byte (the longest escape) and eight more,
// so plain bytes are copied a block at a time (the block's tail is simply
// overwritten after a byte that needs care) and escapes eight bytes at once.
char* write_escaped(char* p, std::string_view s, std::size_t& at, std::size_t end) {
  const char* const in = s.data();
  std::size_t i = at;
#if defined(__SSE2__)
  // A signed compare below 0x20 also marks bytes of 0x80 and up.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= end) {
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
  while (i < end) {
    if (plain_ascii(static_cast<unsigned char>(in[i]))) {
      *p++ = in[i++];
    } else {
      p = write_special(p, s, i);
    }
  }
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
    // Six bytes per input byte at most, the two quotes, and the padding of
    // the last escape.
    out.resize_and_overwrite(used + 6 * (end - i) + 2 + sizeof(Escape::text), [&](char* buf, std::size_t) {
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

#include "platform/json/cursor.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/detail/chars.h"
#include "platform/json/detail/utf8.h"

namespace olv::json {

namespace {

using detail::hex_value;
using detail::is_digit;

}  // namespace

bool Cursor::at_value() {
  if (failed_) return false;
  skip_blanks();
  if (i_ >= s_.size()) return fail();
  return true;
}

Cursor::Next Cursor::peek() {
  if (failed_) return Next::none;
  skip_blanks();
  if (i_ >= s_.size()) return Next::none;
  switch (s_[i_]) {
    case 'n': return Next::null;
    case 't':
    case 'f': return Next::boolean;
    case '"': return Next::string;
    case '[': return Next::array;
    case '{': return Next::object;
    default: return s_[i_] == '-' || is_digit(s_[i_]) ? Next::number : Next::none;
  }
}

bool Cursor::null() {
  if (!at_value()) return false;
  if (s_.substr(i_, 4) != "null") return fail();
  i_ += 4;
  return true;
}

bool Cursor::boolean(bool& out) {
  if (!at_value()) return false;
  if (s_.substr(i_, 4) == "true") {
    i_ += 4;
    out = true;
    return true;
  }
  if (s_.substr(i_, 5) == "false") {
    i_ += 5;
    out = false;
    return true;
  }
  return fail();
}

bool Cursor::number_literal(std::string_view& literal, bool& integer) {
  if (!at_value()) return false;
  const std::size_t begin = i_;
  if (s_[i_] == '-') ++i_;
  if (i_ >= s_.size() || !is_digit(s_[i_])) return fail();
  if (s_[i_] == '0') {
    ++i_;
    if (i_ < s_.size() && is_digit(s_[i_])) return fail();
  } else {
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
  }
  integer = true;
  if (i_ < s_.size() && s_[i_] == '.') {
    integer = false;
    ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    if (i_ == digits) return fail();
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    integer = false;
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    if (i_ == digits) return fail();
  }
  literal = s_.substr(begin, i_ - begin);
  return true;
}

bool Cursor::unsigned_integer(std::uint64_t& out) {
  std::string_view literal;
  bool integer = false;
  if (!number_literal(literal, integer)) return false;
  if (!integer || literal.front() == '-') return fail();
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  if (ec != std::errc() || end != literal.data() + literal.size()) return fail();
  return true;
}

bool Cursor::signed_integer(std::int64_t& out) {
  std::string_view literal;
  bool integer = false;
  if (!number_literal(literal, integer)) return false;
  // -0 reads as a floating value elsewhere (see Kind), so it is no integer here either.
  if (!integer || literal == "-0") return fail();
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  if (ec != std::errc() || end != literal.data() + literal.size()) return fail();
  return true;
}

bool Cursor::string(std::string_view& out) {
  if (!at_value()) return false;
  if (s_[i_] != '"') return fail();
  ++i_;
  return string_body(out);
}

bool Cursor::string_body(std::string_view& out) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const auto has_zero_byte = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  std::uint64_t high_bits = 0;
  std::size_t start = i_;
  bool escaped = false;
  for (;;) {
    // Most bytes need no attention: sixteen, then eight at a time while no
    // quote, backslash or control byte is among them.
#if defined(__SSE2__)
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i below_space = _mm_set1_epi8(0x1f);
      // Set where a byte is a quote, a backslash or a control byte.
      const auto stops = [&](__m128i v) {
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
      };
      __m128i seen = _mm_setzero_si128();  // every byte passed, for the bytes above ASCII
      while (i_ + 16 <= s_.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i_));
        if (const unsigned stop = stops(v); stop != 0) {
          const unsigned before = (1u << __builtin_ctz(stop)) - 1;
          if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & before) != 0) high_bits |= highs;
          i_ += static_cast<std::size_t>(__builtin_ctz(stop));
          break;
        }
        seen = _mm_or_si128(seen, v);
        i_ += 16;
      }
      if (_mm_movemask_epi8(seen) != 0) high_bits |= highs;
    }
#endif
    while (i_ + 8 <= s_.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, s_.data() + i_, 8);
      if (has_zero_byte(w ^ (ones * '"')) || has_zero_byte(w ^ (ones * '\\')) || ((w - ones * 0x20) & ~w & highs) != 0) {
        break;
      }
      high_bits |= w;
      i_ += 8;
    }
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high_bits |= c;
      ++i_;
    }
    if (i_ >= s_.size()) return fail();
    const char c = s_[i_];
    if (c == '"') {
      if (escaped) {
        buffer_.append(s_.data() + start, i_ - start);
        out = buffer_;
      } else {
        out = s_.substr(start, i_ - start);
      }
      ++i_;
      // Escapes only add well-formed sequences; raw bytes need a look when any is above ASCII.
      if ((high_bits & highs) != 0 && !detail::is_valid_utf8(out)) return fail();
      return true;
    }
    if (c != '\\') return fail();  // a control byte
    if (!escaped) buffer_.clear();
    escaped = true;
    buffer_.append(s_.data() + start, i_ - start);
    ++i_;
    if (!escape()) return false;
    start = i_;
  }
}

bool Cursor::escape() {
  if (i_ >= s_.size()) return fail();
  const char c = s_[i_++];
  switch (c) {
    case '"': buffer_.push_back('"'); return true;
    case '\\': buffer_.push_back('\\'); return true;
    case '/': buffer_.push_back('/'); return true;
    case 'b': buffer_.push_back('\b'); return true;
    case 'f': buffer_.push_back('\f'); return true;
    case 'n': buffer_.push_back('\n'); return true;
    case 'r': buffer_.push_back('\r'); return true;
    case 't': buffer_.push_back('\t'); return true;
    case 'u': break;
    default: return fail();
  }
  auto hex4 = [&](std::uint32_t& n) {
    if (s_.size() < i_ + 4) return false;
    n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(s_[i_++]);
      if (v < 0) return false;
      n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  };
  std::uint32_t high = 0;
  if (!hex4(high) || (high >= 0xDC00 && high <= 0xDFFF)) return fail();
  if (high < 0xD800 || high > 0xDBFF) {
    detail::append_utf8(buffer_, high);
    return true;
  }
  std::uint32_t low = 0;
  if (s_.substr(i_, 2) != "\\u") return fail();
  i_ += 2;
  if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
  detail::append_utf8(buffer_, 0x10000 + (((high - 0xD800) << 10) | (low - 0xDC00)));
  return true;
}

bool Cursor::open(char bracket) {
  if (!at_value()) return false;
  if (s_[i_] != bracket || depth_ >= kMaxDepth) return fail();
  ++i_;
  first_[++depth_] = true;
  return true;
}

bool Cursor::begin_array() { return open('['); }
bool Cursor::begin_object() { return open('{'); }

// At a container's end or before its next item: takes the closing bracket
// (answering false) or, between items, the comma.
bool Cursor::close(char bracket) {
  if (!at_value() || depth_ == 0) return fail();
  if (s_[i_] == bracket) {
    ++i_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (s_[i_] != ',') return fail();
  ++i_;
  return at_value();
}

bool Cursor::element() { return close(']'); }

bool Cursor::member(std::string_view& key) {
  if (!close('}')) return false;
  // After a comma a key must follow: "{"a":1,}" fails here.
  if (s_[i_] != '"') return fail();
  ++i_;
  if (!string_body(key)) return false;
  skip_blanks();
  if (i_ >= s_.size() || s_[i_] != ':') return fail();
  ++i_;
  return true;
}

bool Cursor::scalar() {
  switch (s_[i_]) {
    case 'n': return null();
    case 't':
    case 'f': {
      bool b = false;
      return boolean(b);
    }
    case '"': {
      ++i_;
      std::string_view text;
      return string_body(text);
    }
    default: {
      std::string_view literal;
      bool integer = false;
      return number_literal(literal, integer);
    }
  }
}

// Containers are walked in one loop with the open brackets on a stack of
// its own, rather than a call per value: a large record's nested arrays
// and objects cost a few comparisons per value.
bool Cursor::skip(std::string_view* raw) {
  if (!at_value()) return false;
  const std::size_t begin = i_;
  const char first = s_[i_];
  if (first != '[' && first != '{') {
    if (!scalar()) return fail();
  } else {
    std::array<char, kMaxDepth + 1> open{};  // the closing bracket of each
    std::size_t depth = 0;
    // After an opening bracket or a comma: a value (or, in an object, a key
    // and a colon first) comes next; `closable` when the bracket may close
    // right away.
    bool closable = true;
    char c = first;
    for (;;) {
      if (c == '[' || c == '{') {
        if (depth_ + depth >= kMaxDepth) return fail();
        open[++depth] = c == '[' ? ']' : '}';
        ++i_;
        closable = true;
      } else if (!scalar()) {
        return fail();
      } else {
        closable = false;
      }
      // After a value (closable false) or an opening bracket (true): a comma,
      // the closing bracket, or, after an opening bracket, the first item.
      for (;;) {
        skip_blanks();
        if (i_ >= s_.size()) return fail();
        c = s_[i_];
        if (c == open[depth]) {
          ++i_;
          if (--depth == 0) break;
          closable = false;
          continue;
        }
        if (!closable) {
          if (c != ',') return fail();
          ++i_;
          skip_blanks();
          if (i_ >= s_.size()) return fail();
          c = s_[i_];
        }
        break;
      }
      if (depth == 0) break;
      if (open[depth] == '}') {
        std::string_view key;
        if (c != '"') return fail();
        ++i_;
        if (!string_body(key)) return fail();
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != ':') return fail();
        ++i_;
        skip_blanks();
        if (i_ >= s_.size()) return fail();
        c = s_[i_];
      }
    }
  }
  if (raw != nullptr) *raw = s_.substr(begin, i_ - begin);
  return true;
}

bool Cursor::finish() {
  if (failed_ || depth_ != 0) return fail();
  skip_blanks();
  if (i_ != s_.size()) return fail();
  return true;
}

}  // namespace olv::json

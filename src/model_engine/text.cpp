/*
 * Trims, counts, cuts, lower-cases and quotes UTF-8 text. Character borders are found from the
 * bytes alone: a byte of the form 10xxxxxx continues a character, and any other byte starts one.
 * Trimming and cutting return views into the caller's text, which must outlive them, while
 * lower-casing and quoting build new strings.
 */
#include "src/model_engine/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace olv::model_engine {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `i` (the text is taken as valid UTF-8;
// a stray byte reads as itself, which is never white space beyond ASCII).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto b = static_cast<unsigned char>(s[i]);
  // The leading bits give the length. For E3 80 80 the first byte selects 3 bytes and contributes
  // 0x3, and the two others add six zero bits each, giving U+3000.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, so the loop below cannot read
  // past the end.
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  length = n;
  return c;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, start, n))) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Going backwards, the character's first byte has to be found before it can be decoded, so
    // continuation bytes are stepped over, though never to before `start`.
    std::size_t begin = end - 1;
    while (begin > start && is_continuation(text[begin])) --begin;
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, begin, n))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_continuation(c);
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // The cut is made where the next character begins, so none is split: "aéb" with count 2 stops
    // at byte 3 and gives "aé". A shorter text comes back whole.
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. With it they are copied as they are, so multi-byte characters stay
        // intact.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          auto u = static_cast<unsigned char>(c);
          out += "\\u{";
          if (u >= 0x10) out += hex[u >> 4];
          out += hex[u & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace olv::model_engine

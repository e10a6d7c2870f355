/*
 * Checks, repairs, converts and trims text that is meant to be UTF-8. sanitize_utf8 and utf8_error
 * walk the bytes with the same scan_sequence, so they agree on where an ill-formed part starts and
 * how long it is; one replaces it, the other reports the first and stops. trim_white_space steps
 * through code points with ICU's macros, and decode_charset leaves the conversion to iconv.
 */
#include "platform/url/utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace olv::url {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequence that starts at i: its length when well-formed, else the length
// of its maximal ill-formed part (at least one byte) and whether the text
// ended inside it.
struct Sequence {
  std::size_t length = 1;
  bool valid = true;
  bool truncated = false;
};

// Needs i < bytes.size(). lower and upper bound the next byte expected; the lead byte narrows them
// for the second byte only, which shuts out overlong forms as well as the cases noted below.
Sequence scan_sequence(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {};
  int needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5 to FF lie
    // beyond Unicode's range.
    return {1, false, false};
  }
  std::size_t j = i + 1;
  int seen = 0;
  // With E2 82 at the end of the text, seen is 1 of 2 and j reaches the size: length 2, truncated.
  // With E2 82 41 the loop breaks at 41: length 2, not truncated, and 41 is scanned next as ASCII.
  while (seen < needed && j < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[j]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++seen;
    ++j;
  }
  // The byte that broke the sequence starts over on its own.
  return {j - i, seen == needed, seen < needed && j == bytes.size()};
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  // Plain ASCII, the usual case, is valid as it stands.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Sequence seq = scan_sequence(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out += kReplacement;
    }
    i += seq.length;
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = scan_sequence(bytes, i);
    if (!seq.valid) {
      if (seq.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(seq.length) + " bytes from index " + std::to_string(i);
    }
    i += seq.length;
  }
  return std::nullopt;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    // The macro sets c negative on an ill-formed sequence, so that test comes before the property
    // lookup.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buf[16384];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // iconv may have written output before it failed, so the buffer is kept before r is looked at.
    out.append(buf, sizeof buf - o_left);
    if (r == static_cast<std::size_t>(-1)) {
      // A full buffer is no data error: in and in_left have advanced, and the next round goes on
      // with an empty buffer.
      if (errno == E2BIG) continue;
      // An ill-formed or unmappable byte, or a cut-off sequence at the end.
      out += kReplacement;
      ++in;
      --in_left;
      // Puts the converter back in its initial shift state before the next byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace olv::url

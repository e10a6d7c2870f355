/*
 * Turns floating-point numbers and strings into text, both for JSON output and for error messages.
 * Numbers go through std::to_chars in scientific form, and the digits and exponent taken from it
 * are then placed by hand, so the notation follows the rules here and not those of the library.
 * One layout switches to an exponent for very small and very large numbers, the other writes every
 * finite number in full. Strings are cut by character count and quoted with escapes. The functions
 * share no state and can be called in any order.
 */
#include "platform/json/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unicode/uchar.h>

#include "platform/json/detail/utf8.h"

namespace olv::json {
namespace {

// Lays out shortest scientific digits ("d.ddde±x" from to_chars) by the
// number rules above.
std::string layout(std::string_view scientific) {
  std::string out;
  std::string_view s = scientific;
  if (!s.empty() && s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t e_at = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view e = s.substr(e_at + 1);
  // from_chars rejects a leading '+', so it is stepped over; a '-' is left for it to read.
  // "1.5e-07" gives digits "15" and exponent -7.
  std::from_chars(e.data() + (e.front() == '+' ? 1 : 0), e.data() + e.size(), exponent);
  // Zero returns before the layout, with its sign already in out, so negative zero becomes "-0.0".
  if (digits == "0") return out + "0.0";
  const int count = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // The first digit stands at place -exponent after the point: 1.5e-03 has exponent -3, so two
      // zeros precede "15" and give 0.0015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count <= exponent + 1) {
      out += digits;
      // The digits end before the units place, so zeros fill up to it: "5" with exponent 2 gets
      // two zeros and becomes 500.0.
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      // exponent + 1 digits belong before the point: "12345" with exponent 2 splits into 123.45.
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
  }
  out.push_back(digits.front());
  if (count > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // to_string drops the zero padding that to_chars puts in the exponent, so "e-07" is written as
  // e-7.
  out += std::to_string(std::abs(exponent));
  return out;
}

// Shortest scientific digits of a finite double: the sign, the digits without
// the point, and the power of ten of the first digit.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The value must be finite, since the parsing relies on an 'e' in the text; display_f64 handles
// the other values first. -12.5 gives negative = true, digits "125" and exponent 1.
Shortest shortest_digits(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Shortest out;
  if (!s.empty() && s.front() == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e_at = s.find('e');
  for (char c : s.substr(0, e_at)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::string_view e = s.substr(e_at + 1);
  std::from_chars(e.data() + (e.front() == '+' ? 1 : 0), e.data() + e.size(), out.exponent);
  return out;
}

// Being a template keeps a float a float up to to_chars, which picks the shortest digits for that
// type: 0.1f yields 1, where the same value as a double would need 0.10000000149011612.
template <class F>
std::string format_float(F value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

bool needs_unicode_escape(std::uint32_t cp) {
  // Tested before the category, because combining marks would otherwise fall into the default case
  // and attach themselves to the character printed before them.
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
  // The plain space is itself a U_SPACE_SEPARATOR, so it has to be let through before the switch;
  // other spaces, such as U+00A0, are escaped.
  if (cp == ' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string format_f64(double value) { return format_float(value); }

std::string display_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const Shortest s = shortest_digits(value);
  std::string out = s.negative ? "-" : "";
  if (s.digits == "0") return out + "0";
  const int count = static_cast<int>(s.digits.size());
  if (s.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out += s.digits;
  } else if (count <= s.exponent + 1) {
    out += s.digits;
    // 1.8446744073709552e+19 has 17 digits and exponent 19, so three zeros complete the 20 digits
    // before the point.
    out.append(static_cast<std::size_t>(s.exponent + 1 - count), '0');
  } else {
    out += s.digits.substr(0, static_cast<std::size_t>(s.exponent + 1));
    out.push_back('.');
    out += s.digits.substr(static_cast<std::size_t>(s.exponent + 1));
  }
  return out;
}
std::string format_f32(float value) { return format_float(value); }

// Goes through decimal text, because a plain cast keeps the binary value and would make 0.1f print
// as 0.10000000149011612.
double widen_f32(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  double wide = 0;
  std::from_chars(buf, r.ptr, wide);
  return wide;
}

std::string clip_argument(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character starts at a byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The old count is compared, so the cut falls where character 201 begins: exactly 200
    // characters come back whole, and a multi-byte character is not split.
    if (chars++ == kQuotedArgumentChars) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const std::size_t start = i;
    // Advances i past the character; the loop header has no increment and depends on this.
    const std::uint32_t cp = detail::next_code_point(text, i);
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (needs_unicode_escape(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else if (i - start > 0 && cp != 0xFFFD) {
      // Printable characters keep their source bytes. U+FFFD takes the other branch, so the bytes
      // it was decoded from are not copied.
      out.append(text.substr(start, i - start));
    } else {
      detail::append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace olv::json

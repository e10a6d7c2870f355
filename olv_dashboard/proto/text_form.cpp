#include "olv_dashboard/proto/text_form.h"

#include <unicode/uchar.h>

#include <charconv>

namespace olv_dashboard::text {
namespace {

// Separators, controls, format, private-use, surrogate and unassigned code
// points are escaped, as are combining marks, which would otherwise attach
// to the character printed before them.
bool escaped(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

void append_hex_escape(std::string& out, std::uint32_t c) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, c, 16);
  out += "\\u{";
  out.append(buf, end);
  out += '}';
}

// Decodes one UTF-8 sequence at s[i]; the input is valid UTF-8 for every
// string a message holds, but a stray byte is shown escaped rather than
// trusted.
std::uint32_t next_code_point(std::string_view s, std::size_t& i, bool& ok) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  ok = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && i + len <= s.size());
  if (!ok) {
    ++i;
    return c;
  }
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    bool ok;
    const std::uint32_t cp = next_code_point(s, i, ok);
    if (!ok || escaped(static_cast<UChar32>(cp))) {
      append_hex_escape(out, cp);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_byte_list(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    append_number(out, bytes[i]);
  }
  out += ']';
}

}  // namespace olv_dashboard::text

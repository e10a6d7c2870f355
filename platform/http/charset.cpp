/*
 * Turns a response body into UTF-8 text. decode_text takes the label from charset_of, cleans the
 * body directly when the label means UTF-8 or is empty, and otherwise tries decode_charset,
 * falling back to the same cleaning when that yields nothing.
 */
#include "platform/http/charset.h"

#include <cctype>

#include "platform/url/utf8.h"

namespace olv::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 0x7F.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_utf8_label(std::string_view cs) { return cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "unicode-1-1-utf-8"; }

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::string ct = lower(content_type);
  std::size_t at = ct.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = ct.substr(at + 8);
  std::size_t end = value.find(';');
  if (end != std::string::npos) value.resize(end);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  // The size check keeps a lone quote from counting as a pair. A value of "UTF-8" in quotes comes
  // out as utf-8.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

std::string decode_text(std::string_view body, std::string_view content_type) {
  std::string cs = charset_of(content_type);
  if (is_utf8_label(cs)) return url::sanitize_utf8(body);
  // Latin-1 labels mean windows-1252 on the web.
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "us-ascii" || cs == "ascii") cs = "windows-1252";
  auto decoded = url::decode_charset(body, cs);
  return decoded ? std::move(*decoded) : url::sanitize_utf8(body);
}

}  // namespace olv::http

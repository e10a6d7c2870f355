/*
 * Turns bytes into "%XX" escapes and back. Which bytes a set escapes is written as comparisons,
 * evaluated at compile time into tables, and answered at run time by one array access. The
 * set-based encoders go through that lookup, while the unreserved encoder tests its own short list
 * of kept characters and the decoder needs no set.
 */
#include "platform/url/percent_encode.h"

#include <array>

namespace olv::url {
namespace {

// The order must match the enumerators: tables are filled by position here but looked up by
// enumerator value, so a swapped pair would answer for each other.
constexpr std::array<EncodeSet, 7> kSets = {
    EncodeSet::c0_control, EncodeSet::fragment, EncodeSet::query,    EncodeSet::special_query,
    EncodeSet::path,       EncodeSet::userinfo, EncodeSet::component};

// Larger sets build on smaller ones, so component goes through userinfo and path to query. '%' is
// in component alone: there "%20" becomes "%2520", while the other sets leave existing escapes
// intact.
constexpr bool ascii_in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return ascii_in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return ascii_in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return ascii_in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::component:
      return ascii_in_set(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' ||
             c == ',';
  }
  return true;
}

// One 256-bit table per set, built at compile time.
using Table = std::array<bool, 256>;

constexpr std::array<Table, kSets.size()> build_tables() {
  std::array<Table, kSets.size()> tables{};
  for (std::size_t s = 0; s < kSets.size(); ++s) {
    for (int c = 0; c < 256; ++c) {
      tables[s][static_cast<std::size_t>(c)] = ascii_in_set(static_cast<unsigned char>(c), kSets[s]);
    }
  }
  return tables;
}

constexpr auto kTables = build_tables();

constexpr char kHex[] = "0123456789ABCDEF";


}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return kTables[static_cast<std::size_t>(set)][byte];
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_encode_unreserved(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Where char is signed, 0xC3 would be negative and index before kHex; as unsigned it gives
    // digits 12 and 3, "C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' that starts no full escape is copied alone and scanning resumes at the next character,
    // so "%%41" gives "%A". Decoded bytes are not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace olv::url

#pragma once

#include <string>
#include <string_view>

namespace olv::url {

// The URL percent-encode sets, each a superset of the one before it except
// that special_query and path both extend query. Every byte >= 0x7F is in all
// of them.
enum class EncodeSet {
  c0_control,     // C0 controls and non-ASCII
  fragment,       // + space " < > `
  query,          // + space " # < >
  special_query,  // query + '
  path,           // query + ? ` { }
  userinfo,       // path + / : ; = @ [ \ ] ^ |
  component,      // userinfo + $ % & + ,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends byte, as "%XX" (upper-case hex) when it is in set.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);

// Percent-encodes the bytes of a UTF-8 text that are in set.
std::string percent_encode(std::string_view utf8, EncodeSet set);

// Every byte except A-Z, a-z, 0-9 and - . _ ~ as "%XX" (upper-case hex),
// "/" included: one path segment or query value made of any text.
std::string percent_encode_unreserved(std::string_view bytes);

// The value of a hexadecimal digit; -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns every "%XX" with two hex digits into its byte; other "%" stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace olv::url

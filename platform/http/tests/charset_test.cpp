/*
 * Checks decode_text and charset_of against byte strings in single-byte, double-byte and UTF-8
 * encodings.
 */
#include <gtest/gtest.h>

#include "platform/http/charset.h"

namespace olv::http {
namespace {

// A missing or unknown charset leaves valid UTF-8 unchanged. A byte that cannot be decoded becomes
// U+FFFD, as does a lead byte with nothing after it.
TEST(Charset, DecodesByTheDeclaredCharacterSet) {
  struct Case {
    std::string_view body, content_type;
    std::string expected;
  } cases[] = {
      {"caf\xe9", "text/html; charset=ISO-8859-1", "caf\xc3\xa9"},
      {"caf\xe9", "text/html; charset=\"windows-1252\"", "caf\xc3\xa9"},
      {"\x93q\x94", "text/html;charset=windows-1252", "\xe2\x80\x9cq\xe2\x80\x9d"},
      {"caf\xc3\xa9", "text/html", "caf\xc3\xa9"},
      {"caf\xc3\xa9", "text/html; charset=no-such-set", "caf\xc3\xa9"},
      {"bad \xff end", "text/html; charset=utf-8", "bad \xef\xbf\xbd end"},
      {"\x82\xa0", "text/html; charset=shift_jis", "\xe3\x81\x82"},
      {"a\x82", "text/html; charset=shift_jis", "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.body, c.content_type), c.expected) << c.content_type;
  // The name comes back in lower case, without the parameter that follows.
  EXPECT_EQ(charset_of("text/html; Charset=UTF-8; x=y"), "utf-8");
  EXPECT_EQ(charset_of("text/html"), "");
}

}  // namespace
}  // namespace olv::http

/*
 * Pins the exact bytes produced by the percent encoders, the decoder and the UTF-8 sanitiser. The
 * encoder tests push one shared sample through every set and through the unreserved encoder, so
 * moving a character between sets changes at least one expected string. The decoder and sanitiser
 * tests concentrate on malformed and cut-off input, where the number of bytes consumed matters as
 * much as the output.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/url/percent_encode.h"
#include "platform/url/utf8.h"

namespace olv::url {
namespace {

// Every printable ASCII character plus one two-byte letter, so each set's
// boundary shows in one expected string.
const std::string kSample = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\x7F\x01\xC3\xBC";

TEST(PercentEncode, EachSetEncodesExactlyItsCharacters) {
  const struct {
    EncodeSet set;
    std::string expected;
  } cases[] = {
      {EncodeSet::c0_control,
       " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~%7F%01%C3%BC"},
      {EncodeSet::fragment,
       "%20!%22#$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_%60az{|}~%7F%01%C3%BC"},
      {EncodeSet::query,
       "%20!%22%23$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~%7F%01%C3%BC"},
      {EncodeSet::special_query,
       "%20!%22%23$%&%27()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~%7F%01%C3%BC"},
      {EncodeSet::path,
       "%20!%22%23$%&'()*+,-./09:;%3C=%3E%3F@AZ[\\]^_%60az%7B|%7D~%7F%01%C3%BC"},
      {EncodeSet::userinfo,
       "%20!%22%23$%&'()*+,-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%01%C3%BC"},
      // The same characters as a browser's encodeURIComponent.
      {EncodeSet::component,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%01%C3%BC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(kSample, c.set), c.expected) << static_cast<int>(c.set);
  }
}

// Unlike the component set, this encoder also escapes ! ' ( ) and *, which is where the two
// expected strings differ.
TEST(PercentEncode, UnreservedKeepsOnlyLettersDigitsAndFourMarks) {
  EXPECT_EQ(percent_encode_unreserved(kSample),
            "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%7F%01%C3%BC");
  EXPECT_EQ(percent_encode_unreserved(""), "");
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  EXPECT_EQ(percent_decode("a%20b%2Fc%2f"), "a b/c/");
  EXPECT_EQ(percent_decode("%C3%BC"), "\xC3\xBC");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%4g"), "%zz%4g");
  // The first '%' is followed by another '%', so it stays literal; the second starts "%41", which
  // is 4 * 16 + 1 = 65, 'A'.
  EXPECT_EQ(percent_decode("100%%41"), "100%A");
  // The expected value is built by count because a "\0" literal would convert to an empty string.
  EXPECT_EQ(percent_decode(std::string("%00", 3)), std::string(1, '\0'));
}

// One replacement stands for the longest prefix that could still have become a character. E2 82
// lacks only its last byte, so it yields one; A0 can never follow ED, so ED A0 80 yields three.
TEST(SanitizeUtf8, ReplacesEachMaximalInvalidSubpart) {
  // U+FFFD encoded as UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xA9", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                // overlong lead bytes are never valid
      {"\xED\xA0\x80", r + r + r},        // UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                    // truncated at the end
      {"\xE2\x82" "x", r + "x"},          // truncated before ASCII
      {"\xF0\x9F\x92" "\xC3\xBC", r + "\xC3\xBC"},
      {"\x80", r},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace olv::url

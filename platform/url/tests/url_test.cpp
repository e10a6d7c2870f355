/*
 * Checks the parser's results through the public accessors: normalised output, the error code and
 * message for rejected text, resolution against a base, and port and scheme queries. Inputs are
 * mostly minimal, so each one isolates a single rule. Where a test needs the parsed value more
 * than once, it asserts success before dereferencing it.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace olv::url {
namespace {

TEST(Parse, NormalisesAnAbsoluteAddress) {
  // The scheme and host are lower-cased, port 80 is dropped as the default for http, and ".."
  // removes "a", leaving "/b".
  const auto url = parse("HTTP://Example.COM:80/a/../b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://example.com/b");
  // A special URL without a path gets "/".
  EXPECT_EQ(parse("https://EXAMPLE.org")->href(), "https://example.org/");
}

TEST(Parse, ReportsWhyATextIsNotAUrl) {
  const struct {
    std::string input;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"", ErrorCode::relative_url_without_base, "relative URL without a base"},
      {"example.com/path", ErrorCode::relative_url_without_base, "relative URL without a base"},
      {"https://", ErrorCode::empty_host, "empty host"},
      {"http://user@/", ErrorCode::empty_host, "empty host"},
      {"http://h:65536/", ErrorCode::invalid_port, "invalid port number"},
      {"http://h:8a/", ErrorCode::invalid_port, "invalid port number"},
      {"http://1.2.3.256/", ErrorCode::invalid_ipv4_address, "invalid IPv4 address"},
      {"http://[1::2::3]/", ErrorCode::invalid_ipv6_address, "invalid IPv6 address"},
      {"http://a%20b/", ErrorCode::invalid_domain_character, "invalid domain character"},
      {"sc://a b/", ErrorCode::invalid_domain_character, "invalid domain character"},
      {"http://xn--zz/", ErrorCode::invalid_international_domain_name,
       "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    // The streamed href() is evaluated only when the assertion fails, which is exactly when url
    // holds a value. The early return also keeps error() from being read on a success.
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().code, c.code) << c.input;
    EXPECT_EQ(url.error().message(), c.message) << c.input;
  }
}

TEST(Parse, OpaqueBaseTakesOnlyAFragment) {
  const auto base = parse("sc:opaque?q");
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->has_opaque_path());
  // A fragment replaces only the base's fragment, so the opaque path and the query survive. Any
  // path text, such as "x" below, has no segments to resolve against.
  EXPECT_EQ(parse("#f", *base)->href(), "sc:opaque?q#f");
  const auto relative = parse("x", *base);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, ErrorCode::relative_url_with_opaque_base);
}

// Text from C++ callers may hold bytes that are not UTF-8; they read as U+FFFD.
TEST(Parse, InvalidUtf8ReadsAsReplacementCharacters) {
  // FF, the lone C3 and the cut-off E2 82 each become one U+FFFD, whose UTF-8 bytes EF BF BD are
  // then percent-encoded.
  const auto url = parse("http://h/a\xFF?\xC3#\xE2\x82");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/a%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_EQ(parse("http://\xFF/").error().code, ErrorCode::invalid_international_domain_name);
  // The host is percent-decoded before it is checked, so "%FF" fails just like the raw byte above.
  EXPECT_EQ(parse("http://%FF/").error().code, ErrorCode::invalid_international_domain_name);
  // The length of 12 carries the text past the embedded NUL, where a plain literal would end.
  EXPECT_EQ(parse(std::string("http://h/a\0b", 12))->pathname(), "/a%00b");
}

TEST(Url, ExposesSchemeAndPortNumber) {
  const auto url = parse("HTTPS://h:8443/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(parse("https://h:443/")->port_number(), std::nullopt);
  EXPECT_FALSE(parse("sc://h:443/")->is_special());
  // "sc" has no default port, so 443 is kept here although https drops it.
  EXPECT_EQ(parse("sc://h:443/")->port_number(), 443);
  EXPECT_EQ(*parse("http://H/a/./b"), *parse("http://h/a/b"));
}

TEST(Url, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  // "file" is special yet has no default port, so the two queries must not be treated as
  // equivalent.
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes are compared lower-cased
  EXPECT_TRUE(is_special_scheme("file"));
  EXPECT_FALSE(is_special_scheme("sc"));
}

}  // namespace
}  // namespace olv::url

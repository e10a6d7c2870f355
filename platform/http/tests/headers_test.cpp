/*
 * Checks that header lookup ignores the case of names and keeps repeated values in order, and that
 * a requested byte range becomes a single Range header.
 */
#include <gtest/gtest.h>

#include "platform/http/headers.h"
#include "platform/http/request.h"

namespace olv::http {
namespace {

TEST(Headers, LookupIgnoresCaseAndKeepsRepeats) {
  Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("content-type", "text/plain");
  h.add("SET-COOKIE", "b=2");

  EXPECT_EQ(h.get("set-cookie"), "a=1");
  EXPECT_EQ(h.get_all("Set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  EXPECT_FALSE(h.get("Content-Length"));
  EXPECT_FALSE(h.contains("Set-Cookie2"));

  // set drops both earlier values and stores the name as spelled here; the new entry comes last,
  // after content-type.
  h.set("set-cookie", "c=3");
  EXPECT_EQ(h.get_all("Set-Cookie"), (std::vector<std::string>{"c=3"}));
  EXPECT_EQ(h.entries().back().first, "set-cookie");

  h.remove("CONTENT-TYPE");
  h.remove("Set-Cookie");
  EXPECT_TRUE(h.empty());
}

TEST(Request, RangeHeaderForms) {
  EXPECT_EQ(Request::get("http://x/").with_range(1024).headers.get("Range"), "bytes=1024-");
  // Both ends are inclusive, so 0 to 0 asks for one byte.
  EXPECT_EQ(Request::get("http://x/").with_range(0, 0).headers.get("Range"), "bytes=0-0");
  // A second range replaces the first instead of sending two headers.
  auto r = Request::get("http://x/").with_range(5).with_range(7, 9);
  EXPECT_EQ(r.headers.get_all("range"), (std::vector<std::string>{"bytes=7-9"}));
}

}  // namespace
}  // namespace olv::http

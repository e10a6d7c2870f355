/*
 * Tests Cursor, which walks JSON text value by value without building a tree. The first test holds
 * skip() to the verdict of parse() on whole and broken texts, the second pulls a record apart
 * member by member, and the third checks that one failed read ends the use of a cursor. Reading
 * calls return whether they worked, and finish() is called last to confirm that the text was used
 * up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/cursor.h"
#include "platform/json/parse.h"

namespace olv::json {
namespace {

// Skipping a whole text accepts exactly what the parser accepts.
TEST(JsonCursor, SkipAcceptsWhatTheParserAccepts) {
  // No row carries an expected result: parse() decides, so a text can be added without stating
  // whether it is valid.
  const char* texts[] = {
      "", "   ", "null", " true ", "false", "nul", "tru", "0", "-0", "01", "-", "1.", "1.5e", "1e+5", "-12.5E-3",
      "18446744073709551616", "\"abc\"", "\"\\u00e9\\ud83d\\ude00\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"",
      "\"tab\there\"", "\"\xC3\xA9\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "[]", "[1,]", "[1 2]", "[[[]]]", "{}",
      "{\"a\":1,}", "{1:2}", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "{\"a\":{\"b\":[1,\"x\",null,{}]},\"a\":2}",
      "[1] x", "{\"k\\\"ey\":\"va\\\\lue\"}", "\"abc",
      // Containers with blanks everywhere, nested both ways, and broken ones.
      " [ 1 , [ ] , { } , { \"a\" : [ null , true ] } ] ", "[{\"a\":[{\"b\":{}}]},[[],{}]]", "[}", "{]", "[{]}",
      "{\"a\":1]", "[1}", "{\"a\"}", "{\"a\":}", "{,}", "[,1]", "[1,,2]", "{\"a\":1,\"b\"}", "[[1],", "[\"x\"",
      "{\"a\":[1,{\"b\":2},],\"c\":3}", "[nulll]", "[truex]", "[-]", "[1.e5]", "[0x1]",
      // Strings longer than the scan's blocks, with the quote, an escape, a
      // control byte or a byte above ASCII in various places.
      "\"0123456789abcdef0123456789abcdef\"", "\"0123456789abcdef0123\\n456789abcdef\"",
      "\"0123456789abcde\xC3\xA9" "f0123456789\"", "\"0123456789abcdef0123456789abc\xC3\"",
      "\"0123456789abcdef012\t3456789abcdef\"", "\"0123456789abcdef0123456789abcdef",
      "[\"0123456789abcdef0123456789abcdef\",\"0123456789abcdef\\u00e9\"]",
  };
  for (const char* text : texts) {
    Cursor c(text);
    // Both calls count. In "[1] x" the first value is complete, and only what follows it makes the
    // text invalid.
    const bool cursor_ok = c.skip() && c.finish();
    EXPECT_EQ(cursor_ok, parse(text).has_value()) << text;
  }
  // The nesting limit from both sides: 127 open arrays pass and 128 fail, in skip() itself and not
  // only in finish().
  std::string deep(127, '[');
  deep += std::string(127, ']');
  Cursor at_limit(deep);
  EXPECT_TRUE(at_limit.skip() && at_limit.finish());
  std::string deeper(128, '[');
  deeper += std::string(128, ']');
  Cursor over(deeper);
  EXPECT_FALSE(over.skip());
}

TEST(JsonCursor, ReadsARecordInDocumentOrder) {
  const std::string text =
      R"( {"name": "caf\u00e9 \"x\"", "size": 18446744073709551615, "delta": -9223372036854775808,)"
      R"( "tags": ["a", "b\n"], "extra": {"deep": [1, {"x": null}]}, "on": true, "none": null} )";
  Cursor c(text);
  std::string name;
  std::uint64_t size = 0;
  std::int64_t delta = 0;
  std::vector<std::string> tags;
  std::string_view extra;
  bool on = false;
  bool saw_null = false;
  ASSERT_TRUE(c.begin_object());
  // The body has to consume the value of each key before member() is called again, so every key in
  // the text has its branch. The loop ends at the closing brace but also on a failure; finish()
  // below tells the two apart.
  for (std::string_view key; c.member(key);) {
    std::string_view s;
    // The view is copied into a std::string at once, so the result does not depend on how long the
    // cursor keeps it valid.
    if (key == "name" && c.string(s)) name = s;
    if (key == "size") c.unsigned_integer(size);
    if (key == "delta") c.signed_integer(delta);
    if (key == "tags" && c.begin_array()) {
      while (c.element()) {
        if (c.string(s)) tags.emplace_back(s);
      }
    }
    // With a pointer, skip() also hands back the skipped value's own text, blanks included, as the
    // comparison below shows.
    if (key == "extra") c.skip(&extra);
    if (key == "on") c.boolean(on);
    if (key == "none") saw_null = c.null();
  }
  ASSERT_TRUE(c.finish());
  EXPECT_EQ(name, "caf\xC3\xA9 \"x\"");
  EXPECT_EQ(size, 18446744073709551615ull);
  EXPECT_EQ(delta, INT64_MIN);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b\n"}));
  EXPECT_EQ(extra, R"({"deep": [1, {"x": null}]})");
  EXPECT_TRUE(on);
  EXPECT_TRUE(saw_null);
}

// A value of another kind, or an integer the type cannot hold, fails and
// every later call fails too.
TEST(JsonCursor, AWrongKindFailsForGood) {
  struct Row {
    const char* text;
    int read;  // 0 unsigned, 1 signed, 2 string, 3 boolean, 4 array, 5 object
  };
  // The long numbers lie one past a limit: 18446744073709551616 is the u64 maximum plus one, and
  // -9223372036854775809 the i64 minimum minus one. 1.0 and 1e2 are whole in value but not written
  // as integers, and -0 is refused as a signed integer too.
  const Row rows[] = {
      {"-1", 0}, {"1.0", 0}, {"1e2", 0}, {"18446744073709551616", 0}, {"\"1\"", 0},
      {"9223372036854775808", 1}, {"-9223372036854775809", 1}, {"-0", 1}, {"2.5", 1},
      {"5", 2}, {"null", 2}, {"1", 3}, {"{}", 4}, {"[]", 5},
  };
  for (const Row& row : rows) {
    Cursor c(row.text);
    std::uint64_t u = 0;
    std::int64_t i = 0;
    std::string_view s;
    bool b = false;
    bool ok = true;
    switch (row.read) {
      case 0: ok = c.unsigned_integer(u); break;
      case 1: ok = c.signed_integer(i); break;
      case 2: ok = c.string(s); break;
      case 3: ok = c.boolean(b); break;
      case 4: ok = c.begin_array(); break;
      default: ok = c.begin_object(); break;
    }
    EXPECT_FALSE(ok) << row.text;
    EXPECT_TRUE(c.failed()) << row.text;
    // The value left in the text may be well formed, as 5 is after a failed string read, so skip()
    // can fail here only because the cursor remembers the failure.
    EXPECT_FALSE(c.skip()) << row.text;
    EXPECT_FALSE(c.finish()) << row.text;
  }
}

}  // namespace
}  // namespace olv::json

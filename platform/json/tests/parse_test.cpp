/*
 * Pins down which texts the JSON parser accepts, the values they become, and the exact wording and
 * position of each error. The same faulty texts go through parse, which builds a sorted tree, and
 * parse_document, which keeps text order. They then go through for_each_element wrapped in an
 * array, where parse serves as the reference. The last test covers parse_at_most, which also
 * limits how many values a text may hold.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/parse_bounded.h"
#include "platform/json/write.h"

namespace olv::json {
namespace {

struct SyntaxRow {
  // Read as a C string, so a row cannot contain a NUL byte.
  const char* text;
  const char* expected;
};

// Columns count bytes from 1, and a newline starts the next line at column 0. An unexpected end
// reports the last byte read, and a trailing comma is placed at the closing bracket after it. Bad
// UTF-8 is reported at the closing quote, so a quote, one bad byte and a quote give column 3. An
// exponent stops at the digit that overflows 32 bits: in 1e999999999999 that is the tenth 9, at
// column 12 of 14.
const SyntaxRow kSyntaxRows[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"[1,2", "EOF while parsing a list at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"x", "expected value at line 1 column 1"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
    {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"01", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.x", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1ex", "invalid number at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-x", "invalid number at line 1 column 2"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"1e999999999999", "number out of range at line 1 column 12"},
    {"{\"a\":1} x", "trailing characters at line 1 column 9"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"[1,2]]", "trailing characters at line 1 column 6"},
    {"{\"a\":1}}", "trailing characters at line 1 column 8"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[,1]", "expected value at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {"\n\n {\"a\":1,\n \"b\":[1,\n 2,}", "expected value at line 5 column 4"},
    // bytes that are not UTF-8 inside a string, and outside one
    {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
    {"\xff", "expected value at line 1 column 1"},
};

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
  for (const SyntaxRow& row : kSyntaxRows) {
    auto value = parse(row.text);
    // Must stop the test on an accepted row, because error() below needs a failed result.
    ASSERT_FALSE(value) << row.text;
    EXPECT_EQ(value.error().message(), row.expected) << row.text;
    auto doc = parse_document(row.text);
    ASSERT_FALSE(doc) << row.text;
    EXPECT_EQ(doc.error().message(), row.expected) << row.text;
  }
}

TEST(JsonParse, ErrorsKeepTheirPositionApart) {
  auto value = parse("[1,\n 2,]");
  ASSERT_FALSE(value);
  // reason() leaves out the position that message() appends. On the second line the space, the 2
  // and the comma take columns 1 to 3, so the bracket is at 4.
  EXPECT_EQ(value.error().reason(), "trailing comma");
  EXPECT_EQ(value.error().line(), 2u);
  EXPECT_EQ(value.error().column(), 4u);
}

TEST(JsonParse, NestingUpTo127LevelsIsAccepted) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  // Objects and arrays share one depth count: 126 arrays plus one object make 127, while the next
  // case reaches 128 and is refused.
  EXPECT_TRUE(parse(std::string(126, '[') + "{\"a\":1}" + std::string(126, ']')));
  EXPECT_FALSE(parse(std::string(127, '[') + "{}" + std::string(127, ']')));
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // The temporary tree lives until the end of this full expression, so kind() is read before it is
  // destroyed.
  auto kind = [](const char* text) { return Node(parse(text).value()).kind(); };
  EXPECT_EQ(kind("5"), Kind::unsigned_integer);
  EXPECT_EQ(kind("18446744073709551615"), Kind::unsigned_integer);
  EXPECT_EQ(kind("-5"), Kind::negative_integer);
  EXPECT_EQ(kind("-9223372036854775808"), Kind::negative_integer);
  // A fraction or an exponent makes a number floating even when its value is whole.
  EXPECT_EQ(kind("5.0"), Kind::floating);
  EXPECT_EQ(kind("1E2"), Kind::floating);
  // Zero with a sign and integers beyond 64 bits become floating point.
  EXPECT_EQ(kind("-0"), Kind::floating);
  EXPECT_EQ(kind("18446744073709551616"), Kind::floating);
  EXPECT_EQ(kind("-9223372036854775809"), Kind::floating);

  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(parse("-0")->get<double>()));
  EXPECT_EQ(parse("18446744073709551616")->get<double>(), 18446744073709551616.0);
  EXPECT_EQ(parse("0.1")->get<double>(), 0.1);
  EXPECT_EQ(parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
  // Underflow gives zero; an exponent beyond 32 bits on zero is still zero.
  EXPECT_EQ(parse("1e-400")->get<double>(), 0.0);
  // The zero mantissa decides here; with mantissa 1 the same exponent is out of range.
  EXPECT_EQ(parse("0e999999999999")->get<double>(), 0.0);
  EXPECT_EQ(parse("0.0000000000000000000000000000001e-400")->get<double>(), 0.0);
}

TEST(JsonParse, StringsDecodeEveryEscape) {
  EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC")")->get<std::string>(), "\"\\/\b\f\n\r\t\u00e9\u20ac");
  // The surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(parse(R"("\uD83D\uDE00")")->get<std::string>(), "\U0001F600");
  EXPECT_EQ(parse("\"\u00e9\u00e0\"")->get<std::string>(), "\u00e9\u00e0");
  // Built by count because a "\0" literal would convert to an empty string. An escaped NUL is
  // accepted, though raw control characters are refused.
  EXPECT_EQ(parse(R"("\u0000")")->get<std::string>(), std::string(1, '\0'));
}

TEST(JsonParse, LongStringsAreScannedToTheByte) {
  // 21 is no multiple of 4, 8 or 16, so the byte that ends the run falls inside a word, not on its
  // edge.
  const std::string run(21, 'a');
  EXPECT_EQ(parse("\"" + run + "\\n" + run + "\"")->get<std::string>(), run + "\n" + run);
  EXPECT_EQ(parse("\"" + run + "\u00e9" + run + "\"")->get<std::string>(), run + "\u00e9" + run);
  EXPECT_EQ(parse("\"" + run + "\t\"").error().message(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23");
  // UTF-8 is judged once the string is closed, so the column is that of the closing quote: 1 + 21
  // + 1 + 21 + 1 = 45.
  EXPECT_EQ(parse("\"" + run + "\x80" + run + "\"").error().message(),
            "invalid unicode code point at line 1 column 45");
  EXPECT_EQ(parse("\"" + run + run).error().message(), "EOF while parsing a string at line 1 column 43");
}

TEST(JsonParse, ValueObjectsHoldKeysSortedAndTheLastOfARepeatedKey) {
  auto value = parse(R"({"b":1,"a":2,"b":3,"B":4})");
  ASSERT_TRUE(value);
  // Keys sort by byte value, which puts "B" before "a".
  EXPECT_EQ(dump(*value), R"({"B":4,"a":2,"b":3})");
}

TEST(JsonParse, DocumentsKeepTextOrderAndRepeatedKeys) {
  auto doc = parse_document(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(doc);
  std::string keys;
  for (const Member& m : doc->root().members()) keys += m.key;
  EXPECT_EQ(keys, "bab");
  // Lookup takes the last of the repeated keys, whereas size() counts each occurrence. Converting
  // to a value keeps just the last, so both forms agree on "b".
  EXPECT_EQ(doc->root().get("b")->as_u64(), 3u);
  EXPECT_EQ(doc->root().size(), 3u);
  EXPECT_EQ(dump(doc->root().to_value()), R"({"a":2,"b":3})");
}

constexpr std::array<std::string_view, 2> kPathAndSize = {"path", "size"};

// Elements delivered before a failure stay in the result, so a caller that cares about failure
// must pass status.
std::vector<std::string> elements_of(std::string_view text, Status* status = nullptr) {
  std::vector<std::string> out;
  Status st = for_each_element(text, kPathAndSize, [&](Node element) { out.push_back(dump(element.to_value())); });
  if (status) *status = st;
  return out;
}

TEST(JsonElements, GivesEachElementInOrderWithOnlyTheKeptMembers) {
  Status st;
  // The filter applies to objects at every depth, also through arrays. "lfs" goes entirely
  // although it holds a "size", and inside the kept "size" object "other" is dropped. Elements
  // that are not objects pass unchanged.
  const auto elements = elements_of(R"( [{"type":"file","oid":"ab","size":5,"path":"a.gguf","lfs":{"size":5}},
      {"path":"b","size":{"path":1,"other":[1,{"size":2}]}}, 7, "x", [{"path":"c","oid":1}], {}] )",
                                    &st);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(elements, (std::vector<std::string>{R"({"path":"a.gguf","size":5})", R"({"path":"b","size":{"path":1}})",
                                                 "7", R"("x")", R"([{"path":"c"}])", "{}"}));
  ASSERT_TRUE(elements_of("[]", &st).empty());
  EXPECT_TRUE(st);
}

TEST(JsonElements, FailsAsParseDoesAlsoInsideDroppedMembers) {
  // Each faulty text read as an element, and as a member that is not kept.
  for (const SyntaxRow& row : kSyntaxRows) {
    for (const std::string& text : {"[" + std::string(row.text) + "]", "[{\"oid\":" + std::string(row.text) + "}]"}) {
      Status st;
      elements_of(text, &st);
      // The table's expected text cannot be used here, since wrapping shifts columns and can
      // change or even cure the fault.
      const auto parsed = parse(text);
      ASSERT_EQ(static_cast<bool>(st), static_cast<bool>(parsed)) << text;  // "[" "]" around "" is fine
      if (!parsed) {
        EXPECT_EQ(st.error().message(), parsed.error().message()) << text;
      }
    }
  }
  // Long strings take the word-at-a-time scan.
  const std::string run(21, 'a');
  // A kept member follows the bad string, so skipping "oid" carelessly would yield a plausible
  // element instead of the error.
  for (const std::string& bad : {"\"" + run + "\t\"", "\"" + run + "\x80" + run + "\"", "\"" + run + "\\q" + run + "\""}) {
    const std::string text = "[{\"oid\":" + bad + ",\"path\":\"a.gguf\"}]";
    Status st;
    elements_of(text, &st);
    ASSERT_FALSE(st) << text;
    EXPECT_EQ(st.error().message(), parse(text).error().message()) << text;
  }
  // Nesting counts through dropped members too.
  for (int depth : {126, 127}) {
    // The outer array and object add two levels to depth - 1 brackets: 126 gives 127 levels, the
    // deepest accepted, and 127 gives 128.
    const std::string text = "[{\"oid\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}]";
    Status st;
    elements_of(text, &st);
    EXPECT_EQ(static_cast<bool>(st), depth == 126) << depth;
    EXPECT_EQ(static_cast<bool>(parse(text)), depth == 126) << depth;
  }
}

TEST(JsonElements, RefusesARootThatIsNotAnArray) {
  Status st;
  EXPECT_TRUE(elements_of(R"({"path":"a.gguf"})", &st).empty());
  ASSERT_FALSE(st);
  // This message carries no position, unlike the syntax errors.
  EXPECT_EQ(st.error().message(), "invalid type: map, expected a sequence");
  elements_of("[1] 2", &st);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "trailing characters at line 1 column 5");
}

TEST(ParseAtMost, CountsEveryValueAndStopsPastTheBound) {
  // The object, its array and the two members: four values.
  EXPECT_EQ(json::dump(parse_at_most(R"({"a":[1,{}]})", 4).value()), R"({"a":[1,{}]})");
  auto over = parse_at_most(R"({"a":[1,{}]})", 3);
  ASSERT_FALSE(over);
  // Keys do not count as values. The object, the array and the 1 use up the bound, so the error
  // falls on the inner brace at column 9, where the fourth value starts.
  EXPECT_EQ(over.error().message(), "too many values at line 1 column 9");
  // A syntax fault before the bound is still that fault.
  EXPECT_EQ(parse_at_most("[1,", 10).error().message(), "EOF while parsing a value at line 1 column 3");
}

}  // namespace
}  // namespace olv::json

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/json/detail/escape_path.h"
#include "platform/json/format.h"
#include "platform/json/parse.h"
#include "platform/json/read.h"
#include "platform/json/tests/records.h"
#include "platform/json/write.h"

namespace olv::json::testing {
namespace {

TEST(JsonWrite, NumbersUseShortestDigitsAndThePlainRange) {
  const struct {
    double value;
    const char* text;
  } rows[] = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {7.257415615307994e306, "7.257415615307994e+306"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_f64(row.value), row.text) << row.text;

  // Floats keep their own digits, in the text and inside a tree.
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(16777216.0f), "16777216.0");
  EXPECT_EQ(dump(to_ordered(0.1f)), "0.1");
  EXPECT_EQ(dump(to_ordered(std::vector<float>{0.3f, 1.0f})), "[0.3,1.0]");
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonNeeds) {
  const std::string text = std::string("\x01\b\f\n\r\t\"\\/\u00e9\x7f") + std::string(1, '\0');
  EXPECT_EQ(dump(Value(text)), "\"\\u0001\\b\\f\\n\\r\\t\\\"\\\\/\u00e9\x7f\\u0000\"");
  // Bytes that are not UTF-8 cannot travel as JSON text.
  EXPECT_EQ(dump(Value(std::string("a\xff" "b"))), "\"a\uFFFDb\"");
  // What is written reads back unchanged.
  EXPECT_EQ(parse(dump(Value(text)))->get<std::string>(), text);
}

// Texts are scanned several bytes at a time and written in pieces: each
// byte that needs care, at every offset and next to every length, and across
// the places where a long text is cut. Every way of writing this processor
// has gives the same text.
void check_escapes_everywhere() {
  const std::pair<std::string, std::string> marks[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x1f", "\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x7f", "\x7f"},
      {"\u00e9", "\u00e9"},
      {"\U0001F600", "\U0001F600"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"\xff", "\uFFFD"},
      {"\xe2\x82", "\uFFFD\uFFFD"},  // a sequence cut short
  };
  for (const auto& [mark, escaped] : marks) {
    for (std::size_t length = 0; length <= 18; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string text = std::string(at, 'a') + mark + std::string(length - at, 'b');
        EXPECT_EQ(dump(Value(text)), "\"" + std::string(at, 'a') + escaped + std::string(length - at, 'b') + "\"")
            << "mark " << escaped << " at " << at << " of " << length;
      }
    }
    for (std::size_t at : {4093u, 4094u, 4095u, 4096u, 8191u}) {
      const std::string text = std::string(at, 'a') + mark + std::string(5000, 'b');
      EXPECT_EQ(dump(Value(text)), "\"" + std::string(at, 'a') + escaped + std::string(5000, 'b') + "\"")
          << "mark " << escaped << " at " << at;
    }
  }
  // Many marks in one text, in runs and apart: the scan handles blocks of
  // several bytes with any number of marks, and sequences that run over a
  // block's end. Texts of random make (a fixed seed) against the known
  // escaped form of each piece.
  // Every other text has only the marks with a two-byte escape, which are
  // written by a way of their own when they come thick.
  const std::pair<std::string, std::string> short_marks[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\t", "\\t"}, {"\r", "\\r"}, {"\b", "\\b"}, {"\f", "\\f"},
  };
  std::mt19937 random(20261218);
  for (int round = 0; round < 4000; ++round) {
    std::string text, expected_text;
    const std::size_t pieces = random() % 40;
    for (std::size_t k = 0; k < pieces; ++k) {
      const std::size_t plain = random() % 4 == 0 ? random() % 140 : random() % 12;
      text += std::string(plain, 'p');
      expected_text += std::string(plain, 'p');
      const auto& [mark, escaped] =
          round % 2 == 0 ? marks[random() % std::size(marks)] : short_marks[random() % std::size(short_marks)];
      text += mark;
      expected_text += escaped;
    }
    ASSERT_EQ(dump(Value(text)), "\"" + expected_text + "\"") << "round " << round;
  }
  // Every byte escaped at its longest, over several pieces.
  std::string controls(9000, '\x01');
  std::string expected = "\"";
  for (std::size_t i = 0; i < controls.size(); ++i) expected += "\\u0001";
  EXPECT_EQ(dump(Value(controls)), expected + "\"");
  // Appended after what the text holds already.
  std::string out = "[1,";
  append_string(out, "x\"y");
  EXPECT_EQ(out, "[1,\"x\\\"y\"");
}

TEST(JsonWrite, EscapesAreFoundAtEveryPlaceInAText) {
  using detail::EscapePath;
  const EscapePath widest = detail::escape_path();
  for (EscapePath path : {EscapePath::general, EscapePath::ssse3, EscapePath::avx2}) {
    if (path > widest) break;
    SCOPED_TRACE(static_cast<int>(path));
    detail::limit_escape_path(path);
    ASSERT_EQ(detail::escape_path(), path);
    check_escapes_everywhere();
  }
  detail::limit_escape_path(EscapePath::avx2);
}

TEST(JsonWrite, ValueTreesSortKeysRecordsKeepTheirOrder) {
  Ordered record = ObjectWriter().field("id", "s1").field("name", "n").field("apiKey", "k").done();
  EXPECT_EQ(dump(record), R"({"id":"s1","name":"n","apiKey":"k"})");
  EXPECT_EQ(dump(to_value(record)), R"({"apiKey":"k","id":"s1","name":"n"})");

  ServerHighLevel server{"s1", "n", "http://h", "k", 1, 2};
  EXPECT_EQ(dump(to_ordered(server)),
            R"({"id":"s1","name":"n","address":"http://h","apiKey":"k","timestampCreated":1,"timestampUpdated":2})");

  // A free JSON value inside a record keeps the tree's sorted keys.
  ToolCallInfo call{"calc", parse(R"({"b":1,"a":2})").value(), std::nullopt, ToolCallStatus::completed};
  EXPECT_EQ(dump(to_ordered(Content{ToolCallItem{call}})),
            R"({"type":"toolCall","toolCall":{"name":"calc","arguments":{"a":2,"b":1},"result":null,"status":"completed"}})");
  EXPECT_EQ(dump(to_value(Content{TextItem{"hi"}})), R"({"content":"hi","type":"text"})");
}

TEST(JsonWrite, OptionsAreNullOrLeftOutAsTheRecordChooses) {
  std::optional<std::string> none;
  std::optional<std::uint8_t> some = 7;
  Ordered o = ObjectWriter().field("a", none).field_if("b", none).field_if("c", some).field("d", some).done();
  EXPECT_EQ(dump(o), R"({"a":null,"c":7,"d":7})");
}

TEST(JsonWrite, RecordsReadBackEqual) {
  auto m = read<Message>(parse(R"({"content":[],"role":"user"})").value());
  ASSERT_TRUE(m);
  EXPECT_EQ(dump(to_ordered(*m)), R"({"content":[],"role":"user","agentName":null,"rating":null,"sources":[]})");

  auto artifact = read<ArtifactHighLevel>(parse(R"({"id":"a1","fileSize":1048576,"metadata":{"k":"v"}})").value());
  ASSERT_TRUE(artifact);
  const std::string text = dump(to_ordered(*artifact));
  EXPECT_EQ(text,
            R"({"id":"a1","filename":"","workspaceId":"","groupId":null,"userId":"","fileSize":1048576,)"
            R"("uploadedSize":0,"status":"","isComplete":false,"createdAt":"","objectKey":"","contentType":null,)"
            R"("artifactEndpointId":"","artifactEndpointName":"","resourceType":null,"metadata":{"k":"v"}})");
  auto again = read_text<ArtifactHighLevel>(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(dump(to_ordered(*again)), text);
}

TEST(JsonWrite, PrettyText) {
  auto value = parse(R"({"entries":[{"id":1,"tags":[]}],"exportedAt":5,"workspaceId":"w","empty":{}})").value();
  EXPECT_EQ(dump_pretty(value),
            "{\n"
            "  \"empty\": {},\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  ],\n"
            "  \"exportedAt\": 5,\n"
            "  \"workspaceId\": \"w\"\n"
            "}");
  EXPECT_EQ(dump_pretty(Value::array()), "[]");
}

// Text written ahead of time sits in a tree as one leaf: copied as it is,
// laid out when pretty, told apart from byte contents.
TEST(JsonWrite, RawTextLeavesAreWrittenAsGiven) {
  Ordered answer = Ordered::object();
  answer["b"] = raw_text(R"({"z":[1,{}],"a":"x\"y"})");
  answer["bytes"] = Ordered::binary({1, 2});
  EXPECT_TRUE(is_raw_text(answer["b"]));
  EXPECT_FALSE(is_raw_text(answer["bytes"]));
  EXPECT_EQ(dump(answer), R"({"b":{"z":[1,{}],"a":"x\"y"},"bytes":[1,2]})");
  EXPECT_EQ(dump(raw_text("[]")), "[]");
  EXPECT_EQ(dump_pretty(answer),
            "{\n"
            "  \"b\": {\n"
            "    \"z\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"a\": \"x\\\"y\"\n"
            "  },\n"
            "  \"bytes\": [\n"
            "    1,\n"
            "    2\n"
            "  ]\n"
            "}");
}

TEST(JsonWrite, DebugQuotingOfStrings) {
  EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\t\r\n") + std::string(1, '\0') + "'"),
            "\"a\\\"b\\\\c\\t\\r\\n\\0'\"");
  // Other control, format, separator and combining characters as \u{hex}.
  EXPECT_EQ(debug_quoted("\x01\x7f\u00e9\u200b\u00a0e\u0301\U0001F600"),
            "\"\\u{1}\\u{7f}\u00e9\\u{200b}\\u{a0}e\\u{301}\U0001F600\"");
  EXPECT_EQ(debug_quoted("a\xff"), "\"a\uFFFD\"");
}

TEST(JsonWrite, ArgumentsQuotedInErrorsAreCutAt200Characters) {
  const std::string wide = "\u00e9";  // two bytes, one character
  const struct {
    std::string text;
    std::string quoted;
  } rows[] = {
      {"", ""},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "…"},
      {std::string(10 << 20, 'a'), std::string(200, 'a') + "…"},
      {[&] { std::string s; for (int i = 0; i < 300; ++i) s += wide; return s; }(),
       [&] { std::string s; for (int i = 0; i < 200; ++i) s += wide; return s + "…"; }()},
  };
  for (const auto& row : rows) EXPECT_EQ(clip_argument(row.text), row.quoted) << row.text.size();
  // Strings in type failures are quoted the same way.
  const Value long_text(std::string(1000, 'x'));
  EXPECT_EQ(json::read<bool>(long_text).error().message(),
            "invalid type: string \"" + std::string(200, 'x') + "…\", expected a boolean");
}

TEST(JsonWrite, DisplayTextOfFloats) {
  const struct {
    double value;
    std::string text;
  } rows[] = {
      {5.0, "5"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e-7, "0.0000001"},
      {18446744073709551616.0, "18446744073709552000"},
      {123456789012345678.0, "123456789012345680"},
      {1e300, "1" + std::string(300, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& row : rows) EXPECT_EQ(display_f64(row.value), row.text) << row.text;
}

}  // namespace
}  // namespace olv::json::testing

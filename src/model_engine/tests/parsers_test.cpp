// The two answer-text parsers: think tags and box tokens, with markers cut
// across chunks, and the argument values read from boxes.

#include <gtest/gtest.h>

#include "platform/json/write.h"
#include "src/model_engine/models/rig/box_token_parser.h"
#include "src/model_engine/models/rig/think_tag_parser.h"

namespace olv::model_engine {
namespace {

using Kind = ThinkSegment::Kind;

std::vector<std::vector<ThinkSegment>> think_all(const std::vector<std::string>& chunks) {
  ThinkTagParser parser;
  std::vector<std::vector<ThinkSegment>> out;
  for (const auto& c : chunks) {
    out.emplace_back();
    parser.process_chunk(c, out.back());
  }
  out.emplace_back();
  parser.flush(out.back());
  return out;
}

TEST(ThinkTagParser, MarkersCutAcrossChunks) {
  auto out = think_all({"Hi <th", "ink>plan", "</thi", "nk>Answer"});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], (std::vector<ThinkSegment>{{Kind::text, "Hi "}}));
  EXPECT_TRUE(out[1].empty());
  EXPECT_TRUE(out[2].empty());
  EXPECT_EQ(out[3], (std::vector<ThinkSegment>{{Kind::reasoning, "plan"}, {Kind::text, "Answer"}}));
  EXPECT_TRUE(out[4].empty());
}

TEST(ThinkTagParser, Cases) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<ThinkSegment> all;  // every call's output, flush included, in order
  };
  const std::vector<Case> cases = {
      // Unclosed reasoning comes out at the flush.
      {{"<think>still going"}, {{Kind::reasoning, "still going"}}},
      // A held-back marker beginning that never completes is text.
      {{"end <th"}, {{Kind::text, "end "}, {Kind::text, "<th"}}},
      // Inside think a partial closing marker is held back, then completed.
      {{"<think>a</th", "ink>b"}, {{Kind::reasoning, "a"}, {Kind::text, "b"}}},
      // Another letter case is ordinary text.
      {{"<THINK>x</THINK>"}, {{Kind::text, "<THINK>x</THINK>"}}},
      // An empty chunk changes nothing.
      {{"", ""}, {}},
      // Text on both sides of a span in one chunk: nothing is lost, order kept.
      {{"a<think>b</think>c<think>d</think>e"},
       {{Kind::text, "a"}, {Kind::reasoning, "b"}, {Kind::text, "c"}, {Kind::reasoning, "d"}, {Kind::text, "e"}}},
      // An empty span gives nothing; a '<' that starts no marker passes.
      {{"x<think></think>y < z"}, {{Kind::text, "x"}, {Kind::text, "y < z"}}},
  };
  for (const auto& c : cases) {
    std::vector<ThinkSegment> all;
    for (auto& part : think_all(c.chunks)) all.insert(all.end(), part.begin(), part.end());
    EXPECT_EQ(all, c.all) << c.chunks.front();
  }
}

std::string describe(const BoxSegment& s) {
  if (auto* t = std::get_if<std::string>(&s)) return "text:" + *t;
  const auto& call = std::get<db::chat::ToolCallInfo>(s);
  return "call:" + call.name + json::dump(call.arguments) + (call.result ? "+result" : "") +
         std::string(json::word(call.status));
}

std::vector<std::vector<std::string>> box_all(const std::vector<std::string>& chunks) {
  BoxTokenParser parser;
  std::vector<std::vector<std::string>> out;
  for (const auto& c : chunks) {
    std::vector<BoxSegment> segments;
    parser.process_chunk(c, segments);
    out.emplace_back();
    for (auto& s : segments) out.back().push_back(describe(s));
  }
  std::vector<BoxSegment> segments;
  parser.flush(segments);
  out.emplace_back();
  for (auto& s : segments) out.back().push_back(describe(s));
  return out;
}

TEST(BoxTokenParser, TaggedToolCallAcrossChunks) {
  auto out = box_all({"Look:<|begin_",
                      "of_box|>web_search<tool_call><arg_key>query</arg_key><arg_value>weather</arg_value></tool_call>"
                      "<|end_of_box|>done"});
  using V = std::vector<std::string>;
  EXPECT_EQ(out[0], V{"text:Look:"});
  EXPECT_EQ(out[1], (V{"call:web_search{\"query\":\"weather\"}calling", "text:done"}));
  EXPECT_EQ(out[2], V{});
}

TEST(BoxTokenParser, Cases) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::vector<std::string>> out;  // per call, the flush last
  };
  const std::string box = "<|begin_of_box|>";
  const std::string end = "<|end_of_box|>";
  const std::vector<Case> cases = {
      // Simple form: name line, then key/value lines; an odd last line is ignored.
      {{box + "calculator\nx\n2\ny\n3" + end}, {{"call:calculator{\"x\":2,\"y\":3}calling"}, {}}},
      {{box + "calculator\r\n x \n2\ny\n3\nop" + end}, {{"call:calculator{\"x\":2,\"y\":3}calling"}, {}}},
      // No name before <tool_call>: the box comes back as text with its markers.
      {{box + "<tool_call><arg_key>a</arg_key><arg_value>1</arg_value></tool_call>" + end},
       {{"text:" + box + "<tool_call><arg_key>a</arg_key><arg_value>1</arg_value></tool_call>" + end}, {}}},
      // A partial closing marker inside a box is held back and completed.
      {{box + "tool\nk\nv<|end_of_bo", "x|>"}, {{}, {"call:tool{\"k\":\"v\"}calling"}, {}}},
      // A '<' at the end of a chunk outside a box waits; at the end it is text.
      {{"a <"}, {{"text:a "}, {"text:<"}}},
      // A box never closed comes back at the flush with its opening marker only.
      {{"x" + box + "half"}, {{"text:x"}, {"text:" + box + "half"}}},
      // An empty box gives nothing.
      {{box + end + "after"}, {{"text:after"}, {}}},
      // Text around a failed box in one chunk arrives as one piece, in order.
      {{"a" + box + "   " + end + "b"}, {{"text:a" + box + "   " + end + "b"}, {}}},
      // A key whose value is never closed is dropped.
      {{box + "f<tool_call><arg_key>a</arg_key><arg_value>1</tool_call>" + end}, {{"call:f{}calling"}, {}}},
      {{""}, {{}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(box_all(c.chunks), c.out) << c.chunks.front();
}

TEST(BoxTokenParser, ArgumentValues) {
  const std::vector<std::pair<std::string, json::Value>> cases = {
      {"TRUE", true},   {"Null", nullptr},     {"007", 7},         {"-3", -3},
      {"1e3", 1000.0},  {"NaN", nullptr},      {"+", "+"},         {"hello", "hello"},
      {"", ""},         {"False", false},      {"1.5", 1.5},       {"inf", nullptr},
      {"1e400", nullptr}, {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"9223372036854775808", 9223372036854775808.0}, {"0x10", "0x10"}, {" 5", " 5"},
  };
  for (const auto& [text, expected] : cases) {
    json::Value v = parse_json_value(text);
    EXPECT_EQ(v, expected) << text;
    EXPECT_EQ(v.type(), expected.type()) << text;
  }
}

}  // namespace
}  // namespace olv::model_engine

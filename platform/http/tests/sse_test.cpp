/*
 * Runs the event-stream parser over whole streams and over the same streams one byte at a time,
 * since a network read may cut the text anywhere. Both ways must give the same events and the same
 * pending state. Further tests fix how a split CRLF is read and when an event counts as too large.
 */
#include <gtest/gtest.h>

#include "platform/http/sse.h"

namespace olv::http {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace; a
// failed comparison then prints events as {event|data|id}.
void PrintTo(const SseEvent& e, std::ostream* os) { *os << "{" << e.event << "|" << e.data << "|" << e.id << "}"; }

namespace {

struct Case {
  const char* name;
  std::string stream;
  std::vector<SseEvent> events;
};

std::vector<SseEvent> parse_whole(const std::string& s) { return SseParser().feed(s); }

std::vector<SseEvent> parse_bytewise(const std::string& s) {
  SseParser parser;
  std::vector<SseEvent> out;
  for (char c : s)
    for (auto& e : parser.feed(std::string_view(&c, 1))) out.push_back(std::move(e));
  return out;
}

TEST(SseParser, EventsWholeAndSplitAtEveryByte) {
  // Expected events list type, data and id. Only one space after the colon is dropped, so two
  // spaces before "three" leave one. A bare "data" line still yields an event with empty data.
  const std::vector<Case> cases = {
      {"chat stream",
       "data: {\"a\":1}\n\ndata: {\"a\":2}\n\ndata: [DONE]\n\n",
       {{"", "{\"a\":1}", ""}, {"", "{\"a\":2}", ""}, {"", "[DONE]", ""}}},
      {"crlf and lone cr", "data: x\r\n\r\ndata: y\r\rdata:z\n\n", {{"", "x", ""}, {"", "y", ""}, {"", "z", ""}}},
      {"multi-line data", "data: one\ndata:two\ndata:  three\n\n", {{"", "one\ntwo\n three", ""}}},
      {"comments and unknown fields", ": keep-alive\nretry: 10\nfoo: bar\ndata: x\n\n", {{"", "x", ""}}},
      {"event type resets, id persists",
       "event: delta\nid: 7\ndata: a\n\ndata: b\n\n",
       {{"delta", "a", "7"}, {"", "b", "7"}}},
      {"no data, no event", "event: ping\n\n\n\ndata\n\n", {{"", "", ""}}},
      {"unterminated last event is held", "data: done\n\ndata: partial\n", {{"", "done", ""}}},
      {"byte-order mark", "\xEF\xBB\xBF" "data: x\n\n", {{"", "x", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_whole(c.stream), c.events) << c.name;
    EXPECT_EQ(parse_bytewise(c.stream), c.events) << c.name;
  }
}

TEST(SseParser, CrLfSplitAcrossChunksIsOneLineEnd) {
  SseParser parser;
  EXPECT_TRUE(parser.feed("data: a\r").empty());
  // The LF completes the CR above; only the next CRLF is the blank line.
  EXPECT_TRUE(parser.feed("\n").empty());
  auto events = parser.feed("\r\n");
  // Stops the test here on a wrong count, so events[0] never reads an empty vector.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "a");
}

TEST(SseParser, TellsAStreamCutInsideAnEvent) {
  // The flag is true once anything, even a comment, follows the last blank line.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"data: a\n\n", false},
      {"data: a\r\n\r\n", false},
      {"data: a\n\n\n", false},
      {"event: ping\n\n", false},
      {"data: {\"choi", true},
      {"data: a\n", true},
      {"data: a\n\ndata: b\r\n", true},
      {": keep-alive", true},
  };
  for (const auto& [stream, pending] : cases) {
    SseParser whole;
    whole.feed(stream);
    EXPECT_EQ(whole.pending(), pending) << stream;
    SseParser bytewise;
    for (char c : stream) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.pending(), pending) << stream;
  }
}

TEST(SseParser, AnEventPastItsLimitIsRefused) {
  SseParser parser(16);
  EXPECT_EQ(parser.feed("data: 0123456789\n\n").size(), 1u);  // 16 bytes: fits
  // The count starts afresh after a finished event: these 11 bytes fit, and the next 6 make 17.
  EXPECT_TRUE(parser.feed("data: 01234").empty());
  EXPECT_FALSE(parser.too_large());
  EXPECT_TRUE(parser.feed("56789X").empty());  // no line end, past 16
  EXPECT_TRUE(parser.too_large());
  EXPECT_TRUE(parser.feed("\n\ndata: x\n\n").empty());  // nothing more is taken
  // Lines of one event count together.
  SseParser lines(16);
  // Each line fits alone, at 13 and 15 bytes without its line end.
  EXPECT_TRUE(lines.feed("data: 0123456\ndata: 789ABCDEF\n").empty());
  EXPECT_TRUE(lines.too_large());
}

}  // namespace
}  // namespace olv::http

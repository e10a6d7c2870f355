// Random JSON for every record of the chat store through the shared reader:
// mutations of well-formed threads, messages, content items and settings, read
// straight from text and through a value tree. A record that reads is written
// again and must read back to the same text; anything else fails with an
// error value.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/read.h"
#include "platform/json/write.h"
#include "src/db/chat/content.h"
#include "src/db/chat/message.h"
#include "src/db/chat/thread_data.h"
#include "src/db/chat/thread_settings.h"
#include "src/db/settings.h"
#include "tools/testing/fuzz.h"

namespace olv::db {
namespace {

namespace fz = olv::test::fuzz;

// Each entry is complete JSON, so it can be pasted into a message's content list or used as an
// input by itself. Both the keyed and the positional array form appear, as does a status given as
// a one-key map.
const std::vector<std::string> kContent = {
    R"({"type":"text","content":"hello \u00e9"})",
    R"({"type":"reasoning","content":"thinking"})",
    R"({"type":"toolCall","toolCall":{"name":"calc","arguments":{"x":[1,2.5,-3]},"result":"4","status":"completed"}})",
    R"({"type":"toolCall","toolCall":{"name":"c","arguments":null,"result":null,"status":{"failed":{}}}})",
    R"({"type":"image","base64Data":"AA==","mediaType":"image/png","fileName":"a.png"})",
    R"(["text","a"])",
    R"(["toolCall",["c",{"x":1},null,"calling"]])",
};

// The cast to int comes before the subtraction so that the rating can go below zero: a draw of 0
// gives -128, the lowest value a signed byte holds.
std::string message_text(fz::Rng& rng) {
  std::string content = "[";
  for (std::size_t i = 0, n = rng.below(4); i < n; ++i) content += (i ? "," : "") + rng.pick(kContent);
  content += "]";
  return R"({"content":)" + content + R"(,"role":"user","agentName":null,"rating":)" +
         std::to_string(static_cast<int>(rng.below(256)) - 128) +
         R"(,"sources":[{"file":"a.pdf","content":"passage"}]})";
}

// With no messages drawn the list is just "[]", which is still valid. Every other field is fixed,
// so variety here comes from the messages and, later, from mutation.
std::string thread_text(fz::Rng& rng) {
  std::string messages = "[";
  for (std::size_t i = 0, n = rng.below(3); i < n; ++i) messages += (i ? "," : "") + message_text(rng);
  messages += "]";
  return R"({"id":"thread:abc","timestampCreated":5,"timestampUpdated":6,"messages":)" + messages +
         R"(,"title":"T","modelSettings":{"temperature":0.5,"n":[1,{"a":null}]},)"
         R"("settings":{"creativity":1,"systemPrompt":"p"},"originalAgentId":"agent:x","files":["a.pdf"],)"
         R"("workspaceId":"w","groupIds":["group:g","h"],"parentThreadId":null,"preferredLanguage":"en",)"
         R"("extensionContext":{"k":[true,false,null]}})";
}

// Reads T from the input both ways; what reads is written and read again.
template <class T>
void read_and_round_trip(const std::string& input, const fz::Current& current) {
  // The comparison is between two written texts, not with the input, because reading may
  // normalise: `["text","a"]` is written in keyed form, unknown keys vanish and absent optionals
  // turn into null. The ASSERT leaves only this lambda, so the second route and the remaining
  // cases still run.
  auto check = [&](const json::Result<T>& read) {
    if (!read) {
      EXPECT_FALSE(read.error().message().empty()) << current.describe();
      return;
    }
    const std::string written = json::dump(json::to_ordered(*read));
    auto back = json::read_text<T>(written);
    ASSERT_TRUE(back) << current.describe() << ": " << back.error().message() << "\nwritten: " << written;
    EXPECT_EQ(json::dump(json::to_ordered(*back)), written) << current.describe();
  };
  check(json::read_text<T>(input));
  // Input that is not JSON has no value tree and skips this route; the direct text route has by
  // then shown that it fails with a message.
  if (auto value = json::parse(input)) check(json::read<T>(*value));
}

TEST(ChatRecordsFuzz, EveryRecordReadsOrFailsAsAValue) {
  const std::uint64_t seed = fz::seed(0x63686174);
  fz::Current current("chat-records", seed);
  // Declared before the readers, which hold it by reference and use it to describe a failing case.
  fz::limit_allocations(32 << 20);
  std::vector<fz::Bytes> samples;
  for (const auto& c : kContent) samples.push_back(fz::to_bytes(c));
  // Every input goes to all six readers, so most see a record of another kind and have to refuse
  // it with a message or read it by their own rules.
  const std::vector<std::function<void(const std::string&)>> readers = {
      [&](const std::string& s) { read_and_round_trip<chat::InterfaceThread>(s, current); },
      [&](const std::string& s) { read_and_round_trip<chat::StoredThread>(s, current); },
      [&](const std::string& s) { read_and_round_trip<chat::Message>(s, current); },
      [&](const std::string& s) { read_and_round_trip<chat::MessageContent>(s, current); },
      [&](const std::string& s) { read_and_round_trip<chat::ThreadSettings>(s, current); },
      [&](const std::string& s) { read_and_round_trip<Settings>(s, current); },
  };
  const std::size_t count = fz::cases(12000);
  for (std::size_t i = 0; i < count; ++i) {
    // A fresh generator per case ties its random choices to seed + i, not to how many numbers
    // earlier cases drew.
    fz::Rng rng(seed + i);
    std::string text;
    switch (rng.below(4)) {
      case 0: text = thread_text(rng); break;
      case 1: text = message_text(rng); break;
      case 2: text = rng.pick(kContent); break;
      default: text = R"({"json":)" + thread_text(rng) + "}"; break;
    }
    // The pool starts with the 7 content items and gains one text per case until it holds 64, so
    // the first 57 cases fill it. From then on it is fixed. Mutation draws on it, so a later case
    // also depends on those early ones.
    if (samples.size() < 64) samples.push_back(fz::to_bytes(text));
    const std::string input = rng.chance(5) ? text : fz::mutate_text(rng, text, samples, 1 << 15);
    // Set before any reader runs, so that a failure is described with this case's input.
    current.set(i, input);
    for (const auto& read : readers) read(input);
  }
  // Pairs with the call at the start of the test. It is reached even after failed checks, since
  // those return from the lambda inside the readers only.
  fz::limit_allocations(0);
}

}  // namespace
}  // namespace olv::db

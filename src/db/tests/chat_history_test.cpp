/*
 * Builds small stored threads in memory and checks two things done with them: turning a thread
 * into the message history sent to the model, and estimating its length in tokens. The history
 * tests pass a thread to to_rig_chat_history and then inspect the variants that come back, along
 * with the log lines written on the way. They pin down which images survive, which roles and items
 * are dropped, and when neighbours merge. The length test supplies its own counting function, so
 * the sum can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/db/chat/context_length.h"
#include "src/db/chat/rig_thread_ext/rig_thread_ext.h"
#include "platform/image/tests/image_fixtures.h"
#include "tools/testing/log_capture.h"

namespace olv::db::chat {
namespace {

using namespace olv::image;
using namespace olv::image::testing;

// Takes the role first for readable calls, while the Message aggregate is filled in field order
// with content first. The two optionals and the last list stay empty, so these tests depend on
// role and content alone.
Message message(std::string role, std::vector<MessageContent> content) {
  return Message{std::move(content), std::move(role), std::nullopt, std::nullopt, {}};
}

StoredThread thread_of(std::vector<Message> messages) {
  StoredThread t;
  t.messages = std::move(messages);
  return t;
}

// Throws if the index is out of range or the message is not a user message, so a wrongly shaped
// history fails the test instead of being misread. The reference points into the history, which
// must outlive it.
const rig::UserMessage& user_at(const std::vector<rig::Message>& history, std::size_t i) {
  return std::get<rig::UserMessage>(history.at(i));
}

std::string text_at(const rig::UserMessage& m, std::size_t i) { return std::get<rig::Text>(m.content.at(i)).text; }

// Encoded once and shared, so a test can compare the image data sent with the very string it put
// in. At 4x4 the picture needs no scaling, and its data comes back unchanged.
const std::string& small_png() {
  static const std::string data = base64(encode_png(gradient(4, 4)).value());
  return data;
}

TEST(ChatHistory, OnlyTheTwoNewestImagesAreSent) {
  // The capture has to exist before the conversion runs, since the log lines checked at the end
  // are written during it.
  olv::test::LogCapture logs({"db::chat::rig_thread_ext"});
  auto history = to_rig_chat_history(thread_of({
      message("user", {Image{small_png(), "image/png", "cat.png"}, Text{"first"}}),
      message("assistant", {Text{"ok"}}),
      message("user", {Image{small_png(), "image/png", std::nullopt}}),
      message("user", {Image{small_png(), "image/png", "dog.png"}}),
  }));
  // The error is streamed only when the check fails, and the ASSERT ends the test before an absent
  // history is dereferenced.
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 3u);
  const auto& first = user_at(*history, 0);
  EXPECT_EQ(text_at(first, 0), "[Previous image: cat.png]");
  EXPECT_EQ(text_at(first, 1), "first");
  // The last two user messages merge; both images go as they are.
  const auto& last = user_at(*history, 2);
  ASSERT_EQ(last.content.size(), 2u);
  for (const auto& item : last.content) {
    const auto& image = std::get<rig::Image>(item);
    EXPECT_EQ(image.data, small_png());
    EXPECT_EQ(image.media_type, rig::ImageMediaType::png);
  }
  EXPECT_EQ(logs.count("Image history optimization: 3 images found, keeping 2 most recent"), 1u);
  EXPECT_EQ(logs.count("Replacing old image with placeholder: [Previous image: cat.png]"), 1u);
}

TEST(ChatHistory, ImagesOfEveryRoleCountButOnlyUserImagesAreSent) {
  // Three images with two kept: the newest two are the last user's and the assistant's, so the
  // first user image becomes a placeholder. The assistant's image uses up a place although it is
  // left out of the history, and only one real image is sent. Without a file name the placeholder
  // says "attached image".
  auto history = to_rig_chat_history(thread_of({
      message("user", {Image{small_png(), "image/png", std::nullopt}}),
      message("assistant", {Image{small_png(), "image/png", "a.png"}, Text{"seen"}}),
      message("user", {Image{small_png(), "image/png", std::nullopt}}),
  }));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ(text_at(user_at(*history, 0), 0), "[Previous image: attached image]");
  EXPECT_EQ(std::get<rig::AssistantMessage>(history->at(1)).content, (std::vector<rig::Text>{{"seen"}}));
  EXPECT_TRUE(std::holds_alternative<rig::Image>(user_at(*history, 2).content.at(0)));

  // Images are counted singly, not per message: two in one message are within the limit and both
  // stay.
  auto two = to_rig_chat_history(thread_of({message("user", {Image{small_png(), "image/png", std::nullopt},
                                                             Image{small_png(), "image/png", std::nullopt}})}));
  ASSERT_TRUE(two);
  for (const auto& item : user_at(*two, 0).content) EXPECT_TRUE(std::holds_alternative<rig::Image>(item));
}

TEST(ChatHistory, RolesAndMerging) {
  EXPECT_TRUE(to_rig_chat_history(thread_of({}))->empty());

  // A user message of reasoning and tool calls only is dropped; the assistants
  // around it then merge. A system message vanishes and the users merge.
  const ToolCallInfo call{"calc", json::Value::object(), std::nullopt, ToolCallStatus::completed};
  auto history = to_rig_chat_history(thread_of({
      message("user", {Text{""}}),
      message("system", {Text{"be nice"}}),
      message("user", {Text{"b"}, Reasoning{"r"}}),
      message("assistant", {Reasoning{"r"}, Text{"c"}, ToolCall{call}}),
      message("user", {Reasoning{"r"}, ToolCall{call}}),
      message("assistant", {Text{"d"}}),
      message("assistant", {ToolCall{call}}),
  }));
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 2u);
  // The empty text survives as an item of its own, because only the kind of an item decides
  // whether it is dropped.
  EXPECT_EQ(user_at(*history, 0).content, (std::vector<rig::UserContent>{rig::Text{""}, rig::Text{"b"}}));
  const auto& assistant = std::get<rig::AssistantMessage>(history->at(1));
  EXPECT_EQ(assistant.id, std::nullopt);
  EXPECT_EQ(assistant.content, (std::vector<rig::Text>{{"c"}, {"d"}}));

  // One unknown role fails the whole conversion, even after a valid user message.
  auto tool = to_rig_chat_history(thread_of({message("user", {Text{"a"}}), message("tool", {Text{"x"}})}));
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error(), "Unknown role: tool");
}

TEST(ChatHistory, UndecodableImagesGoAsTheyAreWithAWarning) {
  olv::test::LogCapture logs({"db::chat::rig_thread_ext"});
  auto history = to_rig_chat_history(thread_of({message("user", {Image{"@@not base64@@", "image/gif", "x.gif"}})}));
  ASSERT_TRUE(history);
  const auto& image = std::get<rig::Image>(user_at(*history, 0).content.at(0));
  EXPECT_EQ(image.data, "@@not base64@@");
  EXPECT_EQ(image.media_type, rig::ImageMediaType::gif);
  EXPECT_EQ(image.detail, rig::ImageDetail::automatic);
  // The symbol is reported by its character code: '@' is 64, at offset 0.
  EXPECT_EQ(logs.count("Failed to process image, using original: Invalid symbol 64, offset 0."), 1u);
}

TEST(ContextLength, SumsTokenCountsAndAFixedCountPerImage) {
  std::vector<std::string> asked;
  // Stands in for the tokenizer: one token per byte, with each text noted so that content and
  // order can both be checked.
  auto count = [&](std::string_view text) -> std::expected<std::uint32_t, std::string> {
    asked.emplace_back(text);
    return static_cast<std::uint32_t>(text.size());
  };
  StoredThread t = thread_of({
      message("system", {Text{"abc"}}),
      message("assistant", {Reasoning{"hm"}, Image{"AAAA", "image/png", std::nullopt},
                            ToolCall{ToolCallInfo{"calc", json::Value{{"b", 1}, {"a", 2}}, json::Value("9"),
                                                  ToolCallStatus::completed}}}),
  });
  auto total = guess_context_length(t, count);
  ASSERT_TRUE(total);
  EXPECT_EQ(asked, (std::vector<std::string>{"abc", "hm", R"(calc: {"a":2,"b":1})"}));
  // The terms are "abc" 3, "hm" 2, the image 1024 and the tool call text 19, which makes 1048. The
  // image never reaches the counter, the tool result "9" is not counted, and the argument keys are
  // written in ascending order.
  EXPECT_EQ(*total, 3u + 2u + 1024u + 19u);

  int calls = 0;
  auto failing = [&](std::string_view) -> std::expected<std::uint32_t, std::string> {
    ++calls;
    return std::unexpected(std::string("model needs to be initialized"));
  };
  // The counter's error comes back unchanged in place of a partial sum.
  auto failed = guess_context_length(thread_of({message("user", {Text{"a"}, Image{"", "", std::nullopt}})}), failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "model needs to be initialized");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace olv::db::chat

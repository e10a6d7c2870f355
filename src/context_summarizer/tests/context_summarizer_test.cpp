// The summariser against a scripted backend: the threshold, the texts it
// builds, the model's summary with its fallbacks and cut, and the two ways
// of preparing a thread.

#include <gtest/gtest.h>

#include "src/context_summarizer/context_summarizer.h"
#include "src/context_summarizer/tests/scripted_backend.h"
#include "tools/testing/log_capture.h"

namespace olv::context_summarizer {
namespace {

using db::chat::MessageContent;
using model_engine::Error;
using testing::reasoning_item;
using testing::ScriptedBackend;
using testing::text_item;

// Takes the content items as given, so a test can build a message that mixes reasoning, text,
// images and tool calls, or one with no content at all. Only role and content are set; the other
// fields keep their defaults.
Message items_message(std::string role, std::vector<MessageContent> content) {
  Message m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}
// Wraps the text in a single Text item, even when it is empty. A message("user", "") therefore
// still has one item, unlike items_message("assistant", {}), which has none; the placeholder test
// relies on having both kinds.
Message message(std::string role, std::string text) {
  return items_message(std::move(role), {db::chat::Text{std::move(text)}});
}

// Roles alternate, starting with "user" at index 0, and each text carries its index ("m0", "m1",
// ...). An expected prompt or placeholder thus shows exactly which messages were passed on and in
// what order. The system prompt text is fixed because the counting test recognises it by
// comparison.
StoredThread thread_of(std::size_t n) {
  StoredThread thread;
  thread.settings.system_prompt = "Be brief.";
  thread.settings.creativity = 7;
  for (std::size_t i = 0; i < n; ++i) thread.messages.push_back(message(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  return thread;
}

// A thread's summary as the condensing stream would write it, and nothing else.
std::string utf8_repeat(std::string_view piece, std::size_t times) {
  // `times` counts pieces, not bytes: 101 times "é" gives 202 bytes. Whole pieces are appended, so
  // a multi-byte character is never split.
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Can be shared by all the tests because the methods are const and the struct holds nothing but
// its policy values. Its stop token is the default one, so only the scripted items end a stream
// here.
const ContextSummarizer kSummarizer{};

TEST(ContextSummarizer, FixedValuesAndThreshold) {
  EXPECT_EQ(kSummarizer.keep_recent_messages, 4u);
  EXPECT_EQ(kSummarizer.threshold_ratio, 0.75f);
  EXPECT_EQ(kSummarizer.max_summary_tokens, 3000u);
  struct Case {
    std::uint32_t tokens, context;
    bool summarize;
  };
  // The threshold is rounded down: 10 * 0.75 = 7.5 becomes 7, so 7 tokens reach it and 6 do not.
  // For a context of 1 it becomes 0, which even 0 tokens reach; for 2 it is 1. The case of
  // 3221225471 depends on float arithmetic: 4294967295 turns into 4294967296.0f, whose share is
  // 3221225472, one above the count. Computed in double it would be 3221225471.25, rounded down to
  // 3221225471, and the expected result would flip.
  for (const Case& c : {Case{3071, 4096, false}, Case{3072, 4096, true}, Case{6, 10, false}, Case{7, 10, true},
                        Case{0, 0, true}, Case{5, 0, true}, Case{0, 1, true}, Case{0, 2, false},
                        Case{3221225471u, 4294967295u, false}, Case{4294967295u, 4294967295u, true}}) {
    EXPECT_EQ(kSummarizer.should_summarize(c.tokens, c.context), c.summarize) << c.tokens << " of " << c.context;
  }
}

TEST(ContextSummarizer, FormatsMessages) {
  // No messages give an empty string, without a label or a separator.
  EXPECT_EQ(kSummarizer.format_messages_for_summary({}), "");
  std::vector<Message> one{message("user", "hi")};
  EXPECT_EQ(kSummarizer.format_messages_for_summary(one), "User: hi");

  db::chat::ToolCallInfo call{.name = "calculator", .arguments = json::Value{{"x", 1}}};
  std::vector<Message> many{
      message("system", "rules"),
      items_message("assistant", {db::chat::Reasoning{"hidden"}, db::chat::Text{"Sure"},
                            db::chat::Image{.base64_data = "AAAA", .media_type = "image/png", .file_name = "a.png"},
                            db::chat::ToolCall{call}}),
      message("tool", "42"),
      message("user", ""),
  };
  // Only "user" and "assistant" get a capitalised label; other roles appear as stored. Reasoning
  // is left out, an image is represented by its file name and not its data, and the items of one
  // message follow each other with no separator. The last message has an empty text but keeps its
  // "User: " label, so the turn stays visible to the model.
  EXPECT_EQ(kSummarizer.format_messages_for_summary(many),
            "system: rules\n\nAssistant: Sure[Image: a.png]Calling tool: calculator with args: {\"x\":1}\n\ntool: 42\n\nUser: ");
}

TEST(ContextSummarizer, PlaceholderSummary) {
  // Only the first three messages are looked at, not the first three that have text. As those
  // three have none, the texts of the fourth and fifth are not searched for, and the wording
  // without excerpts is used. The number in it still covers all five.
  std::vector<Message> empty_texts{message("user", ""), items_message("assistant", {}), message("user", ""),
                                   message("user", "never read"), message("assistant", "nor this")};
  EXPECT_EQ(kSummarizer.generate_truncated_summary(empty_texts),
            "[Summary of 5 earlier messages - conversation context preserved]");
  EXPECT_EQ(kSummarizer.generate_truncated_summary({}),
            "[Summary of 0 earlier messages - conversation context preserved]");

  // Characters, not bytes: 101 two-byte characters lose the last one.
  const std::string long_text = utf8_repeat("é", 101);
  // Exactly at the limit of 100 characters, so it must come through whole and without dots.
  const std::string exact = std::string(100, 'x');
  // The empty second message still uses up one of the three places. That is why "fourth" does not
  // appear although only two excerpts are printed.
  std::vector<Message> texts{message("user", long_text), message("assistant", ""), message("user", exact),
                             message("user", "fourth")};
  EXPECT_EQ(kSummarizer.generate_truncated_summary(texts),
            "[Summary of 4 earlier messages]\nEarlier discussion included: " + utf8_repeat("é", 100) + "...; " + exact);
}

// The expected prompt written out a second time, independently of condenser_prompt, so a change of
// wording there has to be repeated here on purpose.
std::string spec_prompt(std::string_view conversation) {
  // Each element is one line of the prompt. Where two literals stand next to each other without a
  // comma they form one line; a comma added between them would put a newline into the expected
  // text.
  const std::vector<std::string> lines{
      "You are an expert Context Condenser. Your goal is to compress the following conversation into a structured "
      "memory state for a future AI instance to continue seamlessly.",
      "",
      "Strictly adhere to this format:",
      "",
      "### 1. CORE OBJECTIVE",
      "(What is the user's ultimate goal? e.g., \"Debug a Rust borrow checker error\" or \"Plan a trip to Rotterdam\")",
      "",
      "### 2. KEY CONTEXT & CONSTRAINTS",
      "(Preserve EXACT details: file paths, variable names, specific URLs, numbers, error codes, or agreed-upon "
      "conditions. Do not summarize code; reference the logic.)",
      "",
      "### 3. CURRENT STATUS",
      "(What has been successfully done? What failed? What is the current conclusion?)",
      "",
      "### 4. NEXT STEPS",
      "(What is the immediate next task or pending question?)",
      "",
      "### 5. TONE & PERSONALITY",
      "(Briefly note the communication style, e.g., \"Casual Dutch, uses slang/emojis\" or \"Strictly professional "
      "coding assistant\")",
      "",
      "---",
      "Conversation to compress:",
      std::string(conversation),
      "---",
      "Structured Memory:",
  };
  std::string out;
  // The newline goes before every line but the first, so the prompt ends right after "Structured
  // Memory:" with no trailing newline.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

TEST(ContextSummarizer, SummaryFromTheModel) {
  ScriptedBackend backend;
  // Six items of which only the two texts count. Reasoning, an item that is not JSON, JSON that is
  // no object and a tool call are all skipped without ending the reading, since the text that
  // comes after them must still arrive.
  backend.items = {reasoning_item("thinking"), text_item("### 1. "), "not json", "42",
                   R"({"type":"toolCall","toolCall":{"name":"x","arguments":{},"result":null,"status":"calling"}})",
                   text_item("Goal")};
  const std::vector<Message> messages{message("user", "hi"), message("assistant", "hello")};
  auto summary = kSummarizer.generate_summary(backend, messages, 8192);
  // ASSERT, not EXPECT: the next line dereferences the result, which must not happen when it holds
  // an error.
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(*summary, "### 1. Goal");

  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].prompt, spec_prompt("User: hi\n\nAssistant: hello"));
  EXPECT_FALSE(requests[0].options.has_value());
  // The conversation reaches the model inside the prompt only. The thread sent along is a bare
  // carrier for the system prompt and the creativity, which come from the condenser's constants
  // and not from the thread being summarised.
  EXPECT_TRUE(requests[0].thread.messages.empty());
  EXPECT_EQ(requests[0].thread.settings.system_prompt,
            "You are a helpful assistant that creates concise conversation summaries.");
  EXPECT_EQ(requests[0].thread.settings.creativity, 5);
  EXPECT_FALSE(requests[0].thread.id.has_value());
}

TEST(ContextSummarizer, ConversationMustFitBesideTheBudget) {
  const std::vector<Message> messages{message("user", "hi")};
  const std::string placeholder = "[Summary of 1 earlier messages]\nEarlier discussion included: hi";
  // The room for the conversation is the context less 3000 + 500 tokens, and a count equal to it
  // still fits. With 4000 there is room for 500, so 500 asks the model and 501 does not; with 3500
  // the room is 0, which only a count of 0 fits. A context of 0 must also give a room of 0: a
  // plain unsigned subtraction would wrap to a huge value and let the model be asked.
  struct Case {
    std::uint32_t context;
    std::uint32_t tokens;
    bool asks_model;
  };
  // 3500 is the budget with its headroom: nothing with a token fits below it.
  for (const Case& c : {Case{3500, 1, false}, Case{0, 1, false}, Case{3501, 1, true}, Case{4000, 500, true},
                        Case{4000, 501, false}, Case{3500, 0, true}}) {
    ScriptedBackend backend;
    backend.items = {text_item("model summary")};
    // Gives the same count for every text, so it also applies to the summary the model returns. At
    // 501 tokens at most, that stays below the summary budget and nothing is cut.
    backend.count_tokens = [&](std::string_view) { return Result<std::uint32_t>(c.tokens); };
    // Created anew for each case, so that the count checked below is that of one case alone; two
    // of the cases log the very same line.
    test::LogCapture logs({"context_summarizer"});
    auto summary = kSummarizer.generate_summary(backend, messages, c.context);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, c.asks_model ? "model summary" : placeholder) << c.context << " " << c.tokens;
    EXPECT_EQ(backend.requests().size(), c.asks_model ? 1u : 0u);
    EXPECT_EQ(logs.count("Messages too long for summarization (" + std::to_string(c.tokens) + " tokens), truncating"),
              c.asks_model ? 0u : 1u);
  }
}

TEST(ContextSummarizer, StreamsWithoutTextOrBrokenOff) {
  const std::vector<Message> messages{message("user", "first"), message("assistant", "second")};
  const std::string placeholder = "[Summary of 2 earlier messages]\nEarlier discussion included: first; second";

  // Reasoning alone is no summary. The stream ends normally, but without text the placeholder is
  // used instead of an empty string.
  ScriptedBackend reasoning_only;
  reasoning_only.items = {reasoning_item("a"), reasoning_item("b")};
  EXPECT_EQ(kSummarizer.generate_summary(reasoning_only, messages, 8192).value(), placeholder);

  ScriptedBackend nothing;
  EXPECT_EQ(kSummarizer.generate_summary(nothing, messages, 8192).value(), placeholder);

  // An error item ends the reading; what came before it is the summary.
  ScriptedBackend broken;
  // A stream that breaks off after it has started is not a failure of generate_summary: the error
  // is logged and the call still succeeds.
  broken.items = {text_item("partial "), text_item("text"), std::unexpected(std::string("stream error: gone")),
                  text_item("never read")};
  test::LogCapture logs({"context_summarizer"});
  EXPECT_EQ(kSummarizer.generate_summary(broken, messages, 8192).value(), "partial text");
  EXPECT_EQ(logs.count("Error during summarization: stream error: gone"), 1u);

  ScriptedBackend broken_first;
  // Breaks off before any text arrived, so there is nothing to keep and the result is the
  // placeholder, again as a success.
  broken_first.items = {std::unexpected(std::string("stopped"))};
  EXPECT_EQ(kSummarizer.generate_summary(broken_first, messages, 8192).value(), placeholder);
}

TEST(ContextSummarizer, SummaryFailures) {
  const std::vector<Message> messages{message("user", "hi")};

  // The start of the stream fails, in contrast to an error item inside it, and this is returned as
  // an error. The cause is wrapped: `message` holds the outer text only, while chain() appends the
  // cause after a colon.
  ScriptedBackend no_start;
  no_start.stream_error = Error("vision_thread_mismatch: no");
  auto failed = kSummarizer.generate_summary(no_start, messages, 8192);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to start summarization stream");
  EXPECT_EQ(failed.error().chain(), "Failed to start summarization stream: vision_thread_mismatch: no");

  ScriptedBackend no_count;
  // An error from counting is passed on as it is, without a wrapping message. The conversation is
  // counted before the model is asked, so no request is made.
  no_count.count_tokens = [](std::string_view) { return Result<std::uint32_t>(std::unexpected(Error("tokenize failed"))); };
  auto uncounted = kSummarizer.generate_summary(no_count, messages, 8192);
  ASSERT_FALSE(uncounted);
  EXPECT_EQ(uncounted.error().message, "tokenize failed");
  EXPECT_TRUE(no_count.requests().empty());

  // The summary's own count fails after the model wrote it.
  ScriptedBackend no_second_count;
  no_second_count.items = {text_item("the summary")};
  // Tells the two counts apart by their text: the prompt side counts 1 token and passes, and only
  // the model's finished answer fails. The text already written is then given up and the caller
  // gets the error.
  no_second_count.count_tokens = [](std::string_view text) -> Result<std::uint32_t> {
    if (text == "the summary") return std::unexpected(Error("second count failed"));
    return 1u;
  };
  auto second = kSummarizer.generate_summary(no_second_count, messages, 8192);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "second count failed");
}

TEST(ContextSummarizer, OverlongSummaryIsCut) {
  const std::vector<Message> messages{message("user", "hi")};
  // A summary is cut only if it is over 3000 tokens and also longer than 3000 * 4 = 12000 bytes.
  // Hence 11000 bytes at 3001 tokens stay whole, and so do 13000 bytes at exactly 3000 tokens. The
  // dots come on top of the limit: 12000 + 3 = 12003 bytes.
  struct Case {
    std::string summary;
    std::uint32_t tokens;
    std::string expected;
  };
  const std::string ascii_13000(13000, 'a');
  // A three-byte character straddles byte 12,000: the cut falls before it.
  const std::string straddling = std::string(11999, 'b') + "€" + std::string(1000, 'b');
  // In the last case the three bytes of "€" are at offsets 11999 to 12001, so a cut at 12000 would
  // split the character. It moves back to 11999, and with the dots the result has 12002 bytes.
  const std::vector<Case> cases{
      {std::string(11000, 'a'), 3001, std::string(11000, 'a')},
      {ascii_13000, 3001, std::string(12000, 'a') + "..."},
      {ascii_13000, 3000, ascii_13000},
      {straddling, 3001, std::string(11999, 'b') + "..."},
  };
  for (const Case& c : cases) {
    ScriptedBackend backend;
    backend.items = {text_item(c.summary)};
    backend.count_tokens = [&](std::string_view text) -> Result<std::uint32_t> {
      // Only the summary gets the count of the case. The conversation counts 1 token, so it fits
      // the window and the model is asked each time.
      return text == c.summary ? c.tokens : 1u;
    };
    auto summary = kSummarizer.generate_summary(backend, messages, 8192);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->size(), c.expected.size());
    EXPECT_EQ(*summary, c.expected);
  }
}

TEST(ContextSummarizer, PreparedThreadConstructors) {
  const StoredThread ten = thread_of(10);
  const PreparedThread truncated = PreparedThread::with_truncation(ten, 4);
  EXPECT_EQ(truncated.summary, "[6 earlier messages were truncated to fit context window]");
  // Set although no model wrote anything: the flag says that messages were left out and a note
  // stands for them.
  EXPECT_TRUE(truncated.was_summarized);
  EXPECT_EQ(truncated.original_message_count, 10u);
  EXPECT_EQ(truncated.summarized_message_count, 6u);
  // The newest four, still oldest first: 10 - 4 = 6 is both the number left out and the index of
  // the first one kept.
  EXPECT_EQ(truncated.kept_messages, std::vector<Message>(ten.messages.begin() + 6, ten.messages.end()));
  EXPECT_EQ(truncated.thread_settings, ten.settings);

  const PreparedThread whole = PreparedThread::without_summarization(ten);
  EXPECT_EQ(whole.kept_messages, ten.messages);
  EXPECT_FALSE(whole.summary.has_value());
  EXPECT_FALSE(whole.was_summarized);
  EXPECT_EQ(whole.original_message_count, 10u);
  EXPECT_EQ(whole.summarized_message_count, 0u);
  // A `keep` equal to or above the number of messages leaves nothing out, so the result has no
  // note. Without that check, 10 - 11 would wrap around in unsigned arithmetic.
  EXPECT_EQ(PreparedThread::with_truncation(ten, 10), whole);
  EXPECT_EQ(PreparedThread::with_truncation(ten, 11), whole);
}

TEST(ContextSummarizer, ForceSummarizeAll) {
  ScriptedBackend backend;
  backend.items = {text_item("condensed")};
  // Three messages are fewer than keep_recent_messages, so threshold mode would leave this thread
  // alone. Forcing ignores that limit and summarises them all.
  const StoredThread three = thread_of(3);
  auto prepared = kSummarizer.force_summarize_all(three, backend, 8192);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(*prepared, (PreparedThread{.kept_messages = {},
                                       .thread_settings = three.settings,
                                       .summary = "condensed",
                                       .original_message_count = 3,
                                       .summarized_message_count = 3,
                                       .was_summarized = true}));
  EXPECT_EQ(backend.requests().at(0).prompt, spec_prompt("User: m0\n\nAssistant: m1\n\nUser: m2"));

  // No messages: nothing to summarise, and the model is not asked.
  ScriptedBackend idle;
  auto empty = kSummarizer.force_summarize_all(thread_of(0), idle, 8192);
  ASSERT_TRUE(empty);
  // Even when forced, an empty thread comes back with was_summarized false and no summary.
  EXPECT_EQ(*empty, PreparedThread::without_summarization(thread_of(0)));
  EXPECT_TRUE(idle.requests().empty());

  // A failed summary is a note pointing to the parent, not an error.
  ScriptedBackend failing;
  failing.stream_error = Error("busy");
  test::LogCapture logs({"context_summarizer"});
  auto fallback = kSummarizer.force_summarize_all(three, failing, 8192);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->summary, "[Summary of 3 earlier messages - see parent thread]");
  EXPECT_TRUE(fallback->was_summarized);
  EXPECT_EQ(fallback->summarized_message_count, 3u);
  EXPECT_TRUE(fallback->kept_messages.empty());
  EXPECT_EQ(logs.count("Force summarization failed, falling back to placeholder: Failed to start summarization stream"),
            1u);
}

// The conversation as a chat request sends it: every message, and the
// system prompt and tools beside them (here the system prompt alone).
TEST(ContextSummarizer, ConversationCount) {
  ScriptedBackend backend;
  // Counts 1000 for any text but the system prompt. A message total of 5000 therefore shows that
  // each of the five messages is counted by itself; counted as one joined text they would give
  // 1000.
  backend.count_tokens = [](std::string_view text) { return Result<std::uint32_t>(text == "Be brief." ? 7u : 1000u); };
  const StoredThread five = thread_of(5);
  EXPECT_EQ(count_conversation(five, backend, std::nullopt).value(), (ConversationCount{5000, 7}));
  EXPECT_EQ((ConversationCount{5000, 7}.total()), 5007u);
  // The sum would be 4294968000, above the largest 32-bit value. Wrapped it would be 704, and a
  // full conversation would look as if it were far below the threshold; saturated, it stays at the
  // maximum.
  EXPECT_EQ((ConversationCount{4294967000u, 1000}.total()), 4294967295u);

  // Either count failing fails it.
  for (const std::string failing : {"m3", "Be brief."}) {
    SCOPED_TRACE(failing);
    // `failing` is captured by value because the backend lives on after the loop variable is gone,
    // and a stored reference to it would dangle.
    backend.count_tokens = [failing](std::string_view text) {
      if (text == failing) return Result<std::uint32_t>(std::unexpected(Error("no tokenizer")));
      return Result<std::uint32_t>(1u);
    };
    auto counted = count_conversation(five, backend, std::nullopt);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().message, "no tokenizer");
  }
}

TEST(ContextSummarizer, PrepareThreadForChat) {
  // Each message text counts 1000 tokens: five messages are 5000 of a 6000 window.
  auto thousand = [](std::string_view) { return Result<std::uint32_t>(1000u); };

  ScriptedBackend backend;
  backend.count_tokens = thousand;
  backend.items = {text_item("older part")};
  const StoredThread five = thread_of(5);
  test::LogCapture logs({"context_summarizer"});
  // The threshold is 6000 * 0.75 = 4500, which 5000 reaches, and five messages are one more than
  // the four kept. So exactly one message is summarised.
  const PreparedThread prepared = kSummarizer.prepare_thread_for_chat(five, backend, 6000, 5000);
  EXPECT_EQ(prepared, (PreparedThread{.kept_messages = {five.messages.begin() + 1, five.messages.end()},
                                      .thread_settings = five.settings,
                                      .summary = "older part",
                                      .original_message_count = 5,
                                      .summarized_message_count = 1,
                                      .was_summarized = true}));
  // Only the oldest message goes to the model. Its 1000 tokens fit beside the
  // budget of a window of 6000.
  EXPECT_EQ(backend.requests().at(0).prompt, spec_prompt("User: m0"));
  EXPECT_EQ(logs.count("Context check: 5000 tokens used of 6000 max (83.3%), 5 messages"), 1u);
  EXPECT_EQ(logs.count("Summarization triggered: context at 83.3% of max"), 1u);
  EXPECT_EQ(logs.count("Successfully summarized 1 messages into 10 chars"), 1u);

  // Four messages over the threshold stay as they are.
  ScriptedBackend four_backend;
  four_backend.count_tokens = thousand;
  const StoredThread four = thread_of(4);
  // The threshold of 3000 is reached, but all four messages belong to the newest ones that are
  // kept, so there is no older part to summarise.
  EXPECT_EQ(kSummarizer.prepare_thread_for_chat(four, four_backend, 4000, 4000),
            PreparedThread::without_summarization(four));
  EXPECT_TRUE(four_backend.requests().empty());

  // Below the threshold nothing happens: the count given is the one held to
  // it, whatever the messages would count alone.
  ScriptedBackend roomy;
  roomy.count_tokens = thousand;
  EXPECT_EQ(kSummarizer.prepare_thread_for_chat(five, roomy, 100000, 5000), PreparedThread::without_summarization(five));
  // The threshold of 10000 is 7500, tried here from just below and further down at its exact
  // value. The messages alone would count 5000, so summarising at 7500 shows that the total passed
  // in decides.
  EXPECT_FALSE(kSummarizer.prepare_thread_for_chat(five, roomy, 10000, 7499).was_summarized);
  EXPECT_TRUE(roomy.requests().empty());
  // Has to come after the check for no requests, as this call does ask the model. The backend has
  // no items, so the placeholder becomes the summary, and that too counts as summarised.
  EXPECT_TRUE(kSummarizer.prepare_thread_for_chat(five, roomy, 10000, 7500).was_summarized);

  // A failed summary becomes the truncation note.
  ScriptedBackend failing;
  failing.count_tokens = thousand;
  failing.stream_error = Error("busy");
  const StoredThread nine = thread_of(9);
  // 9000 is above the threshold of 6750, and the older part fits, so the stream is tried and fails
  // to start. The method returns a plain PreparedThread, not a Result, so the caller learns of the
  // failure only through the note.
  const PreparedThread truncated = kSummarizer.prepare_thread_for_chat(nine, failing, 9000, 9000);
  EXPECT_EQ(truncated, PreparedThread::with_truncation(nine, 4));
  EXPECT_EQ(truncated.summary, "[5 earlier messages were truncated to fit context window]");
}

TEST(ContextSummarizer, PrepareWithTooLongOlderPartUsesPlaceholder) {
  // Over the threshold of a small window: the older messages do not fit beside
  // the summary budget, so the placeholder stands for them without a model call.
  ScriptedBackend backend;
  const StoredThread six = thread_of(6);
  // The threshold of 10 is 7, and the count of 12 is even larger than the window itself. A window
  // below 3500 leaves no room for any conversation text, whatever its length.
  const PreparedThread prepared = kSummarizer.prepare_thread_for_chat(six, backend, 10, 12);
  // Built from the left-out messages only: of six, four are kept, so the number is 2 and the
  // excerpts are m0 and m1. It is a normal summary result, not the truncation note of a failed
  // one.
  EXPECT_EQ(prepared.summary, "[Summary of 2 earlier messages]\nEarlier discussion included: m0; m1");
  EXPECT_EQ(prepared.kept_messages.size(), 4u);
  EXPECT_EQ(prepared.summarized_message_count, 2u);
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace olv::context_summarizer

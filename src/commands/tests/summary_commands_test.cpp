// The summarised subthread and the agent instructions through the dispatcher
// of a headless core, against a scripted backend (and once against a real
// backend on the scripted OpenAI-compatible server): what is stored, what is
// answered, the events, and the request the model gets.

#include <gtest/gtest.h>

#include <regex>

#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/commands/summary_commands.h"
#include "src/context_summarizer/tests/scripted_backend.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/models/rig/rig.h"
#include "tools/fake_openai/fake_openai.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using context_summarizer::testing::reasoning_item;
using context_summarizer::testing::ScriptedBackend;
using context_summarizer::testing::text_item;
using json::Value;
using model_engine::Error;

// The assistant half of the pair that opens a summarised child. The tests compare the stored
// message with it byte for byte, and its 71 bytes are part of the token sums in the tests that
// count one token per byte.
const std::string kAcknowledgement = "I understand. I'll continue our conversation with this context in mind.";

// The user half of the pair: the summary between a heading and a line that leads on to the kept
// messages. The frame adds 60 bytes to the summary (31 before, 29 after), which the size tests
// below rely on.
std::string summary_message(std::string_view summary) {
  return "Previous conversation summary:\n" + std::string(summary) + "\n\n---\nRecent messages follow:";
}

// Gives each test a core of its own on a fresh data folder, with helpers that build parents, call
// commands and compare stored threads. Scripted backends are registered per test, so a test that
// registers none sees how a command behaves without a model.
class SummaryCommandsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the bodies use core_ without
  // checking it. The base folder is made first because the temporary one is created inside it.
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "summary-commands");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    auto core = app::HeadlessCore::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  // Puts the outcome and the JSON into one string, so a single comparison covers both, the order
  // of the keys included. It also replaces last_events_, which ok() leaves alone: events read
  // after an ok() still belong to the last call().
  std::string call(std::string name, Value args) {
    auto out = core_->call(std::move(name), std::move(args));
    last_events_ = std::move(out.events);
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }
  // For calls that must succeed. The name is copied into the call because the failure text needs
  // it afterwards. EXPECT is used since a function that returns a value can't use ASSERT; after a
  // failure the test goes on with the error value.
  Value ok(std::string name, Value args = Value::object()) {
    auto out = core_->call(name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << json::dump(out.value);
    return Value(out.value);
  }

  // Returns the same object the engine holds, so a test can go on scripting it after registration
  // and read back what it recorded. Registering an id again puts the new backend in its place,
  // which the tests that loop over cases under "m" depend on.
  std::shared_ptr<ScriptedBackend> add_backend(std::string id, Value settings = {{"tokenWindow", 8192}}) {
    auto backend = std::make_shared<ScriptedBackend>();
    core_->state().model_engine->register_llm(std::move(id), backend, std::move(settings));
    return backend;
  }

  static Value text(std::string s) { return {{"type", "text"}, {"content", std::move(s)}}; }
  static Value message(std::string role, std::string s) {
    return {{"role", std::move(role)}, {"content", {text(std::move(s))}}};
  }
  // A message as it comes back from the store.
  static Value stored(std::string role, std::string s) {
    // The store writes out fields the sender left off: agentName and rating as null, sources as an
    // empty list. Without them a comparison with a loaded message would fail.
    Value m = message(std::move(role), std::move(s));
    m["agentName"] = nullptr;
    m["rating"] = nullptr;
    m["sources"] = Value::array();
    return m;
  }
  static Value messages(std::size_t n) {
    Value out = Value::array();
    // The texts carry their index, so three messages read m0 (user), m1 (assistant), m2 (user) and
    // can be told apart in the prompt or the child.
    for (std::size_t i = 0; i < n; ++i) out.push_back(message(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
    return out;
  }

  // A saved parent with everything a child must or must not inherit.
  Value parent(std::size_t n) { return parent_with(messages(n)); }
  // Messages of these many bytes, user and assistant in turns.
  static Value messages_of(const std::vector<std::size_t>& sizes) {
    Value out = Value::array();
    // Sizes are exact in bytes, so they are exact in tokens where one byte counts one. The letter
    // follows the position: the first message is all 'a', the second all 'b', and so on, starting
    // again after 26. The placeholder expected further down is built from those two letters.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      out.push_back(message(i % 2 ? "assistant" : "user", std::string(sizes[i], static_cast<char>('a' + i % 26))));
    }
    return out;
  }
  // Creates the thread first and then saves the rest over it, because the workspace is fixed at
  // creation and a save doesn't change it. It returns the thread as loaded again, so tests compare
  // against the stored form and not against what was sent.
  Value parent_with(Value messages) {
    Value thread = ok("new_thread", {{"workspaceId", "w1"}, {"groupIds", {"g1"}}});
    thread["messages"] = std::move(messages);
    thread["title"] = "Parent";
    thread["files"] = {"a.pdf"};
    // Holds no tokenWindow, so the window in each test is the one the backend was registered with,
    // while the temperature shows that the thread's own settings are merged in.
    thread["modelSettings"] = {{"temperature", 0.2}};
    // "Be brief." is 9 bytes. One test recognises the system prompt by this exact text, and the
    // sums of the byte-counting tests include its length.
    thread["settings"] = {{"creativity", 3}, {"systemPrompt", "Be brief."}};
    thread["originalAgentId"] = "agent1";
    EXPECT_EQ(call("update_thread", {{"thread", thread}}), "ok null");
    return ok("get_full_thread_object", {{"threadId", thread["id"]}});
  }

  std::size_t thread_count() { return ok("get_thread_list").size(); }

  // Declared before core_ and so destroyed after it: the core is gone before the folder it keeps
  // its data in.
  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
  std::vector<state::Event> last_events_;
};

TEST_F(SummaryCommandsTest, ForcedRunStoresTheSummarisedChild) {
  auto backend = add_backend("m");
  // A reasoning item followed by a text split in two: the summary must leave out the first and
  // join the others without anything between them.
  backend->items = {reasoning_item("hmm"), text_item("The user "), text_item("counts.")};
  const Value p = parent(3);
  // Taken after the parent is saved, so the child is the one thread added.
  const std::size_t before = thread_count();

  // Three messages are too few for an unforced run; force skips that check and summarises them
  // all. The parent is named here by its full record id, with the table in front.
  const std::string answer = call("create_summarized_subthread",
                                  {{"modelId", "m"}, {"parentThreadId", "thread:" + p["id"].get<std::string>()}, {"force", true}});
  std::smatch found;
  // The child's id is new on each run, so it is picked out of the answer first and then built into
  // the expected text. The raw string needs its own delimiter because the pattern contains )"
  // itself. ASSERT stops the test before found[1] is used without a match.
  ASSERT_TRUE(std::regex_search(answer, found, std::regex(R"re("subthreadId":"([A-Za-z0-9]{16})")re"))) << answer;
  const std::string child_id = found[1];
  EXPECT_EQ(answer, R"(ok {"wasSummarized":true,"subthreadId":")" + child_id +
                        R"(","originalMessageCount":3,"summarizedMessageCount":3,"summaryText":"The user counts."})");
  EXPECT_EQ(thread_count(), before + 1);

  Value child = ok("get_full_thread_object", {{"threadId", child_id}});
  // The title gives the messages summarised and the messages kept: all three went into the summary
  // and none stayed. The escape is the arrow between them.
  EXPECT_EQ(child["title"], "Summary (3 \u2192 0)");
  EXPECT_EQ(json::dump(child["messages"]),
            json::dump(Value{stored("user", summary_message("The user counts.")), stored("assistant", kAcknowledgement)}));
  // From here on, what the child takes from its parent (settings, model settings, agent) and what
  // it doesn't: workspace, files and groups were all set on the parent and come out empty.
  EXPECT_EQ(child["settings"], p["settings"]);
  EXPECT_EQ(child["modelSettings"], p["modelSettings"]);
  EXPECT_EQ(child["originalAgentId"], "agent1");
  EXPECT_EQ(child["parentThreadId"], p["id"]);
  EXPECT_TRUE(child["workspaceId"].is_null());
  EXPECT_EQ(child["files"], Value::array());
  EXPECT_EQ(child["groupIds"], Value::array());

  // The parent is not touched.
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", p["id"]}}), p);

  // The model got the whole parent; its window is the registered one under the
  // parent's model settings.
  const auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The closing "\n---" is part of the search so that m2 is shown to be the last message of the
  // transcript.
  EXPECT_NE(requests[0].prompt.find("Conversation to compress:\nUser: m0\n\nAssistant: m1\n\nUser: m2\n---"),
            std::string::npos);
  EXPECT_EQ(json::dump(backend->max_token_settings().back().value()), R"({"temperature":0.2,"tokenWindow":8192})");

  // The bare key names the same parent; a workspace is the argument's, never the parent's.
  Value again = ok("create_summarized_subthread",
                   {{"modelId", "m"}, {"parentThreadId", p["id"]}, {"force", true}, {"workspaceId", "workspace:w9"}});
  EXPECT_EQ(again["originalMessageCount"], 3);
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", again["subthreadId"]}})["workspaceId"], "w9");
}

TEST_F(SummaryCommandsTest, NothingStoredWhenNotSummarised) {
  // The capital N is replaced by the message count. The replacement hits each N in the text, so
  // the template must hold no other.
  const std::string unsummarised = R"({"wasSummarized":false,"subthreadId":null,"originalMessageCount":N,"summarizedMessageCount":0,"summaryText":null})";
  auto with_count = [&](int n) { return "ok " + std::regex_replace(unsummarised, std::regex("N"), std::to_string(n)); };

  // Short threads answer at once, without the model (not even a registered one).
  const Value five = parent(5);
  const Value empty = parent(0);
  std::size_t before = thread_count();
  // "nope" is registered nowhere, so an ordinary answer shows that the command returned before it
  // looked for the model. Five messages are still short; with six the command goes on to the
  // model, as the last part of this test and the Errors test show.
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "nope"}, {"parentThreadId", five["id"]}}), with_count(5));
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "nope"}, {"parentThreadId", empty["id"]}, {"force", false}}),
            with_count(0));
  EXPECT_EQ(thread_count(), before);

  // Forced on an empty thread: the model is loaded, but there is nothing to summarise.
  auto backend = add_backend("m");
  // Marked as not loaded, so that the load the forced call makes shows up in the counter.
  backend->loaded = false;
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", empty["id"]}, {"force", true}}),
            with_count(0));
  EXPECT_EQ(backend->loads, 1);

  // Six messages below the threshold of the window.
  const Value six = parent(6);
  // Counted again, since saving the parent of six added a thread.
  before = thread_count();
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", six["id"]}}), with_count(6));
  // The default window of 8192 is far above six tiny messages, so the decision falls without a
  // request to the model.
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_EQ(thread_count(), before);
}

TEST_F(SummaryCommandsTest, ThresholdModeKeepsTheNewestFour) {
  // Every message text counts 1000 tokens: six messages fill a 6000 window.
  auto backend = add_backend("m", {{"tokenWindow", "6000"}});
  // The text is ignored, so the messages come to 6000 whatever they hold, past the threshold of
  // three quarters of the window, 4500.
  backend->count_tokens = [](std::string_view) { return model_engine::Result<std::uint32_t>(1000u); };
  backend->items = {text_item("older")};
  const Value p = parent(6);

  Value answer = ok("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", p["id"]}});
  // The newest four of the six stay as they are, which leaves two for the summary.
  EXPECT_EQ(answer["summarizedMessageCount"], 2);
  EXPECT_EQ(answer["originalMessageCount"], 6);
  EXPECT_EQ(answer["summaryText"], "older");
  Value child = ok("get_full_thread_object", {{"threadId", answer["subthreadId"]}});
  EXPECT_EQ(child["title"], "Summary (2 \u2192 4)");
  Value expected = {stored("user", summary_message("older")), stored("assistant", kAcknowledgement)};
  // The parent's messages 2 to 5 follow the opening pair in their order. They are taken from the
  // loaded parent and so already have the stored form.
  for (int i = 2; i < 6; ++i) expected.push_back(p["messages"][i]);
  EXPECT_EQ(json::dump(child["messages"]), json::dump(expected));
  // The text window was read as its number.
  EXPECT_EQ(json::dump(backend->max_token_settings().back().value()), R"({"temperature":0.2,"tokenWindow":6000})");
}

// The threshold is the chat's: what a request on the parent sends beside its
// messages counts, here its system prompt.
TEST_F(SummaryCommandsTest, ThresholdModeCountsTheSystemPromptAsTheChatDoes) {
  auto backend = add_backend("m", {{"tokenWindow", 10000}});
  backend->items = {text_item("older")};
  const Value p = parent(6);
  // Either side of the limit: 6000 + 1499 = 7499 stays below 7500 and gives no summary, 6000 +
  // 1500 = 7500 reaches it and does. The first run makes no child and leaves the parent as it was,
  // so both can share it.
  for (const std::uint32_t system_prompt : {1499u, 1500u}) {
    SCOPED_TRACE(system_prompt);
    // Six messages of 1000 tokens are 6000 of the threshold's 7500.
    backend->count_tokens = [system_prompt](std::string_view text) {
      return model_engine::Result<std::uint32_t>(text == "Be brief." ? system_prompt : 1000u);
    };
    Value answer = ok("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", p["id"]}});
    EXPECT_EQ(answer["wasSummarized"], system_prompt == 1500u);
  }
}

// As the interface goes on: on "summarization_started" the summarised
// subthread, then the prompt again in its child. Whatever the conversation,
// the prompt and the tools the user switched off, a summary the chat asks for
// is made and the chat answers in its child; otherwise the chat answers, or
// refuses naming the window.
TEST_F(SummaryCommandsTest, WhereTheChatAsksForASummaryItIsMadeAndTheChildAnswered) {
  // One token per byte; each tool a request offers counts 50 beside the
  // system prompt and the prompt.
  const auto overhead = [](const db::chat::StoredThread& thread, std::string_view prompt,
                           const std::optional<Value>& options) {
    // Seven tools count unless switched off, and each false entry takes one away. With a 5-byte
    // prompt the overhead is 9 + 5 + 350 = 364 with all tools on and 14 with all off. The count is
    // unsigned, so more than seven false entries would wrap it round to a huge number.
    std::uint32_t tools = 7;
    if (options && options->contains("enabledBuiltinTools")) {
      for (const auto& on : (*options)["enabledBuiltinTools"]) tools -= on == false;
    }
    return model_engine::Result<std::uint32_t>(
        static_cast<std::uint32_t>(thread.settings.system_prompt.size() + prompt.size()) + 50 * tools);
  };
  Value all_off = Value::object();
  // The list must name as many tools as the overhead starts from, or switching them all off would
  // not bring their share down to zero.
  for (const char* id : {"calculator", "web_search", "extract_webpage_text", "browse_and_extract", "search_documents",
                         "documents_in_conversation", "read_document"}) {
    all_off[id] = false;
  }
  // The outcomes are counted because the loop accepts any of the three; the checks at the end show
  // that each branch was really taken.
  int summarised = 0, answered = 0, refused = 0;
  for (const Value& switches : {Value::object(), all_off}) {
    auto backend = add_backend("m", {{"tokenWindow", 1000}, {"enabledBuiltinTools", switches}});
    backend->overhead = overhead;
    // The window of 1000 is too small for a model to be asked for the summary, so this item serves
    // as the chat's answer.
    backend->items = {text_item("x")};
    for (const std::size_t bytes : {20u, 40u, 60u, 80u}) {
      // The sizes sweep across the limits of the window: from 94 tokens (4 messages of 20 bytes,
      // short prompt, tools off) to 1439 (12 of 80 bytes, long prompt, tools on: 960 + 479).
      for (std::size_t n = 4; n <= 12; ++n) {
        const Value p = parent_with(messages_of(std::vector<std::size_t>(n, bytes)));
        for (const std::size_t prompt : {5u, 120u}) {
          SCOPED_TRACE(std::to_string(n) + " messages of " + std::to_string(bytes) + " bytes, prompt " +
                       std::to_string(prompt) + (switches.empty() ? "" : ", tools switched off"));
          const Value chat = {{"modelId", "m"}, {"thread", p}, {"prompt", std::string(prompt, 'p')}};
          std::string answer = call("stream_chat_command", chat);
          if (answer == R"(ok {"status":"summarization_started"})") {
            ++summarised;
            // The command is given neither the prompt nor force, yet has to agree with the chat
            // that a summary is due. If it judged by the messages alone, it would answer "not
            // summarised" and the interface would have no child to go on in.
            const Value made = ok("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", p["id"]}});
            ASSERT_EQ(made["wasSummarized"], true) << json::dump(made);
            // The same model and prompt, with the thread alone exchanged. The child must answer at
            // once: asking for a summary again would send the interface round in a circle.
            Value in_child = chat;
            in_child["thread"] = ok("get_full_thread_object", {{"threadId", made["subthreadId"]}});
            EXPECT_EQ(call("stream_chat_command", in_child), R"(ok {"status":"done"})");
          } else if (answer == R"(ok {"status":"done"})") {
            ++answered;
          } else {
            ++refused;
            // What is neither answered nor summarised must be this one refusal, with the window's
            // size in its message; any other error fails here.
            EXPECT_TRUE(answer.starts_with(R"(err {"error":"context_window_too_small","message":")")) << answer;
            EXPECT_NE(answer.find("context window of 1000 tokens"), std::string::npos) << answer;
          }
        }
      }
    }
  }
  EXPECT_GT(summarised, 0);
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);
}

// The summary goes into a child the chat answers in: one that would leave
// the child at the threshold gives way to the placeholder, and that to the
// truncation note, the stand-in the chat counted. One token per byte, the
// system prompt "Be brief." beside the messages.
TEST_F(SummaryCommandsTest, ASummaryTheChildHasNoRoomForGivesWayToAShorterOne) {
  // Each summarised message is cut to its first 100 bytes and marked with dots, and the two are
  // joined by a semicolon. The whole is 61 + 105 + 103 = 269 bytes.
  const std::string placeholder = "[Summary of 2 earlier messages]\nEarlier discussion included: " +
                                  std::string(100, 'a') + "...; " + std::string(100, 'b') + "...";
  // At 57 bytes this is the shortest of the three texts. In the second case it brings the child
  // down to 60 + 57 + 71 + 400 + 9 = 597, below 750.
  const std::string note = "[2 earlier messages were truncated to fit context window]";
  struct Case {
    std::uint32_t window;
    std::size_t older, kept;  // bytes of each of the two oldest and the four newest messages
    // Zero stands for a case in which the model must not be asked; the request count is checked
    // against it.
    std::size_t model_summary;
    std::string summary;
  };
  // The child's size is frame + summary + acknowledgement + kept messages + system prompt. For the
  // second case that is 60 + 269 + 71 + 400 + 9 = 809; for the third 60 + 2000 + 71 + 2100 + 9 =
  // 4240. A change to any of these fixed texts shifts the sums and may move a case across its
  // limit.
  const Case cases[] = {
      // Below 3500 tokens no model is asked: the placeholder, with room.
      {1000, 300, 50, 0, placeholder},
      // The placeholder leaves the child at 809 of the 750 threshold.
      {1000, 300, 100, 0, note},
      // The model's 2000 bytes leave it at 4240 of 4500, 2300 at 4540.
      {6000, 1200, 525, 2000, std::string(2000, 's')},
      {6000, 1200, 525, 2300, placeholder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window) + " " + std::to_string(c.kept) + " " + std::to_string(c.model_summary));
    auto backend = add_backend("m", {{"tokenWindow", c.window}});
    backend->items = {text_item(std::string(c.model_summary, 's'))};
    // The parents themselves must reach the threshold for an unforced summary: the first comes to
    // 600 + 200 + 9 = 809 of 750, the last two to 2400 + 2100 + 9 = 4509 of 4500, so there is
    // little room to make them smaller.
    const Value p = parent_with(messages_of({c.older, c.older, c.kept, c.kept, c.kept, c.kept}));
    const Value made = ok("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", p["id"]}});
    EXPECT_EQ(made["summaryText"], c.summary);
    EXPECT_EQ(made["summarizedMessageCount"], 2);
    // In the last case the model is asked once and its answer is then dropped for being too long;
    // it is not asked again for a shorter one.
    EXPECT_EQ(backend->requests().size(), c.model_summary ? 1u : 0u);
    const Value child = ok("get_full_thread_object", {{"threadId", made["subthreadId"]}});
    EXPECT_EQ(child["messages"].size(), 6u);
    EXPECT_EQ(call("stream_chat_command", {{"modelId", "m"}, {"thread", child}, {"prompt", "hi"}}),
              R"(ok {"status":"done"})");
  }
}

TEST_F(SummaryCommandsTest, FailedSummariesAreStoredAsNotes) {
  auto backend = add_backend("m", {{"tokenWindow", 6000}});
  backend->count_tokens = [](std::string_view) { return model_engine::Result<std::uint32_t>(1000u); };
  // The stream fails to start. The command succeeds all the same and stores a fixed note where the
  // summary would be.
  backend->stream_error = Error("model busy");

  // A forced run and a threshold run word the note differently, so both are checked: this one
  // points to the parent, the other speaks of truncation.
  Value forced = ok("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", parent(3)["id"]}, {"force", true}});
  EXPECT_EQ(forced["summaryText"], "[Summary of 3 earlier messages - see parent thread]");
  EXPECT_EQ(ok("get_full_thread_object", {{"threadId", forced["subthreadId"]}})["messages"][0]["content"][0]["content"],
            summary_message("[Summary of 3 earlier messages - see parent thread]"));

  // Seven messages less the four kept leave three in the note.
  Value threshold = ok("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", parent(7)["id"]}});
  EXPECT_EQ(threshold["summaryText"], "[3 earlier messages were truncated to fit context window]");
  EXPECT_EQ(threshold["summarizedMessageCount"], 3);
  Value child = ok("get_full_thread_object", {{"threadId", threshold["subthreadId"]}});
  EXPECT_EQ(child["title"], "Summary (3 \u2192 4)");
  EXPECT_EQ(child["messages"].size(), 6u);
}

TEST_F(SummaryCommandsTest, Errors) {
  // Six messages, so that the unforced calls below get past the check for short threads and reach
  // the model.
  const Value p = parent(6);
  const std::string id = p["id"].get<std::string>();
  std::size_t before = thread_count();

  // No model "m" exists yet, and still the missing parent is what is reported: the thread is
  // looked up first.
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", "missing"}}),
            R"(err "parent thread not found")");
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "nope"}, {"parentThreadId", id}, {"force", true}}),
            R"(err "can't get LLM: No model registered for id nope")");

  // From here each step clears the failure before it and sets one further along the way: loading,
  // then the window, then counting. Each text shows which stage the command had reached.
  auto backend = add_backend("m");
  backend->loaded = false;
  backend->load_error = Error("no such file");
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", id}}),
            R"(err "can't load LLM: no such file")");

  backend->load_error.reset();
  backend->max_token_error = Error("bad window");
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", id}}),
            R"(err "get_max_token_length error: bad window")");

  backend->max_token_error.reset();
  backend->count_tokens = [](std::string_view) {
    return model_engine::Result<std::uint32_t>(std::unexpected(Error("tokenizer down")));
  };
  EXPECT_EQ(call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", id}}),
            R"(err "summarization failed: tokenizer down")");
  // None of the failures has left a child behind.
  EXPECT_EQ(thread_count(), before);

  // A record of the table that is no thread.
  {
    auto db = core_->state().app_db->read();
    // Written straight to the table, because update_thread would refuse such a record. The block
    // lets go of the database before the command runs.
    ASSERT_TRUE((*db)->table("thread").upsert("broken", docstore::Document{{"messages", "x"}}).has_value());
  }
  const std::string broken = call("create_summarized_subthread", {{"modelId", "m"}, {"parentThreadId", "broken"}});
  // Compares the beginning alone; what follows is the thread reader's own text.
  EXPECT_EQ(broken.rfind(R"(err "failed to get parent thread: )", 0), 0u) << broken;
}

TEST_F(SummaryCommandsTest, ForcedRunWithARemoteModel) {
  test::FakeOpenAiServer server;
  // The reply arrives in two pieces split in the middle of a heading, so a lost or added space at
  // the seam would show in the summary.
  server.script({test::FakeReply().content("### 1. CORE ").content("OBJECTIVE\nCount.")});
  core_->state().model_engine->register_llm("remote", model_engine::Rig::remote(server.base_url() + "/v1", "r", "key"),
                                            Value::object());
  const Value p = parent(3);
  Value answer = ok("create_summarized_subthread", {{"modelId", "remote"}, {"parentThreadId", p["id"]}, {"force", true}});
  EXPECT_EQ(answer["summaryText"], "### 1. CORE OBJECTIVE\nCount.");
  EXPECT_EQ(answer["summarizedMessageCount"], 3);

  const auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body is searched as JSON text, in which quotes and line breaks are escaped, so the strings
  // looked for contain neither.
  const std::string body = requests[0].dump();
  EXPECT_NE(body.find("You are a helpful assistant that creates concise conversation summaries."), std::string::npos);
  EXPECT_NE(body.find("Structured Memory:"), std::string::npos);
  EXPECT_EQ(body.find("Be brief."), std::string::npos) << "the parent's system prompt is not the condenser's";
}

// ---- Agent instructions ----

TEST(AgentInstructions, ThinkSpansAreStrippedPerPiece) {
  struct Case {
    const char* piece;
    const char* sent;
  };
  // A span runs from an opening tag to the next closing one. Without a closing tag the rest of the
  // piece goes, and a closing tag on its own stays as text. Spans don't nest: in
  // "<think>a<think>b</think>c" the second opening tag lies inside the span, which ends at the
  // first closing tag and leaves "c".
  for (const Case& c : {Case{"A<think>B</think>C", "AC"}, Case{"A<think>B and more", "A"},
                        Case{"<think>all</think>", ""}, Case{"a</think>b", "a</think>b"},
                        Case{"x<think>1</think>y<think>2</think>z", "xyz"}, Case{"<think>a<think>b</think>c", "c"},
                        Case{"", ""}, Case{"plain", "plain"}}) {
    EXPECT_EQ(strip_think_spans(c.piece), c.sent) << c.piece;
  }
}

TEST(AgentInstructions, NoThinkOptions) {
  // Has no braces, so that cases can put a further key after it. The keys are in alphabetical
  // order, as the dump writes them; a key that sorts between them needs its text written out in
  // full, as the chat_template_kwargs cases do.
  const std::string no_think =
      R"("allowThinking":false,"chat_template_kwargs":{"enable_thinking":false},"enable_thinking":false,"reasoningHistoryMode":"skipAllReasoning","reasoning_format":"none")";
  struct Case {
    std::optional<Value> extra;
    std::string options;
  };
  // Extra options that are missing or no object count as none. The fixed values win over the
  // caller's (allowThinking true becomes false) and unrelated keys survive. enable_thinking is
  // merged into chat_template_kwargs when that is an object; a string or null there is kept as it
  // came.
  const std::vector<Case> cases{
      {std::nullopt, "{" + no_think + "}"},
      {Value("a string"), "{" + no_think + "}"},
      {Value{1, 2}, "{" + no_think + "}"},
      {Value{{"allowThinking", true}, {"temperature", 0.5}}, "{" + no_think + R"(,"temperature":0.5})"},
      {Value{{"chat_template_kwargs", {{"other", 1}, {"enable_thinking", true}}}},
       R"({"allowThinking":false,"chat_template_kwargs":{"enable_thinking":false,"other":1},"enable_thinking":false,"reasoningHistoryMode":"skipAllReasoning","reasoning_format":"none"})"},
      {Value{{"chat_template_kwargs", "keep"}},
       R"({"allowThinking":false,"chat_template_kwargs":"keep","enable_thinking":false,"reasoningHistoryMode":"skipAllReasoning","reasoning_format":"none"})"},
      {Value{{"chat_template_kwargs", nullptr}},
       R"({"allowThinking":false,"chat_template_kwargs":null,"enable_thinking":false,"reasoningHistoryMode":"skipAllReasoning","reasoning_format":"none"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::dump(build_no_think_options(c.extra)), c.options) << (c.extra ? c.extra->dump() : "none");
  }
}

class AgentInstructionsTest : public SummaryCommandsTest {
 protected:
  // One line per event, name and payload, in the order sent, so a whole stream is compared at
  // once. It covers the last call() alone.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : last_events_) out.push_back(e.name + " " + json::dump(e.payload));
    return out;
  }
};

TEST_F(AgentInstructionsTest, StreamsFilteredItems) {
  // Thinking is switched on here and again in the call's extra options, so the options checked
  // below show that neither can bring it back.
  auto backend = add_backend("m", {{"tokenWindow", 100}, {"allowThinking", true}, {"chat_template_kwargs", {{"other", 1}}}});
  backend->loaded = false;
  const std::string tool_call = R"({"type":"toolCall","toolCall":{"name":"calculator","arguments":{},"result":null,"status":"calling"}})";
  // The kinds of item a stream can hold: typed JSON, bare text that is no JSON, and JSON that is
  // no object. Bare text is sent as a text content, here cut at its unclosed tag; the tool call
  // and 42 pass through unchanged; reasoning is dropped, and so is a text with nothing left after
  // stripping.
  backend->items = {text_item("A<think>x</think>C"), reasoning_item("hidden"), tool_call, "plain <think>rest",
                    "42", text_item("<think>only</think>"), text_item("a</think>b")};

  EXPECT_EQ(call("generate_agent_instructions_command",
                 {{"modelId", "m"},
                  {"systemPrompt", "  Write an agent.\n "},
                  {"prompt", "A travel planner"},
                  {"extraOptions", {{"allowThinking", true}, {"temperature", 0.3}}},
                  {"streamEventChannel", "ch"}}),
            R"(ok {"status":"done"})");
  // Seven items give five messages, then the final event that tells the interface the stream is
  // over.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(onMessageToken:ch {"role":"assistant","content":{"type":"text","content":"AC"}})",
                          "onMessageToken:ch {\"role\":\"assistant\",\"content\":" + tool_call + "}",
                          R"(onMessageToken:ch {"role":"assistant","content":{"type":"text","content":"plain "}})",
                          R"(onMessageToken:ch {"role":"assistant","content":42})",
                          R"(onMessageToken:ch {"role":"assistant","content":{"type":"text","content":"a</think>b"}})",
                          R"(onMessageToken:ch {"role":"done"})",
                      }));

  const auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].prompt, "A travel planner");
  // The blanks around the caller's prompt are trimmed before the fixed requirements are added,
  // which is why a single empty line parts the two.
  EXPECT_EQ(requests[0].thread.settings.system_prompt,
            "Write an agent.\n\nOutput requirements:\n"
            "- Do not include hidden reasoning, chain-of-thought, analysis, or thinking.\n"
            "- Do not output <think> tags or reasoning sections.\n"
            "- Output only the final agent instructions.");
  EXPECT_EQ(requests[0].thread.settings.creativity, 0);
  EXPECT_TRUE(requests[0].thread.messages.empty());
  // Merged from three sources: the window and "other" come from the registration, the temperature
  // from the call, and the rest are the fixed values laid over both.
  const std::string options =
      R"({"allowThinking":false,"chat_template_kwargs":{"enable_thinking":false,"other":1},"enable_thinking":false,)"
      R"("reasoningHistoryMode":"skipAllReasoning","reasoning_format":"none","temperature":0.3,"tokenWindow":100})";
  EXPECT_EQ(json::dump(requests[0].options.value()), options);
  // The model was loaded with the same options.
  EXPECT_EQ(backend->loads, 1);
  EXPECT_EQ(json::dump(backend->load_settings.value()), options);
}

TEST_F(AgentInstructionsTest, EmptyStreamAndEventNames) {
  auto backend = add_backend("m");
  const Value args{{"modelId", "m"}, {"systemPrompt", "s"}, {"prompt", "p"}};
  EXPECT_EQ(call("generate_agent_instructions_command", args), R"(ok {"status":"done"})");
  // Without a channel the event has its bare name, and a stream with no items still ends with the
  // final event.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(onMessageToken {"role":"done"})"}));
  EXPECT_EQ(backend->loads, 0);

  Value empty_channel = args;
  // An empty channel is not the same as none: the colon stays in the event's name, so a listener
  // on the bare name would not match it.
  empty_channel["streamEventChannel"] = "";
  EXPECT_EQ(call("generate_agent_instructions_command", empty_channel), R"(ok {"status":"done"})");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(onMessageToken: {"role":"done"})"}));
}

TEST_F(AgentInstructionsTest, Errors) {
  const Value args{{"modelId", "m"}, {"systemPrompt", "s"}, {"prompt", "p"}};
  // These errors are objects with a code and a message, unlike the plain strings of the subthread
  // command. No model is registered at this point.
  EXPECT_EQ(call("generate_agent_instructions_command", args),
            R"(err {"error":"cant_get_llm","message":"No model registered for id m"})");

  auto backend = add_backend("m");
  backend->loaded = false;
  backend->load_error = Error("no file");
  EXPECT_EQ(call("generate_agent_instructions_command", args), R"(err {"error":"cant_load_llm","message":"no file"})");

  // With the model marked as loaded no load is tried, so the load error still set above does not
  // come up and the failure to start the stream does.
  backend->loaded = true;
  backend->stream_error = Error("vision_thread_mismatch: x");
  EXPECT_EQ(call("generate_agent_instructions_command", args),
            R"(err {"error":"stream_chat_start_failed","message":"vision_thread_mismatch: x"})");

  // An error item ends the call after what was sent, without the final event.
  backend->stream_error.reset();
  // The error stands between two texts, to show that the first has gone out and the one after it
  // is not sent.
  backend->items = {text_item("first"), std::unexpected(std::string("stream error: reset")), text_item("never")};
  EXPECT_EQ(call("generate_agent_instructions_command", args),
            R"(err {"error":"stream error: reset","message":"Generate token error"})");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(onMessageToken {"role":"assistant","content":{"type":"text","content":"first"}})"}));
}

}  // namespace
}  // namespace olv::commands

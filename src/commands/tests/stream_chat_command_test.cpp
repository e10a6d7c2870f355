// The chat answer and its stop through the dispatcher, against a scripted
// backend (exact event payloads, error values, the summarisation rule, the
// request the backend gets), a document store of the test's own, and two
// real backends on the scripted OpenAI-compatible server answering at once.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timer.h"
#include "src/app/app_state.h"
#include "src/app/bindings.h"
#include "src/app/core_end.h"
#include "src/command_bindings/dispatcher.h"
#include "src/commands/chat_document_context.h"
#include "src/commands/stream_chat_command.h"
#include "src/db/app_db.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/model_tools/register.h"
#include "src/logstore/logstore.h"
#include "src/model_engine/models/rig/rig.h"
#include "src/model_engine/tests/test_tools.h"
#include "tools/fake_openai/fake_openai.h"

namespace olv::commands {
namespace {

using namespace std::chrono_literals;
using json::Value;
using Strings = std::vector<std::string>;

// Keeps every event; tests wait for them.
class RecordingHost final : public state::Host {
 public:
  void emit(std::string_view event, json::Ordered payload) override { emit_to("", event, std::move(payload)); }
  // The target window is dropped, so a broadcast through emit and a targeted event are recorded
  // alike, as the event name, a space and the payload's JSON. The tests compare these strings
  // whole, so a change in key order fails them just as a changed value does.
  void emit_to(std::string_view, std::string_view event, json::Ordered payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + json::dump(payload));
    // Woken while the lock is held, so a waiter in wait_for_count sees the new event as soon as it
    // gets the mutex.
    changed_.notify_all();
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return OLV_TEST_TMP; }
  void exit(int) override {}
  void restart() override {}

  Strings events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Counts the events recorded since the last clear, including those that came before the call,
  // because the predicate is checked before the first wait. Returns false when the time runs out,
  // so a test fails instead of hanging.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Strings events_;
};

// A backend whose answer is a fixed list of items, sent one after another
// with an optional pause; a stop or a newer answer closes the channel.
class ChatBackend : public model_engine::OlvLlm {
 public:
  // A string is one piece of the answer and an unexpected one is a stream error. The backend goes
  // on sending past an error, so a test can put an item after it and see that the command no
  // longer passes it on.
  std::vector<model_engine::AnswerItem> items;
  // Slept before each item, the first one too: with a pause of 10 s the answer has started but
  // gives nothing for 10 s.
  std::chrono::milliseconds pause{0};
  // Left empty, the command has to fall back to its own window (8192); set to 2048, that value
  // reaches the options of stream_chat.
  std::optional<std::uint32_t> inferred;
  // Atomic, as the command reads and sets it from its own threads while a test looks at it. With
  // false, the command has to call load before it streams.
  std::atomic<bool> loaded{true};
  std::optional<std::string> load_error;
  std::shared_future<void> load_gate;  // when set, a load waits for it
  // Counted on entry, before the gate: a test that sees it leave 0 knows that a load has begun and
  // may still be held.
  std::atomic<int> loads{0};

  // What the last stream_chat got.
  std::mutex seen_mutex;
  std::optional<db::chat::StoredThread> seen_thread;
  std::string seen_prompt;
  std::optional<Value> seen_options;
  std::optional<Value> seen_load_settings;
  // Raised after the seen_ fields are filled, so a test that reads a new count finds the fields of
  // that stream. It also proves the opposite: a refused or summarised request leaves it unchanged.
  std::atomic<int> streams{0};

  bool is_loaded() const override { return loaded; }
  // One token per byte.
  model_engine::Result<std::uint32_t> get_token_length(std::string_view text) override {
    return static_cast<std::uint32_t>(text.size());
  }
  // A missing window gives 0 and no error; otherwise the number is taken from the settings as
  // layered by the caller.
  model_engine::Result<std::uint32_t> get_max_token_length(const std::optional<Value>& settings) override {
    if (!settings || !settings->contains("tokenWindow")) return 0u;
    return (*settings)["tokenWindow"].get<std::uint32_t>();
  }
  model_engine::Result<void> load(const std::optional<Value>& settings) override {
    ++loads;
    // A default-constructed shared_future has no state and must not be waited on, hence the check.
    // Once the gate is released it stays open, so later loads pass straight through.
    if (load_gate.valid()) load_gate.wait();
    seen_load_settings = settings;
    // The error leaves loaded as it was, so the backend still counts as not loaded and a later
    // request tries the load again.
    if (load_error) return std::unexpected(model_engine::Error(*load_error));
    loaded = true;
    return {};
  }
  // Marked as not loaded before the answers are ended, so an answer woken by the cancel already
  // finds the model gone.
  void unload() override {
    loaded = false;
    end_answers(true);
  }
  std::vector<model_engine::LlmAttribute> get_attributes() override { return {}; }
  std::optional<std::uint32_t> get_inferred_token_length() override { return inferred; }

  // Hands out two tokens, so the caller can tell why its answer ended. A stop cancels the first
  // alone, while an unload cancels both, as begun_ is a child of unloads_. The tests rely on the
  // difference: a stopped answer ends with "done", an unloaded one with an error.
  model_engine::AnswerStops begin_answer() override {
    std::lock_guard lock(stop_mutex_);
    return {begun_.token(), unloads_.token()};
  }
  // Records what it was given, then sends the items from a task of its own and returns the
  // receiving end at once. The task owns the only sender, so the channel closes whenever the task
  // returns: after the last item, or early on a cancel.
  model_engine::Result<model_engine::AnswerReceiver> stream_chat(const db::chat::StoredThread& thread,
                                                                 std::string_view prompt,
                                                                 const std::optional<Value>& options,
                                                                 const runtime::CancellationToken& answer) override {
    {
      std::lock_guard lock(seen_mutex);
      seen_thread = thread;
      seen_prompt = prompt;
      seen_options = options;
    }
    ++streams;
    auto [tx, rx] = runtime::mpsc::channel<model_engine::AnswerItem>(1);
    // A child of the caller's token: a stop or unload that cancels the answer ends this stream
    // too, while cancelling stop_ ends the stream alone and leaves the caller's token as it was.
    runtime::CancellationSource stop = answer.child();
    {
      std::lock_guard lock(stop_mutex_);
      // One stream runs at a time: a newer answer ends the one before it. This is done under the
      // lock, so two answers starting together cannot both leave their streams running.
      if (stop_) stop_->cancel();
      stop_ = stop;
    }
    // The items and the pause are copied into the task, so a test can set new items for its next
    // request while an older stream still runs. The lambda is mutable because it moves the items
    // out of its own copy.
    runtime::spawn([tx = std::move(tx), token = stop.token(), items = items, pause = pause]() mutable {
      for (auto& item : items) {
        // A true result means that the token was cancelled during the pause; returning then closes
        // the channel without another item. The pause is skipped at zero.
        if (pause.count() && runtime::sleep_for(pause, token)) return;
        // The token lets a send that waits for room give up on a stop. Without it, a receiver that
        // no longer reads could hold the task in send.
        if (!tx.send(std::move(item), token)) return;
      }
    });
    return std::move(rx);
  }
  model_engine::Result<std::vector<std::string>> ocr_images(std::string_view, std::vector<model_engine::OcrImageInput>,
                                                            const std::optional<Value>&) override {
    return std::unexpected(model_engine::Error("not used"));
  }
  void stop_chat() override { end_answers(false); }

 private:
  // As the real backend: a stop ends the answers begun since the last stop,
  // an unload those begun since the last unload.
  void end_answers(bool unloading) {
    // Swaps the sources for fresh ones under the lock and cancels the old ones after it. Answers
    // begun earlier end, and those begun from then on get tokens that were never cancelled, so a
    // stop with nothing streaming does not end the next answer.
    std::optional<runtime::CancellationSource> stop;
    runtime::CancellationSource begun;
    {
      std::lock_guard lock(stop_mutex_);
      stop = std::exchange(stop_, std::nullopt);
      if (unloading) {
        begun = std::exchange(unloads_, runtime::CancellationSource());
        // Made from the new unloads_, so it must come after the exchange: a child of the old
        // source would be cancelled along with it, and every later answer would end at birth.
        begun_ = unloads_.token().child();
      } else {
        // The unload source stays as it is, so answers ended by a stop do not see their unload
        // token cancelled.
        begun = std::exchange(begun_, unloads_.token().child());
      }
    }
    // Cancelled with the lock released, so whatever the cancel wakes can take stop_mutex_ without
    // waiting for this call.
    begun.cancel();
    if (stop) stop->cancel();
  }

  std::mutex stop_mutex_;
  runtime::CancellationSource unloads_;
  // Must stay declared after unloads_: members are initialised in the order of their declaration,
  // and this one takes a token from unloads_.
  runtime::CancellationSource begun_ = unloads_.token().child();
  std::optional<runtime::CancellationSource> stop_;
};

// Runs commands through a real dispatcher over a fresh application state, with a scripted backend
// registered as model "m" and a host that records the events. Tests set up backend_ first, send a
// command with call or call_async, then compare the answer, the events and what the backend saw.
class StreamChatCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = app::make_app_state();
    dispatcher_ = std::make_unique<command_bindings::Dispatcher>(command_bindings::builder().value(), state_, host_);
    backend_ = std::make_shared<ChatBackend>();
    // The temperature marks the model's own settings: it has to show up in the options and load
    // settings that the backend gets, beside those of the request.
    state_.model_engine->register_llm("m", backend_, Value{{"temperature", 0.5}});
  }

  // Returns at once, so a test can act while the command runs. The promise and the flag are shared
  // with the callback, which may outlive this function and even the caller's interest in the
  // future. The flag lets the first answer win, since setting a promise twice throws.
  std::future<command_bindings::Answer> call_async(std::string name, Value args) {
    auto promise = std::make_shared<std::promise<command_bindings::Answer>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    const bool taken = dispatcher_->dispatch({std::move(name), std::move(args), std::nullopt, "main"},
                                             [promise, once](command_bindings::Answer a) {
                                               std::call_once(*once, [&] { promise->set_value(std::move(a)); });
                                             });
    EXPECT_TRUE(taken);
    return future;
  }
  // "ok <json>" or "err <json>".
  std::string call(std::string name, Value args) {
    // Waits at most 20 s and then gives "timeout", which matches no expected answer, so a stuck
    // command shows up as a failed comparison instead of a hung run.
    auto future = call_async(std::move(name), std::move(args));
    if (future.wait_for(20s) != std::future_status::ready) return "timeout";
    auto answer = future.get();
    return (answer ? "ok " : "err ") + json::dump(answer ? *answer : answer.error());
  }

  // Builds a thread as the frontend sends it. Each text becomes a user message with one text part,
  // so with one token per byte the conversation weighs the sum of the texts plus the system
  // prompt. The default prompt "Be brief." adds 9.
  static Value thread(std::string id = "t1", Strings texts = {}, std::string system_prompt = "Be brief.") {
    Value messages = Value::array();
    for (auto& t : texts) {
      // The extra braces around the part matter: they make "content" a list with one object in it
      // and not the object itself.
      messages.push_back(Value{{"role", "user"}, {"content", {{{"type", "text"}, {"content", t}}}}});
    }
    return Value{{"id", id},
                 {"messages", messages},
                 {"settings", {{"creativity", 10}, {"systemPrompt", system_prompt}}},
                 {"timestampCreated", 0}};
  }
  static Value chat_args(Value extra = Value::object()) {
    Value args{{"modelId", "m"}, {"thread", thread()}, {"prompt", "hello"}, {"streamEventChannel", "c1"}};
    // Replaces whole top-level keys and merges nothing below them: an extra "thread" takes the
    // place of the default one with all its fields.
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return args;
  }

  state::AppState state_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::unique_ptr<command_bindings::Dispatcher> dispatcher_;
  std::shared_ptr<ChatBackend> backend_;
};

TEST_F(StreamChatCommand, ItemsStreamAsTokenEventsThenDone) {
  // An item that parses as JSON is passed on as that value, which is why "42" arrives as the
  // number 42. "Hello" is no JSON and gets wrapped in a text part. "done" comes once, after the
  // last item.
  backend_->items = {std::string(R"({"content":"Hi","type":"text"})"), std::string(R"({"content":"r","type":"reasoning"})"),
                     std::string("Hello"), std::string("42")};
  EXPECT_EQ(call("stream_chat_command", chat_args()), R"(ok {"status":"done"})");
  EXPECT_EQ(host_->events(),
            (Strings{R"(onMessageToken:c1 {"content":{"content":"Hi","type":"text"},"role":"assistant"})",
                     R"(onMessageToken:c1 {"content":{"content":"r","type":"reasoning"},"role":"assistant"})",
                     R"(onMessageToken:c1 {"content":{"content":"Hello","type":"text"},"role":"assistant"})",
                     R"(onMessageToken:c1 {"content":42,"role":"assistant"})",
                     R"(onMessageToken:c1 {"role":"done"})"}));

  // The backend got the stored thread, the prompt and the layered settings:
  // the model's, the tool switches (empty without "accessibleBuiltinTools"),
  // and the fallback window as the backend infers none.
  std::lock_guard lock(backend_->seen_mutex);
  EXPECT_EQ(backend_->seen_prompt, "hello");
  EXPECT_EQ(json::dump(*backend_->seen_options), R"({"enabledBuiltinTools":{},"temperature":0.5,"tokenWindow":8192})");
  ASSERT_TRUE(backend_->seen_thread->id.has_value());
  EXPECT_EQ(backend_->seen_thread->id->table, "thread");
  EXPECT_EQ(backend_->seen_thread->id->key, "t1");
  EXPECT_EQ(backend_->seen_thread->settings.system_prompt, "Be brief.");
  EXPECT_NE(logstore::LOGSTORE()->get_all().find("stream_chat"), std::string::npos);
}

// The channel is appended after a colon even when it is empty, so "" and a missing channel give
// different event names. Each case provokes both kinds of event: two from a plain answer, then one
// from a request for a summary.
TEST_F(StreamChatCommand, EventNamesFollowTheChannel) {
  backend_->items = {std::string("x")};
  struct Case {
    std::optional<std::string> channel;
    const char* token;
    const char* summary;
  };
  const Case cases[] = {{"abc", "onMessageToken:abc", "onContextSummarizationNeeded:abc"},
                        {"", "onMessageToken:", "onContextSummarizationNeeded:"},
                        {std::nullopt, "onMessageToken", "onContextSummarizationNeeded"}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    Value args = chat_args();
    if (c.channel) {
      args["streamEventChannel"] = *c.channel;
    } else {
      args.erase("streamEventChannel");
    }
    EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");
    // The messages take 3400 + 3400 + 4 = 6804 tokens and the system prompt 9, so 6813 in all.
    // That is over three quarters of the requested window (6750 of 9000) and of the model's own
    // (6144 of 8192); both are needed for a summary to start.
    args["thread"] = thread("t1", {std::string(3400, 'a'), std::string(3400, 'a'), "b", "b", "b", "b"});
    args["extraOptions"] = Value{{"tokenWindow", 9000}};
    EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"summarization_started"})");
    auto events = host_->events();
    // The host is not cleared between the cases, so each one looks only at the three events after
    // those already seen.
    ASSERT_EQ(events.size(), seen + 3);
    EXPECT_TRUE(events[seen].starts_with(std::string(c.token) + " {\"content\"")) << events[seen];
    EXPECT_TRUE(events[seen + 1].starts_with(std::string(c.token) + " {\"role\":\"done\"")) << events[seen + 1];
    EXPECT_TRUE(events[seen + 2].starts_with(std::string(c.summary) + " {")) << events[seen + 2];
    seen = events.size();
  }
}

// Each request breaks one thing and expects its own error. The order matters, as the backend is
// changed on the way: the not-loaded state and the load error set near the end stay for the
// requests after them.
TEST_F(StreamChatCommand, RefusalsBeforeTheStream) {
  Value args = chat_args();
  args["modelId"] = "X";
  EXPECT_EQ(call("stream_chat_command", args), R"(err {"error":"cant_get_llm","message":"No model registered for id X"})");

  args = chat_args();
  args["thread"].erase("id");
  EXPECT_EQ(call("stream_chat_command", args),
            R"(err {"error":"missing_thread_id","message":"The thread to answer has no id"})");

  // Tagged documents need the vector store; untagged ones do not.
  args = chat_args({{"withDocuments", {{"taggedFiles", {"a.pdf"}}}}});
  // The thread keeps its file for the next request too, so the only difference between the refusal
  // and the answer is the tagged list in "withDocuments".
  args["thread"]["files"] = {"a.pdf"};
  EXPECT_EQ(call("stream_chat_command", args), R"(err {"error":"Vector db not initialized yet"})");
  args.erase("withDocuments");
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");

  // A thread whose modelSettings is null over settings that are no object.
  state_.model_engine->register_llm("n", backend_, Value(nullptr));
  args = chat_args();
  args["modelId"] = "n";
  args["thread"]["modelSettings"] = nullptr;
  EXPECT_TRUE(call("stream_chat_command", args).starts_with(R"(err {"error":"invalid_model_settings")"));

  backend_->loaded = false;
  backend_->load_error = "no memory";
  EXPECT_EQ(call("stream_chat_command", chat_args()), R"(err {"error":"cant_load_llm","message":"no memory"})");
  // The one stream is the answer to the thread with untagged files; the refused requests never got
  // as far as the backend's stream_chat.
  EXPECT_EQ(backend_->streams, 1);

  EXPECT_EQ(call("stream_chat_command", chat_args({{"withDocuments", {{"maxChunks", 300}}}})).substr(0, 4), "err ");
  EXPECT_EQ(backend_->streams, 1);
}

TEST_F(StreamChatCommand, NotLoadedModelsLoadWithTheRequestSettings) {
  backend_->loaded = false;
  backend_->inferred = 2048;
  backend_->items = {std::string("x")};
  // The list of tools holds a number on purpose: 5 names no tool and switches nothing on, yet it
  // does not make the request fail, and the list itself is handed on unchanged. The blank window
  // counts as not given, so the inferred 2048 can take its place.
  Value args = chat_args({{"extraOptions", {{"tokenWindow", "  "}, {"accessibleBuiltinTools", {"calculator", 5}}}}});
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");
  EXPECT_TRUE(backend_->loaded);
  const std::string switches =
      R"({"browse_and_extract":false,"calculator":true,"documents_in_conversation":false,"extract_webpage_text":false,)"
      R"("read_document":false,"search_documents":false,"web_search":false})";
  // Loaded before the window is inferred; the blank window was dropped.
  EXPECT_EQ(json::dump(*backend_->seen_load_settings),
            R"({"accessibleBuiltinTools":["calculator",5],"enabledBuiltinTools":)" + switches + R"(,"temperature":0.5})");
  std::lock_guard lock(backend_->seen_mutex);
  // The window is missing from the load settings compared above but present here: it is asked of
  // the backend after the load and added to the options of the stream.
  EXPECT_EQ((*backend_->seen_options)["tokenWindow"], 2048);
}

TEST_F(StreamChatCommand, SystemPromptIsRenderedForTheBackend) {
  backend_->items = {};
  Value args = chat_args();
  // The three fields come from three places: the language from the prompt's text, the start date
  // from the thread's timestamp (0, so the first minute of 1970) and the current date from the
  // clock.
  args["thread"] = thread("t1", {}, "{{ detected_language }} | {{ conversation_started_date }} | {{ current_date }}");
  args["prompt"] = "Wat is het weer vandaag in de stad, en hoe laat is het nu?";
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");
  {
    std::lock_guard lock(backend_->seen_mutex);
    const std::string& rendered = backend_->seen_thread->settings.system_prompt;
    EXPECT_TRUE(rendered.starts_with("Dutch | Thursday, 01 January 1970 00:00 | ")) << rendered;
    // Only the length of the current date is compared, as the clock may pass to the next minute
    // between the rendering and this check, which would change the text.
    EXPECT_EQ(rendered.size(), std::string("Dutch | Thursday, 01 January 1970 00:00 | ").size() +
                                   format_chat_date(std::time(nullptr))->size());
  }

  // A template that does not compile is sent as it is.
  args["thread"] = thread("t1", {}, "{{ current_date }} {{ oops");
  // One unclosed field spoils the whole template: the valid current_date before it stays
  // unrendered as well.
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");
  std::lock_guard lock(backend_->seen_mutex);
  EXPECT_EQ(backend_->seen_thread->settings.system_prompt, "{{ current_date }} {{ oops");
}

// Six messages, the two oldest of `older` bytes each and four of one byte:
// what a summary keeps is small.
Strings long_past(std::size_t older) { return {std::string(older, 'a'), std::string(older, 'a'), "b", "b", "b", "b"}; }

// The window in the thread's model settings, where the summarised subthread
// command sees it too.
Value with_window(Value thread, std::uint32_t window) {
  thread["modelSettings"] = {{"tokenWindow", window}};
  return thread;
}

TEST_F(StreamChatCommand, ThreadAtThreeQuartersOfItsWindowAsksForASummary) {
  backend_->items = {std::string("x")};
  // One token per byte, no system prompt: 750 of 1000 is the threshold, 748
  // below it; the prompt is not held to it.
  Value args = chat_args();
  // Two messages of 373 bytes and four of one give 750, which is exactly the threshold, so
  // reaching it is enough.
  args["thread"] = with_window(thread("t1", long_past(373), ""), 1000);
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"summarization_started"})");
  EXPECT_EQ(host_->events(), (Strings{R"(onContextSummarizationNeeded:c1 {"currentMessageCount":6,)"
                                      R"("currentTokenCount":750,"maxContext":1000,"percentageUsed":75.0,"threadId":"t1"})"}));
  EXPECT_EQ(backend_->streams, 0);

  // Here 113 + 113 + 4 = 230 tokens stand against a threshold of 225. The id comes with its table
  // name in front, and the event has to give the bare "t2". The percentage is a single-precision
  // number, hence 76.666664.
  args["thread"] = with_window(thread("thread:t2", long_past(113), ""), 300);
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"summarization_started"})");
  EXPECT_EQ(host_->events().back(), R"(onContextSummarizationNeeded:c1 {"currentMessageCount":6,)"
                                    R"("currentTokenCount":230,"maxContext":300,"percentageUsed":76.666664,"threadId":"t2"})");

  // 372 + 372 + 4 = 748 stays below 750 and is answered, though the five bytes of "hello" would
  // bring it to 753.
  args["thread"] = with_window(thread("t1", long_past(372), ""), 1000);
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");
  EXPECT_EQ(backend_->streams, 1);

  // The same window asked for by the request alone: the summarised subthread
  // command sees the model's own (8192 here) and would make no child, so the
  // request is answered as it is, since it fits.
  host_->clear();
  // Measured by the model's own 8192, a summary would start at 6144 tokens, far above these 750.
  // With the prompt the request takes 755 of the 1000 it asked for, so 245 are left for the reply.
  args = chat_args({{"extraOptions", {{"tokenWindow", 1000}}}});
  args["thread"] = thread("t1", long_past(373), "");
  EXPECT_EQ(call("stream_chat_command", args), R"(ok {"status":"done"})");
  EXPECT_EQ(backend_->streams, 2);
  for (const auto& event : host_->events()) EXPECT_FALSE(event.starts_with("onContextSummarizationNeeded")) << event;
}

// The threshold holds the conversation as it is sent: its messages and the
// rendered system prompt beside them (one token per byte here). The chat
// asks for a summary only where the summarised child would be answered;
// elsewhere it refuses, naming the window, and streams nothing.
TEST_F(StreamChatCommand, TheChatAsksForASummaryOnlyWhereTheChildWouldBeAnswered) {
  backend_->items = {std::string("x")};
  const std::string refused = R"(err {"error":"context_window_too_small","message":")";
  struct Case {
    const char* name;
    Strings messages;
    // Together with the bytes of the messages this is the conversation's size: "below" has 1 + 748
    // = 749, one short of the threshold of 750.
    std::size_t system_prompt;  // bytes
    // The cases come in pairs around a limit. Beside a conversation of 749, a prompt of 250 leaves
    // one token for the reply and 251 leaves none. Where 754 tokens cannot be summarised, a prompt
    // of 121 leaves 125 and is answered, while 122 leaves 124 and is refused.
    std::size_t prompt;         // bytes
    std::string answer;         // its start
    bool request_window = false;  // the window in the request's options, not the thread's settings
  };
  // The child of six messages: the summary's message with the truncation
  // note (117 bytes), the acknowledgement (71), the four kept and the
  // system prompt.
  const Case cases[] = {
      {"below", {"a"}, 748, 5, R"(ok {"status":"done"})"},
      {"prompt past the threshold", {"a"}, 748, 250, R"(ok {"status":"done"})"},
      {"prompt leaves no reply", {"a"}, 748, 251,
       refused + "The prompt takes 251 tokens, and the model's context window of 1000 tokens has 251 left beside the "
                 "conversation's 749: no room is left for the reply."},
      {"summarised", long_past(300), 150, 5, R"(ok {"status":"summarization_started"})"},
      {"summarised with its longest prompt", long_past(300), 150, 250, R"(ok {"status":"summarization_started"})"},
      {"prompt past a summary's room", long_past(300), 150, 251,
       refused + "The conversation must be summarised, and a summarised one may take 750 of the model's context "
                 "window of 1000 tokens; the prompt's 251 tokens leave no room in the other 250 for the reply."},
      {"too few messages, fits", {std::string(300, 'a'), "b", "b", "b", "b"}, 450, 121, R"(ok {"status":"done"})"},
      {"too few messages", {std::string(300, 'a'), "b", "b", "b", "b"}, 450, 122,
       refused + "The conversation takes 754 tokens, 450 of them the system prompt and tool definitions, and the "
                 "model's context window of 1000 tokens holds 750 beside the reply; 5 messages are too few to "
                 "summarise (a summary takes more than 5)."},
      {"the request's own window, fits", long_past(300), 150, 121, R"(ok {"status":"done"})", true},
      {"the request's own window", long_past(300), 150, 122,
       refused + "The conversation takes 754 tokens, 150 of them the system prompt and tool definitions, and the "
                 "model's context window of 1000 tokens holds 750 beside the reply; a summary is made only once the "
                 "conversation reaches three quarters of the context window that the model's and the thread's own "
                 "settings give, without this request's options, and it has not yet.",
       true},
      {"kept ones reach the threshold", long_past(300), 558, 5,
       refused + "The conversation takes 1162 tokens, 558 of them the system prompt and tool definitions, and the "
                 "model's context window of 1000 tokens holds 750 beside the reply; summarised, its newest 4 "
                 "messages would still take 750 tokens with them."},
      {"kept ones just below it", long_past(300), 557, 5, R"(ok {"status":"summarization_started"})"},
      {"empty does not fit", {}, 750, 5,
       refused + "The system prompt and tool definitions take 750 tokens, and the model's context window of 1000 "
                 "tokens holds 750 beside the reply: even an empty conversation does not fit."},
  };
  // The child's size decides the last summary cases: 117 + 71 + 4 are 192 tokens before the system
  // prompt. With 558 bytes of it the child would take 750 and reach the threshold again, so the
  // chat refuses; with 557 it takes 749 and the summary starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->clear();
    // The backend is shared by all cases and its count only grows, so each case compares the
    // difference.
    const int streams = backend_->streams;
    Value args = chat_args();
    args["thread"] = thread("t1", c.messages, std::string(c.system_prompt, 's'));
    if (c.request_window) {
      args["extraOptions"] = {{"tokenWindow", 1000}};
    } else {
      args["thread"] = with_window(args["thread"], 1000);
    }
    args["prompt"] = std::string(c.prompt, 'p');
    const std::string answer = call("stream_chat_command", args);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    const bool summarised = c.answer.find("summarization_started") != std::string::npos;
    const bool answered = c.answer == R"(ok {"status":"done"})";
    // A summary sends its one event, an answer its single item and "done", and a refusal nothing
    // at all, so the frontend never gets a half-started answer with an error.
    EXPECT_EQ(host_->events().size(), summarised ? 1u : answered ? 2u : 0u);
    EXPECT_EQ(backend_->streams - streams, answered ? 1 : 0);
  }
}

TEST_F(StreamChatCommand, StreamedErrorEndsTheCallWithoutDone) {
  // The piece before the error stays delivered; the item after it must not appear, nor the "done"
  // event, as the error is the command's answer.
  backend_->items = {std::string("a"), std::unexpected(std::string("stream error: boom")), std::string("never")};
  EXPECT_EQ(call("stream_chat_command", chat_args()),
            R"(err {"error":"stream error: boom","message":"Generate token error"})");
  EXPECT_EQ(host_->events(), (Strings{R"(onMessageToken:c1 {"content":{"content":"a","type":"text"},"role":"assistant"})"}));
}

TEST_F(StreamChatCommand, StopGeneration) {
  EXPECT_EQ(call("stop_generation", {{"modelId", "nope"}}),
            R"(err {"error":"No model registered for id nope","status":"get_llm_error"})");
  // Nothing streaming: nothing to stop, still done.
  EXPECT_EQ(call("stop_generation", {{"modelId", "m"}}), R"(ok {"status":"done"})");

  // In full the answer would take about 2 s and 101 events. The stop comes after the second event,
  // so fewer than 50 events at the end show that the stream was cut and did not just run out.
  for (int i = 0; i < 100; ++i) backend_->items.push_back(std::string("piece"));
  backend_->pause = 20ms;
  auto answer = call_async("stream_chat_command", chat_args());
  ASSERT_TRUE(host_->wait_for_count(2));
  EXPECT_EQ(call("stop_generation", {{"modelId", "m"}}), R"(ok {"status":"done"})");
  // Taken after the stop has been answered: from here on no further piece may be sent, even if the
  // backend had one ready.
  auto at_stop = host_->events();
  // A second stop, while the answer may still be ending, is just as good as the first and gives no
  // error.
  EXPECT_EQ(call("stop_generation", {{"modelId", "m"}}), R"(ok {"status":"done"})");
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::dump(*result), R"({"status":"done"})");
  // Nothing but the end follows the stop's answer (which the end may also
  // have come before).
  const std::string done = R"(onMessageToken:c1 {"role":"done"})";
  // The end may fall on either side of the snapshot. Adding "done" only when it is missing lets
  // one comparison cover both orders and still catch a late piece or a second "done".
  if (at_stop.empty() || at_stop.back() != done) at_stop.push_back(done);
  EXPECT_EQ(host_->events(), at_stop);
  EXPECT_LT(at_stop.size(), 50u);
}

TEST_F(StreamChatCommand, TheVectorStoreIsNotReplacedUnderAStreamingAnswer) {
  for (int i = 0; i < 100; ++i) backend_->items.push_back(std::string("piece"));
  backend_->pause = 20ms;
  auto answer = call_async("stream_chat_command", chat_args());
  ASSERT_TRUE(host_->wait_for_count(1));
  // The answer names no documents and still holds the store for reading while it streams, so
  // nobody can take it for writing. The wait for the first event makes sure that the answer is
  // really under way.
  EXPECT_FALSE(state_.vector_db->try_write().has_value());
  EXPECT_EQ(call("stop_generation", {{"modelId", "m"}}), R"(ok {"status":"done"})");
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  // The hold has to be gone by the time the answer is delivered, or a store change right after an
  // answer would fail.
  EXPECT_TRUE(state_.vector_db->try_write().has_value());
}

// The gate keeps the load blocked until the test releases it, so an answer that comes before the
// release cannot have waited for the load.
TEST_F(StreamChatCommand, AStopWhileTheModelLoadsEndsTheAnswerAtOnce) {
  backend_->loaded = false;
  std::promise<void> release;
  backend_->load_gate = release.get_future().share();
  backend_->items = {std::string("never")};
  auto answer = call_async("stream_chat_command", chat_args());
  while (backend_->loads == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(call("stop_generation", {{"modelId", "m"}}), R"(ok {"status":"done"})");
  // The answer ends while its model still loads.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::dump(*result), R"({"status":"done"})");
  EXPECT_EQ(host_->events(), (Strings{R"(onMessageToken:c1 {"role":"done"})"}));
  release.set_value();
  // The stopped answer never streams: the next one is the backend's first.
  backend_->items = {std::string("next")};
  // The stop applied only to the answer begun before it, so this request is answered normally. The
  // gate is open by now, so it is not held up by a load.
  EXPECT_EQ(call("stream_chat_command", chat_args()), R"(ok {"status":"done"})");
  EXPECT_EQ(backend_->streams, 1);
}

// An answer whose model is unloaded or registered again (the same backend
// or another) while it waits for the model's load, or for its first item,
// ends with an error that says so: never with an empty "done". (An unload
// just as the stream starts may still find the answer being prepared.)
TEST_F(StreamChatCommand, AnUnloadEndsAWaitingAnswerWithAnError) {
  const std::string while_loading =
      R"(err {"error":"cant_load_llm","message":"The model was unloaded while it was loading"})";
  const std::string before_answer =
      R"(err {"error":"The model was unloaded before it answered","message":"Generate token error"})";
  // In each case an answer is brought to its waiting point, then the model is taken from under it
  // by the given step.
  struct Case {
    const char* what;
    bool loading;  // else the answer waits for its first item
    std::function<void()> end;
    Strings answers;  // either of them
  };
  // The steps capture by reference and run only inside the loop, so backend_ in them is the
  // backend of the current case and not the one from SetUp. The last case accepts two errors, as
  // the unload may arrive while the answer is still being prepared.
  const Case cases[] = {
      {"an unload while the model loads", true,
       [&] { EXPECT_EQ(call("unload_model_command", {{"modelId", "m"}}), R"(ok {"status":"done"})"); },
       {while_loading}},
      {"the same backend registered again while the model loads", true,
       [&] { state_.model_engine->register_llm("m", backend_, Value::object()); }, {while_loading}},
      {"another backend registered while the model loads", true,
       [&] { state_.model_engine->register_llm("m", std::make_shared<ChatBackend>(), Value::object()); },
       {while_loading}},
      {"an unload before the first item", false,
       [&] { EXPECT_EQ(call("unload_model_command", {{"modelId", "m"}}), R"(ok {"status":"done"})"); },
       {before_answer, while_loading}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new backend for each case, so counts, the loaded flag and the gate of one case do not leak
    // into the next. It has to be registered again under "m", or the request would go to the
    // previous one.
    backend_ = std::make_shared<ChatBackend>();
    state_.model_engine->register_llm("m", backend_, Value{{"temperature", 0.5}});
    host_->clear();
    std::promise<void> release;
    if (c.loading) {
      backend_->loaded = false;
      backend_->load_gate = release.get_future().share();
    } else {
      // The backend pauses before its first item as well, so the answer stays without one until
      // the unload comes.
      backend_->pause = 10s;
    }
    backend_->items = {std::string("never")};
    auto answer = call_async("stream_chat_command", chat_args());
    if (c.loading) {
      while (backend_->loads == 0) std::this_thread::sleep_for(1ms);
    } else {
      while (backend_->streams == 0) std::this_thread::sleep_for(1ms);
    }
    c.end();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto result = answer.get();
    const std::string got = (result ? "ok " : "err ") + json::dump(result ? *result : result.error());
    EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), got), c.answers.end()) << got;
    // Neither the item nor a "done" may have been sent: the error in the command's answer is the
    // only sign of the end.
    EXPECT_EQ(host_->events(), Strings{});
    // Lets the held load return, now that the answer is known to have ended without it. In the
    // case without a gate nothing waits on this.
    release.set_value();
  }
}

// A store with fixed chunks, given to the command in place of the slot's.
class FixedStore : public ChatDocumentStore {
 public:
  std::expected<std::uint32_t, std::string> count_chunks(std::string_view name) override {
    return name == "a.pdf" ? 2u : 0u;
  }
  std::expected<vector_db::DocumentChunkList, std::string> get_document_chunks(std::string_view) override {
    return std::make_shared<const std::vector<vector_db::DocumentChunkRow>>();
  }
  std::expected<std::vector<RetrievedChunk>, std::string> retrieve(std::string_view,
                                                                   const std::vector<std::string>&) override {
    // The better match comes first but is the later chunk of its file: "second" has score 0.9 and
    // index 1, "first" 0.5 and index 0. The test can thus tell the order of the scores from the
    // order in the document, which is the one the prompt and the sources must follow.
    return std::vector<RetrievedChunk>{{"a.pdf", "second", 0.9f, 1}, {"a.pdf", "first", 0.5f, 0}};
  }
};

TEST_F(StreamChatCommand, TaggedDocumentsWrapThePromptAndBecomeSources) {
  {
    // The command refuses tagged documents while this slot is empty, even with a store of the
    // test's own, so it has to be filled. The inner scope gives the write lock back before the
    // command needs to read the slot.
    auto slot = state_.vector_db->write();
    slot->emplace(state_.app_db, "/nowhere");
  }
  backend_->items = {std::string("ok")};
  // Calls run_stream_chat directly instead of going through the dispatcher, since only the
  // services passed here let the test put its own document store in.
  StreamChatRequest request;
  request.model_id = "m";
  request.extra_options = Value{{"tokenWindow", 10000}};
  request.thread = *json::read<db::chat::InterfaceThread>(
      thread("t1", {}, "{% for d in documents %}{{ d.name }}={{ d.chunks }}{% endfor %}{{ detected_language }}"));
  // Two files belong to the thread but only a.pdf is tagged. The rendered system prompt has to
  // list both, with their chunk counts 2 and 0, while the chunks in the prompt come from the
  // tagged one.
  request.thread.files = {"a.pdf", "b.pdf"};
  request.prompt = "What is it?";
  request.with_documents = DocumentRetrievalSettings{1, {"a.pdf"}};
  request.stream_event_channel = "d";
  StreamChatServices services;
  services.engine = state_.model_engine;
  services.vector_db = state_.vector_db;
  Strings events;
  services.emit = [&](std::string_view name, json::Ordered payload) {
    events.push_back(std::string(name) + " " + json::dump(payload));
  };
  services.documents = [](const vector_db::VectorDB&) { return std::make_unique<FixedStore>(); };

  auto answer = run_stream_chat(request, services);
  ASSERT_TRUE(answer.has_value()) << json::dump(answer.error());
  EXPECT_EQ(events.back(),
            R"(onMessageToken:d {"role":"done","sources":[{"file":"a.pdf","content":"first"},{"file":"a.pdf","content":"second"}]})");
  {
    std::lock_guard lock(backend_->seen_mutex);
    EXPECT_EQ(backend_->seen_prompt,
              "Based on the context below, reply to the the prompt in clear English.\nContext: first\n------\nsecond\n"
              "Prompt: What is it?");
    EXPECT_EQ(backend_->seen_thread->settings.system_prompt, "a.pdf=2b.pdf=0English");
  }

  // The chunks' budget counts the system prompt and the prompt too: 5890 +
  // 11 of them and the reserve of 4096 leave 3 tokens of 10000, less than
  // the first chunk's 5.
  request.thread.settings.system_prompt = std::string(5890, 's');
  answer = run_stream_chat(request, services);
  ASSERT_TRUE(answer.has_value()) << json::dump(answer.error());
  // With no chunk taken, "sources" is left out altogether, and the prompt goes to the backend
  // without the wrapping text around it.
  EXPECT_EQ(events.back(), R"(onMessageToken:d {"role":"done"})");
  std::lock_guard lock(backend_->seen_mutex);
  EXPECT_EQ(backend_->seen_prompt, "What is it?");
}

// Two answers at once on two backends: each document tool call sees the
// thread of its own request.
TEST(StreamChatConcurrency, DocumentToolsReadTheirOwnThread) {
  test::FakeOpenAiServer server;
  // Decides by the conversation, not by the number of requests, since the two answers arrive in
  // any order: without a tool result it asks for the tool, and with one it finishes. Each answer
  // thus takes two requests.
  server.on_chat([](const nlohmann::json& body, std::size_t) {
    for (const auto& m : body["messages"]) {
      if (m["role"] == "tool") return test::FakeReply().content("done");
    }
    return test::FakeReply().tool_call("c1", "documents_in_conversation", "{}");
  });

  state::AppState state = app::make_app_state();
  {
    auto db = docstore::open_memory();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->use(db::kAppNamespace, db::kAppDatabase).has_value());
    // The two threads have different files and even a different number of them, so a tool that
    // read the wrong thread would give a visibly wrong result.
    for (const auto& [key, files] : {std::pair{"ta", Value{"a1.pdf"}}, std::pair{"tb", Value{"b1.pdf", "b2.pdf"}}}) {
      ASSERT_TRUE(db->table("thread").upsert(key, docstore::Document(Value{{"files", files}})).has_value());
    }
    *state.app_db->write() = *db;
  }
  // The real tool, made for each request; the test's wrapper only makes each
  // call wait until both answers are inside a tool call, so that the later
  // request has set the process-wide thread cell before either tool reads.
  auto real = std::make_shared<model_engine::BuiltinTools>();
  model_engine::model_tools::register_builtin_tools(*real, {state.app_db, state.vector_db, {}});
  std::mutex mutex;
  std::condition_variable both;
  int inside = 0;
  auto tools = std::make_shared<model_engine::BuiltinTools>();
  // The real tool is made here, with the context of the request it is for, and the wrapper keeps
  // it for that request alone. The registry is captured by value to keep it alive; the mutex,
  // condition and counter are the test's own and shared by both calls.
  tools->set("documents_in_conversation", [&, real](const model_engine::ToolRequestContext& context) {
    std::shared_ptr<model_engine::llm::Tool> tool = real->make("documents_in_conversation", context);
    return std::make_shared<model_engine::testing::ScriptedTool>(
        "documents_in_conversation", [&, tool](std::string_view args) {
          {
            std::unique_lock lock(mutex);
            ++inside;
            both.notify_all();
            // Releases the lock while it waits, which lets the second call in. The limit of 5 s
            // keeps a lone call from hanging; the check that two calls were inside, further down,
            // shows that they really met.
            both.wait_for(lock, 5s, [&] { return inside >= 2; });
          }
          // Runs after the lock is given up, so the two real tools can read at the same time.
          return tool->call(args, {});
        });
  });

  auto host = std::make_shared<RecordingHost>();
  command_bindings::Dispatcher dispatcher(command_bindings::builder().value(), state, host);
  for (const char* id : {"ma", "mb"}) {
    model_engine::RigServices services;
    services.builtin_tools = tools;
    state.model_engine->register_llm(id, model_engine::Rig::remote(server.base_url() + "/v1", id, "key", services),
                                     Value::object());
  }
  // The thread's id serves as the event channel too, so the events of the two answers can be told
  // apart by name although they go to one host.
  auto start = [&](const char* model, const char* thread_id) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    Value args{{"modelId", model},
               {"thread", {{"id", thread_id}, {"messages", Value::array()}}},
               {"prompt", "Which documents?"},
               {"extraOptions", {{"tokenWindow", 40000}}},
               {"streamEventChannel", thread_id}};
    dispatcher.dispatch({"stream_chat_command", args, std::nullopt, "main"}, [promise](command_bindings::Answer a) {
      promise->set_value(a.has_value() && json::dump(*a) == R"({"status":"done"})");
    });
    return future;
  };
  auto a = start("ma", "ta");
  // Started before the first answer is waited for: each tool call waits for the other, so running
  // them one after the other would never bring both inside.
  auto b = start("mb", "tb");
  ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(inside, 2);

  // Picks the events of finished tool calls and maps each event name to the result. The name ends
  // at the first space and the rest is the payload's JSON, as RecordingHost writes them.
  std::map<std::string, std::string> results;
  for (const auto& event : host->events()) {
    if (event.find(R"("status":"completed")") == std::string::npos) continue;
    auto space = event.find(' ');
    auto payload = *json::parse(event.substr(space + 1));
    results[event.substr(0, space)] = json::dump(payload["content"]["toolCall"]["result"]);
  }
  EXPECT_EQ(results,
            (std::map<std::string, std::string>{{"onMessageToken:ta", R"([{"name":"a1.pdf"}])"},
                                                {"onMessageToken:tb", R"([{"name":"b1.pdf"},{"name":"b2.pdf"}])"}}));
  // The last chat names one of the two threads only.
  const auto cell = *state.last_chat->thread_key.read();
  // The shared cell can hold only one key, so one of the two tools would have read the other's
  // files had it gone by the cell.
  EXPECT_TRUE(cell == "ta" || cell == "tb");
}

// The chat command of a whole core, through its dispatcher, with a remote
// model "r" on a loopback endpoint that follows `script`.
struct RemoteChat {
  // The script is set before the model is registered, so the endpoint is ready for the first
  // request. Without a silence value the model keeps its default limits. The tool registry is
  // empty, so the answers are plain text.
  explicit RemoteChat(std::vector<test::FakeReply> script,
                      std::optional<http::Request::Silence> silence = std::nullopt) {
    server.script(std::move(script));
    model_engine::RigServices services;
    services.builtin_tools = std::make_shared<model_engine::BuiltinTools>();
    services.reply_silence = silence;
    state.model_engine->register_llm("r", model_engine::Rig::remote(server.base_url() + "/v1", "r", "key", services),
                                     Value::object());
  }

  // The answer of one command, as "ok <json>" or "err <json>".
  std::future<std::string> run(const char* name, Value args) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    dispatcher.dispatch({name, std::move(args), std::nullopt, "main"}, [promise](command_bindings::Answer a) {
      promise->set_value((a ? "ok " : "err ") + json::dump(a ? *a : a.error()));
    });
    return future;
  }

  std::future<std::string> chat() {
    return run("stream_chat_command", {{"modelId", "r"},
                                       {"thread", {{"id", "t"}, {"messages", Value::array()}}},
                                       {"prompt", "Talk."},
                                       {"streamEventChannel", "s"}});
  }

  // The order of the members matters: the dispatcher is built from state and host, so they come
  // before it. Members are destroyed in reverse, so the dispatcher goes first and the server that
  // its models talk to goes last.
  test::FakeOpenAiServer server;
  state::AppState state = app::make_app_state();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  command_bindings::Dispatcher dispatcher{command_bindings::builder().value(), state, host};
};

// An endpoint that streams five words and then keeps the connection open
// without a byte: the answer ends with a stream error saying the endpoint
// went silent, its five words delivered and no "done" (the limits shortened
// for the test; the test below stops such an answer).
TEST(StreamChatRealBackend, AnEndpointThatFallsSilentEndsTheAnswerWithAnError) {
  test::FakeReply reply;
  for (const char* word : {"One ", "two ", "three ", "four ", "five "}) reply.content(word);
  // The pause of 10 minutes is far longer than the test waits, so only the idle limit of 1 s can
  // end the answer. The first-byte limit of 10 s does not apply once the words have arrived, and
  // the error has to say which of the two it was.
  RemoteChat core({reply.pause(10min).content("never")}, http::Request::Silence{.first_byte = 10s, .idle = 1s});
  auto answer = core.chat();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  // The error names the endpoint by host and port, without the scheme. The port is the server's
  // own, so the expected text is built from its address.
  const std::string host = core.server.base_url().substr(std::string("http://").size());
  EXPECT_EQ(answer.get(),
            R"(err {"error":"stream error: CompletionError: ResponseError: the endpoint went silent: no data from )" +
                host + R"( for 1 s after the body had begun","message":"Generate token error"})");
  Strings words;
  for (const char* word : {"One ", "two ", "three ", "four ", "five "}) {
    words.push_back(std::string(R"(onMessageToken:s {"content":{"content":")") + word +
                    R"(","type":"text"},"role":"assistant"})");
  }
  // Comparing the whole list also shows that no "done" follows the words and that the item after
  // the pause was never delivered.
  EXPECT_EQ(core.host->events(), words);
}

// A stop reaches the real backend's stream, which closes the channel: the
// answer still ends with "done". The end of the core stops it as
// stop_generation does, so its wait for the running commands ends.
TEST(StreamChatRealBackend, StopMidStreamEndsWithDone) {
  for (const bool by_end_of_core : {false, true}) {
    SCOPED_TRACE(by_end_of_core ? "the end of the core" : "stop_generation");
    test::FakeReply reply;
    for (int i = 0; i < 3; ++i) reply.content("w" + std::to_string(i) + " ");
    RemoteChat core({reply.pause(10min).content("never")});
    auto answer = core.chat();
    // Two of the three words are enough to know that the stream is running; the third may still be
    // on its way when the stop comes.
    ASSERT_TRUE(core.host->wait_for_count(2));
    if (by_end_of_core) {
      EXPECT_TRUE(app::end_core(core.dispatcher, 60s));
      // Waits for no time at all: the end of the core returns only after the running commands have
      // ended, so the answer must be there already.
      ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    } else {
      EXPECT_EQ(core.run("stop_generation", {{"modelId", "r"}}).get(), R"(ok {"status":"done"})");
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(answer.get(), R"(ok {"status":"done"})");
    auto events = core.host->events();
    // At most the three words and "done". The third word may or may not have made it, so the count
    // has an upper limit only, while the last event is fixed.
    EXPECT_LE(events.size(), 4u);
    EXPECT_EQ(events.back(), R"(onMessageToken:s {"role":"done"})");
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      EXPECT_TRUE(events[i].starts_with(R"(onMessageToken:s {"content":{"content":"w)")) << events[i];
    }
  }
}

}  // namespace
}  // namespace olv::commands

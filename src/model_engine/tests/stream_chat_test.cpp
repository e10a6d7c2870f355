// Streaming an answer through the backend: the request it makes, the items
// on the answer channel, failures, stopping and replacing a running answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/json/parse.h"
#include "src/model_engine/tests/rig_fixture.h"
#include "tools/testing/log_capture.h"

namespace olv::model_engine {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using test::FakeReply;

json::Value options(std::string_view text) { return *json::parse(text); }

class StreamChat : public ::testing::Test {
 protected:
  // A remote backend on the fake server, loaded.
  std::shared_ptr<Rig> loaded_remote() {
    auto rig = remote_rig(server);
    EXPECT_TRUE(rig->load(std::nullopt).has_value());
    return rig;
  }

  std::vector<std::string> answer(Rig& rig, const db::chat::StoredThread& t, std::string_view prompt,
                                  const std::optional<json::Value>& opts = std::nullopt) {
    auto rx = rig.stream_chat(t, prompt, opts, {});
    EXPECT_TRUE(rx.has_value()) << rx.error().message;
    if (!rx) return {};
    return collect(*rx);
  }

  test::FakeOpenAiServer server;
};

TEST_F(StreamChat, ThinkSpansBecomeReasoningItems) {
  server.script({FakeReply().content("Hi <th").content("ink>plan").content("</thi").content("nk>Answer")});
  auto rig = loaded_remote();
  EXPECT_EQ(answer(*rig, thread({}), "hello"),
            (std::vector<std::string>{R"(ok:{"content":"Hi ","type":"text"})",
                                      R"(ok:{"content":"plan","type":"reasoning"})",
                                      R"(ok:{"content":"Answer","type":"text"})"}));
}

TEST_F(StreamChat, BoxedToolCallsBecomeToolCallItems) {
  server.script({FakeReply().content("Look:<|begin_").content(
      "of_box|>web_search<tool_call><arg_key>query</arg_key><arg_value>weather</arg_value></tool_call>"
      "<|end_of_box|>done")});
  auto rig = loaded_remote();
  EXPECT_EQ(answer(*rig, thread({}), "hello"),
            (std::vector<std::string>{
                R"(ok:{"content":"Look:","type":"text"})",
                R"(ok:{"toolCall":{"arguments":{"query":"weather"},"name":"web_search","result":null,"status":"calling"},"type":"toolCall"})",
                R"(ok:{"content":"done","type":"text"})"}));
}

TEST_F(StreamChat, EndOfStreamFlushesOpenReasoningAndNativeReasoningPassesThrough) {
  server.script({FakeReply().reasoning("native").content("<think>never closed <|begin_of")});
  auto rig = loaded_remote();
  EXPECT_EQ(answer(*rig, thread({}), "hello"),
            (std::vector<std::string>{R"(ok:{"content":"native","type":"reasoning"})",
                                      R"(ok:{"content":"never closed <|begin_of","type":"reasoning"})"}));
}

TEST_F(StreamChat, ToolCallsReachTheAnswerThroughTheHook) {
  server.script({FakeReply().tool_call("c1", "calculator", R"({"x":1})"), FakeReply().content("two")});
  auto rig = loaded_remote();
  EXPECT_EQ(answer(*rig, thread({}), "hello", options(R"({"tokenWindow":40000})")),
            (std::vector<std::string>{
                R"(ok:{"toolCall":{"arguments":{"x":1},"name":"calculator","result":null,"status":"calling"},"type":"toolCall"})",
                R"(ok:{"toolCall":{"arguments":{"x":1},"name":"calculator","result":{"x":1},"status":"completed"},"type":"toolCall"})",
                R"(ok:{"content":"two","type":"text"})"}));
}

TEST_F(StreamChat, StreamErrors) {
  const std::string overflow(kContextOverflow);
  EXPECT_EQ(overflow.size(), 167u);
  // The overflow text is kept for a conversation that does not fit; a busy,
  // failing or refusing server is reported in its own words.
  const std::string exceeded =
      R"(CompletionError: ProviderError: 400 Bad Request: {"error":{"code":400,"message":"request (5000 tokens) )"
      R"(exceeds the available context size (4096 tokens), try increasing it","type":"exceed_context_size_error"}})";
  const std::string shared_cache_full =
      R"(CompletionError: ProviderError: 500 Internal Server Error: {"error":{"code":500,)"
      R"("message":"Context size has been exceeded.","type":"server_error"}})";
  const std::string refused =
      R"(CompletionError: ProviderError: 400 Bad Request: {"error":{"code":400,"message":"Unsupported param: x"}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {exceeded, overflow},
      {"CompletionError: ProviderError: input (3000 tokens) is larger than the max context size (2048 tokens)", overflow},
      {"CompletionError: ProviderError: context shift is disabled", overflow},
      {"This model's maximum context length is 8192 tokens. However, you requested 9000", overflow},
      {"Error code: context_length_exceeded", overflow},
      {shared_cache_full, "stream error: " + shared_cache_full},
      {refused, "stream error: " + refused},
      {"CompletionError: ProviderError: 503 Service Unavailable: no slot available",
       "stream error: CompletionError: ProviderError: 503 Service Unavailable: no slot available"},
      {"connection reset", "stream error: connection reset"},
  };
  for (const auto& [error, failure] : cases) EXPECT_EQ(stream_error_failure(error), failure) << error;

  // Through the whole path: a request refused for its length, then an error
  // event mid-stream.
  server.script({FakeReply::status(400, R"({"error":{"type":"exceed_context_size_error"}})"),
                 FakeReply().content("a").raw(R"({"error":{"message":"boom"}})")});
  auto rig = loaded_remote();
  EXPECT_EQ(answer(*rig, thread({}), "hello"), std::vector<std::string>{"err:" + overflow});
  EXPECT_EQ(answer(*rig, thread({}), "hello"),
            (std::vector<std::string>{R"(ok:{"content":"a","type":"text"})",
                                      "err:stream error: CompletionError: ProviderError: boom"}));
}

// Replies a hostile or broken endpoint may send: each ends the answer with a
// clear failure, reading no more than the client's limits.
TEST(StreamChatHostile, RepliesEndWithAFailureInBoundedMemory) {
  using http::testing::Reply;
  using http::testing::StreamWriter;
  // A body of `bytes` (endless when 0) with no line end in it.
  const auto flood = [](int status, std::string content_type, std::string head, std::size_t bytes = 0) {
    Reply r;
    r.status = status;
    r.headers.set("Content-Type", content_type);
    r.stream = [head, bytes](StreamWriter& w) {
      if (!w.write(head)) return;
      const std::string piece(1 << 20, 'a');
      for (std::size_t sent = 0; bytes == 0 || sent < bytes; sent += piece.size())
        if (!w.write(piece)) return;
    };
    return r;
  };
  std::string compressed;  // gzip bytes of an event stream, sent unasked
  for (int i = 0; i < 4096; ++i) compressed += static_cast<char>((i * 7919) % 251);
  const std::string big_arguments(2 << 20, 'x');
  FakeReply many_calls;
  for (int i = 0; i < 129; ++i) many_calls.tool_call("c" + std::to_string(i), "calculator", "{}", i);

  struct Case {
    const char* what;
    std::function<Reply()> raw;  // else the scripted reply
    FakeReply scripted;
    std::string last;            // the answer's last item
    std::size_t items = 1;
  } cases[] = {
      {"one endless data line", [&] { return flood(200, "text/event-stream", "data: "); }, {},
       "err:stream error: CompletionError: ResponseError: a stream event is larger than 16 MiB"},
      {"an endless error body", [&] { return flood(500, "text/plain", ""); }, {},
       "err:stream error: CompletionError: ProviderError: 500 Internal Server Error: " + std::string(4096, 'a') +
           " (cut at 4 KiB)"},
      {"an HTML page", [] { return Reply::text("<html><body>Sign in</body></html>", 200, "text/html"); }, {},
       "err:stream error: CompletionError: ResponseError: Response contained no message or tool call (empty)"},
      {"a compressed stream", [&] {
         Reply r = Reply::text(compressed, 200, "text/event-stream");
         r.headers.set("Content-Encoding", "gzip");
         return r;
       }, {}, "err:stream error: CompletionError: ResponseError: Response contained no message or tool call (empty)"},
      {"tool call arguments past 1 MiB", nullptr, FakeReply().tool_call("c1", "calculator", big_arguments),
       "err:tool call error: the arguments of a tool call are larger than 1 MiB"},
      {"129 tool calls in one reply", nullptr, many_calls,
       "err:tool call error: a reply holds more than 128 tool calls", 2 * 128 + 1},
  };
  for (auto& c : cases) {
    test::FakeOpenAiServer server;
    if (c.raw) {
      server.server().on("POST", "/v1/chat/completions", [&c](const http::testing::ServerRequest&) { return c.raw(); });
    } else {
      server.script({c.scripted, FakeReply().content("never asked")});
    }
    auto rig = remote_rig(server);
    ASSERT_TRUE(rig->load(std::nullopt).has_value());
    auto rx = rig->stream_chat(thread({}), "hello", options(R"({"tokenWindow":40000})"), {});
    ASSERT_TRUE(rx.has_value()) << c.what;
    auto items = collect(*rx);
    ASSERT_FALSE(items.empty()) << c.what;
    EXPECT_EQ(items.size(), c.items) << c.what;
    EXPECT_EQ(items.back(), c.last) << c.what;
    if (!c.raw) EXPECT_EQ(server.chat_requests().size(), 1u) << c.what;  // the reply that failed is not resent
  }
}

// An endpoint that goes quiet ends the answer with a stream error saying so,
// after what it sent; limits shortened for the test. A remote endpoint that
// never begins its body is given up too, while the local server may take
// as long as its prompt needs before its first token.
TEST(StreamChatSilence, AQuietEndpointEndsTheAnswerWithAStreamError) {
  using Silence = http::Request::Silence;
  FakeReply five_words;
  for (const char* word : {"One ", "two ", "three ", "four ", "five "}) five_words.content(word);
  FakeReply slow_start = five_words;
  five_words.pause(10min).content("never");
  slow_start.pause_before_body(1500ms);
  std::vector<std::string> words;
  for (const char* word : {"One ", "two ", "three ", "four ", "five "}) {
    words.push_back(std::string(R"(ok:{"content":")") + word + R"(","type":"text"})");
  }
  const std::string silent = "err:stream error: CompletionError: ResponseError: the endpoint went silent: ";
  auto then = [&](std::string last) {
    auto all = words;
    all.push_back(std::move(last));
    return all;
  };
  struct Case {
    const char* what;
    bool remote;
    std::optional<Silence> silence;
    FakeReply reply;
    std::vector<std::string> items;
  } cases[] = {
      {"remote, silent after five words", true, Silence{.first_byte = 10s, .idle = 1s}, five_words,
       then(silent + "no data for 1 s after the body had begun")},
      {"remote, no body at all", true, Silence{.first_byte = 500ms, .idle = 10s},
       FakeReply().pause_before_body(10min).content("never"), {silent + "no response within 0.5 s"}},
      {"local, silent after five words", false, Silence{.first_byte = Silence::kNoLimit, .idle = 1s}, five_words,
       then(silent + "no data for 1 s after the body had begun")},
      {"local, a slow first token", false, Silence{.first_byte = Silence::kNoLimit, .idle = 700ms}, slow_start,
       words},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeOpenAiServer server;
    server.script({c.reply});
    // The texts name the endpoint's host.
    const std::string host = server.base_url().substr(std::string("http://").size());
    for (auto& item : c.items) {
      for (std::string_view phrase : {"no data for", "no response within"}) {
        if (auto at = item.find(phrase); at != std::string::npos) {
          item.insert(at + phrase.find(' ', 3), " from " + host);
        }
      }
    }
    std::shared_ptr<Rig> rig = c.remote ? remote_rig(server, "remote-model", c.silence)
                                        : testing::local_rig(server, std::nullopt, c.silence).rig;
    ASSERT_TRUE(rig->load(std::nullopt).has_value());
    auto rx = rig->stream_chat(thread({}), "hello", std::nullopt, {});
    ASSERT_TRUE(rx.has_value()) << rx.error().message;
    EXPECT_EQ(collect(*rx), c.items);
    EXPECT_EQ(server.chat_requests().size(), 1u);
  }
}

TEST_F(StreamChat, StopClosesTheChannelWithNoFurtherItem) {
  server.script({FakeReply().content("A").pause(10s).content("B")});
  auto rig = loaded_remote();
  rig->stop_chat();  // nothing running: nothing happens
  auto rx = rig->stream_chat(thread({}), "hello", std::nullopt, {});
  ASSERT_TRUE(rx.has_value());
  auto first = rx->recv_for(10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, R"({"content":"A","type":"text"})");
  rig->stop_chat();
  // The stop returns once the answer's request is gone: its channel has
  // closed by then.
  EXPECT_EQ(rx->try_recv().error(), runtime::WaitError::closed);
}

// An answer begun before a stop is stopped however far its preparation got:
// its stream never starts and its channel comes back closed, also when an
// unload overtakes the reload it waits for. An answer begun after the stop
// is not touched.
TEST(StreamChatStop, AStopOrUnloadReachesAnAnswerWhoseModelReloads) {
  for (const bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unload" : "stop");
    test::FakeOpenAiServer server;
    server.script({FakeReply().content("never")});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto launches = std::make_shared<std::atomic<int>>(0);
    auto stops = std::make_shared<std::atomic<int>>(0);
    RigServices services;
    services.launch_local_server = [&, launches, stops, released](const model_server::LocalServerRequest&)
        -> std::expected<std::unique_ptr<LocalServerHandle>, std::string> {
      if (++*launches > 1) released.wait();  // every launch after the first waits
      return std::make_unique<testing::StandInServer>(server.base_url(), stops);
    };
    services.builtin_tools = testing::echo_builtin_tools();
    auto rig = Rig::local("/models/tiny.gguf", std::nullopt, services);
    ASSERT_TRUE(rig->load(options(R"({"tokenWindow":1024})")).has_value());

    const AnswerStops answer = rig->begin_answer();
    auto streaming = std::async(std::launch::async, [&] {
      return rig->stream_chat(thread({}), "hello", options(R"({"tokenWindow":2048})"), answer.stop);
    });
    while (*launches < 2) std::this_thread::sleep_for(1ms);  // the reload is launching
    std::future<void> unloading;
    if (unload) {
      unloading = std::async(std::launch::async, [&] { rig->unload(); });
      while (!answer.stop.is_cancelled()) std::this_thread::sleep_for(1ms);
    } else {
      rig->stop_chat();
    }
    // The answer can tell an unload from a stop.
    EXPECT_TRUE(answer.stop.is_cancelled());
    EXPECT_EQ(answer.unloaded.is_cancelled(), unload);
    EXPECT_FALSE(rig->begin_answer().stop.is_cancelled());
    EXPECT_FALSE(rig->begin_answer().unloaded.is_cancelled());
    release.set_value();

    auto rx = streaming.get();
    ASSERT_TRUE(rx.has_value()) << rx.error().message;
    EXPECT_EQ(collect(*rx), std::vector<std::string>{});
    EXPECT_TRUE(server.chat_requests().empty());
    if (unload) {
      unloading.get();
      // The reload's server was discarded: nothing of the model is left.
      EXPECT_FALSE(rig->is_loaded());
      EXPECT_EQ(*stops, *launches);
    } else {
      // A stop is no unload: the reload went through.
      EXPECT_TRUE(rig->is_loaded());
      EXPECT_EQ(*stops, 1);
    }
  }
}

TEST_F(StreamChat, ASecondAnswerEndsTheFirst) {
  server.on_chat([](const json::Value& body, std::size_t index) {
    return index == 0 ? FakeReply().content("A").pause(10s).content("B") : FakeReply().content("C");
  });
  auto rig = loaded_remote();
  auto first = rig->stream_chat(thread({}), "one", std::nullopt, {});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->recv_for(10s).has_value());
  auto second = rig->stream_chat(thread({}), "two", std::nullopt, {});
  ASSERT_TRUE(second.has_value());
  // The first answer's request was gone before the second's was sent.
  EXPECT_EQ(first->try_recv().error(), runtime::WaitError::closed);
  EXPECT_EQ(collect(*second), std::vector<std::string>{R"(ok:{"content":"C","type":"text"})"});
}

TEST_F(StreamChat, AConsumerThatLeavesEndsTheAnswerAtTheNextSend) {
  // The tool call arrives after the consumer left: its "calling" event finds
  // the channel closed, so the tool's result never goes back to the model.
  server.script({FakeReply().content("A").pause(300ms).tool_call("c1", "calculator", "{}"),
                 FakeReply().content("B")});
  auto rig = loaded_remote();
  {
    auto rx = rig->stream_chat(thread({}), "hello", options(R"({"tokenWindow":40000})"), {});
    ASSERT_TRUE(rx.has_value());
    auto first = rx->recv_for(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, R"({"content":"A","type":"text"})");
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(server.chat_requests().size(), 1u);
}

TEST_F(StreamChat, RequestCarriesThinkingSwitchesAndTheOptions) {
  server.script({FakeReply().content("ok")});
  auto rig = loaded_remote();
  answer(*rig, thread({}), "hello", options(R"({"allowThinking":false,"temperature":1,"custom":"x"})"));
  json::Value body = server.chat_requests().at(0);
  EXPECT_EQ(body["model"], "remote-model");
  EXPECT_EQ(body["enable_thinking"], false);
  EXPECT_EQ(body["chat_template_kwargs"], (json::Value{{"enable_thinking", false}}));
  EXPECT_EQ(body["reasoning_format"], "none");
  EXPECT_EQ(body["skip_special_tokens"], false);
  // Every key of the options joins the request, the temperature included.
  EXPECT_EQ(body["temperature"], 1);
  EXPECT_EQ(body["custom"], "x");
  EXPECT_EQ(body["allowThinking"], false);

  answer(*rig, thread({}), "hello", options(R"({"allowThinking":true})"));
  body = server.chat_requests().at(1);
  EXPECT_EQ(body["reasoning_format"], "auto");
  EXPECT_FALSE(body.contains("enable_thinking"));
  EXPECT_FALSE(body.contains("chat_template_kwargs"));
  EXPECT_FALSE(body.contains("temperature"));
}

TEST_F(StreamChat, ToolsFollowTheWindowAndTheSwitches) {
  server.script({FakeReply().content("ok")});
  auto rig = loaded_remote();
  auto tool_names = [&](std::size_t i) {
    std::vector<std::string> names;
    json::Value body = server.chat_requests().at(i);
    if (body.contains("tools")) {
      for (auto& t : body["tools"]) names.push_back(t["function"]["name"]);
    }
    return names;
  };
  {
    test::LogCapture logs({"model_engine::rig::stream"});
    answer(*rig, thread({}), "hello", options(R"({"tokenWindow":32767})"));
    EXPECT_EQ(logs.count("Toolcalling unsupported, got: UnsupportedTooSmallTokenWindow"), 1u);
  }
  EXPECT_TRUE(tool_names(0).empty());
  answer(*rig, thread({}), "hello", options(R"({"tokenWindow":32768,"enabledBuiltinTools":{"web_search":false}})"));
  EXPECT_EQ(tool_names(1), (std::vector<std::string>{"calculator", "extract_webpage_text", "browse_and_extract",
                                                     "documents_in_conversation", "search_documents", "read_document"}));
  answer(*rig, thread({}), "hello", options(R"({"tokenWindow":32768,"enabledBuiltinTools":{}})"));
  EXPECT_EQ(tool_names(2).size(), 7u);
  answer(*rig, thread({}), "hello", options(R"({"tokenWindow":32768,"disableTools":true})"));
  EXPECT_TRUE(tool_names(3).empty());
  // A window that does not read as a number fails the start.
  auto bad = rig->stream_chat(thread({}), "hello", options(R"({"tokenWindow":"x"})"), {});
  EXPECT_EQ(bad.error().message, "Cant parse tokenWindow to u64");
}

// The overhead a chat counts is what the request carries beside the
// conversation: the system message, the tools and the prompt, in the remote
// backend's count of four bytes a token.
TEST_F(StreamChat, TheRequestOverheadIsWhatTheRequestSendsBesideTheConversation) {
  server.script({FakeReply().content("ok")});
  auto rig = loaded_remote();
  const auto t = thread({message("user", {text("hello")})}, "Be brief.");
  auto empty = t;
  empty.settings.system_prompt.clear();
  struct Case {
    const db::chat::StoredThread* thread;
    const char* options;
    bool tools;
  };
  const Case cases[] = {
      {&t, R"({"tokenWindow":32767})", false},
      {&t, R"({"tokenWindow":32768,"enabledBuiltinTools":{"web_search":false}})", true},
      {&empty, R"({"tokenWindow":32768})", true},
      {&t, R"({"tokenWindow":32768,"disableTools":true})", false},
      {&empty, R"({"tokenWindow":2048})", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.options);
    // Counted on both sides of the request, which may meet a new minute.
    auto before = rig->get_request_overhead(*c.thread, "hello", options(c.options));
    answer(*rig, *c.thread, "hello", options(c.options));
    auto after = rig->get_request_overhead(*c.thread, "hello", options(c.options));
    ASSERT_TRUE(before && after);
    const auto body = server.chat_requests().at(i);
    std::string sent;
    if (body["messages"][0]["role"] == "system") sent = body["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(body.contains("tools"), c.tools);
    if (body.contains("tools")) sent += body["tools"].dump();
    sent += body["messages"].back()["content"].get<std::string>();
    EXPECT_THAT(static_cast<std::uint32_t>((sent.size() + 3) / 4), ::testing::AnyOf(*before, *after));
  }
  auto bad = rig->get_request_overhead(t, "hello", options(R"({"tokenWindow":"x"})"));
  EXPECT_EQ(bad.error().message, "Cant parse tokenWindow to u64");
}

TEST_F(StreamChat, HistoryPromptAndSystemPrompt) {
  server.script({FakeReply().content("ok")});
  auto rig = loaded_remote();
  auto t = thread({message("assistant", {text("earlier")}), message("user", {text("hello")})}, "Be brief.");
  answer(*rig, t, "hello");
  auto messages = server.chat_requests().at(0)["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_THAT(messages[0]["content"].get<std::string>(),
              ::testing::MatchesRegex("Current date and time: [A-Z][a-z]+day, [0-9]{2} [A-Z][a-z]+ [0-9]{4} "
                                      "[0-9]{2}:[0-9]{2}\\. Be brief\\."));
  EXPECT_EQ(messages[1], (json::Value{{"role", "assistant"}, {"content", "earlier"}}));
  EXPECT_EQ(messages[2], (json::Value{{"role", "user"}, {"content", "hello"}}));

  // A prompt of blanks removes nothing and goes as it is; no system prompt, no system message.
  t.settings.system_prompt.clear();
  answer(*rig, t, "   ");
  messages = server.chat_requests().at(1)["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["role"], "assistant");
  EXPECT_EQ(messages[1], (json::Value{{"role", "user"}, {"content", "hello"}}));
  EXPECT_EQ(messages[2], (json::Value{{"role", "user"}, {"content", "   "}}));
}

TEST_F(StreamChat, ATrailingImageMessageIsThePromptWhenThePromptIsEmpty) {
  server.script({FakeReply().content("a cat")});
  auto rig = loaded_remote();
  const std::string png = png_base64(4, 4);
  auto t = thread({message("user", {text("first")}), message("assistant", {text("yes")}),
                   message("user", {text("look"), image(png)})});
  answer(*rig, t, "");
  auto messages = server.chat_requests().at(0)["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2]["role"], "user");
  EXPECT_EQ(messages[2]["content"][0], (json::Value{{"type", "text"}, {"text", "look"}}));
  EXPECT_EQ(messages[2]["content"][1]["image_url"]["url"], "data:image/png;base64," + png);

  // With a prompt the trailing message is replaced by it.
  answer(*rig, t, "describe");
  messages = server.chat_requests().at(1)["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], (json::Value{{"role", "user"}, {"content", "describe"}}));
}

TEST_F(StreamChat, AnImageOnAModelWithoutVisionIsRefused) {
  server.set_chat_template("{% for message in messages %}{{ message.content }}{% endfor %}");
  auto local = local_rig(server);
  ASSERT_TRUE(local.rig->load(options(R"({"tokenWindow":4096})")).has_value());
  auto t = thread({message("user", {text("see"), image(png_base64(2, 2))})});
  auto rx = local.rig->stream_chat(t, "what is it", options(R"({"tokenWindow":4096})"), {});
  ASSERT_FALSE(rx.has_value());
  EXPECT_EQ(rx.error().message, kVisionThreadMismatch);
  EXPECT_EQ(rx.error().message.size(), 150u);
  EXPECT_TRUE(server.chat_requests().empty());
}

TEST_F(StreamChat, ALocalModelReloadsWhenTheWindowChanges) {
  server.script({FakeReply().content("ok")});
  auto local = local_rig(server);
  // Never loaded: no window yet, so the first answer loads it.
  answer(*local.rig, thread({}), "a", options(R"({"tokenWindow":4096})"));
  ASSERT_EQ(local.launches->size(), 1u);
  answer(*local.rig, thread({}), "b", options(R"({"tokenWindow":4096})"));
  EXPECT_EQ(local.launches->size(), 1u);
  answer(*local.rig, thread({}), "c", options(R"({"tokenWindow":8192})"));
  ASSERT_EQ(local.launches->size(), 2u);
  EXPECT_EQ(local.launches->at(1).token_window, 8192u);
  EXPECT_EQ(*local.stops, 1);
  // A local model is asked for under the name "test".
  EXPECT_EQ(server.chat_requests().at(0)["model"], "test");
}

TEST_F(StreamChat, ALoadWithoutAWindowKeepsTheServerItsFirstAnswerFinds) {
  server.script({FakeReply().content("ok")});
  auto local = local_rig(server);
  // Selected without a window: the server runs on the model's own (the
  // stand-in reports 2048), which the chat then asks for.
  ASSERT_TRUE(local.rig->load(options(R"({"enabledBuiltinTools":{}})")).has_value());
  EXPECT_EQ(local.launches->at(0).token_window, 0u);
  answer(*local.rig, thread({}), "a", options(R"({"tokenWindow":2048})"));
  // Callers that name no window (the summariser) take the running one.
  answer(*local.rig, thread({}), "b", std::nullopt);
  answer(*local.rig, thread({}), "c", options(R"({"temperature":0})"));
  EXPECT_EQ(local.launches->size(), 1u);
  EXPECT_EQ(*local.stops, 0);
  EXPECT_EQ(server.chat_requests().size(), 3u);
}

}  // namespace
}  // namespace olv::model_engine

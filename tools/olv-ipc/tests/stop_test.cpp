// Stopping an answer through olv-ipc at every moment of it: while it is
// prepared (its model loading, or reloading for another window) by
// stop_generation or unload_model_command, right before a new answer, and
// while each web tool waits on a peer that trickles or never answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/http/testing/server.h"
#include "tools/fake_openai/fake_openai.h"
#include "tools/olv-ipc/tests/session.h"
#include "tools/olv-ipc/tests/tiny_model.h"
#include "tools/testing/temp_dir.h"

namespace olv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::answer_at;
using test::answer_of;
using test::chat_args;
using test::Lines;
using test::ok_done;
using test::payload_after;
using test::processes_naming;
using test::Session;
using test::statuses_after;

// The token events of one channel, with their place in the output.
struct TokenEvent {
  int index;
  json::Value payload;
};
std::vector<TokenEvent> token_events(const Lines& lines, const std::string& channel) {
  const std::string prefix = "event onMessageToken:" + channel + " ";
  std::vector<TokenEvent> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto p = payload_after(lines[i], prefix)) out.push_back({static_cast<int>(i), std::move(*p)});
  }
  return out;
}

// How one stopped answer ended: its answer and the stop's, the items that
// came after the stop had answered, and its last event.
struct StoppedAnswer {
  std::string answer;
  std::string stop_answer;
  int items_after_stop = 0;
  std::string last_event;
};
StoppedAnswer stopped_answer(const Lines& lines, const std::string& channel, int chat, int stop) {
  StoppedAnswer out;
  const int stop_at = answer_at(lines, stop);
  out.answer = answer_of(lines, chat);
  out.stop_answer = answer_of(lines, stop);
  for (const auto& e : token_events(lines, channel)) {
    out.items_after_stop += e.index > stop_at && e.payload.value("role", "") == "assistant";
    out.last_event = json::dump(e.payload);
  }
  return out;
}

json::Value long_answer(int window) {
  return {{"tokenWindow", window}, {"temperature", 0}, {"max_tokens", 300}, {"ignore_eos", true}, {"seed", 1}};
}

class OlvIpcStopWithTheTinyModel : public test::TinyModelSession {
 protected:
  void SetUp() override { start(true); }
};

// A stop or an unload that reaches an answer while its model loads, or while
// the answer reloads its model for another window, ends it at once: a stop
// with "done" and nothing more, an unload with the error of a load it
// overtook and no event at all. After an unload no server is left and the
// model is unloaded.
TEST_F(OlvIpcStopWithTheTinyModel, StopAndUnloadBeforeTheFirstToken) {
  Session& session = *session_;
  struct Row {
    const char* what;
    const char* command;  // stop_generation or unload_model_command
    bool reload;          // the model is loaded with another window first
  } rows[] = {
      {"a stop while the model loads", "stop_generation", false},
      {"an unload while the model loads", "unload_model_command", false},
      {"a stop while the answer reloads the model", "stop_generation", true},
      {"an unload while the answer reloads the model", "unload_model_command", true},
  };
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string channel = "r" + std::to_string(++round);
    // Known state: unloaded, and with `reload` loaded at a window the answer
    // does not ask for.
    const int reset = session.send("unload_model_command", {{"modelId", "tiny"}});
    auto lines = wait_for_answers({reset});
    ASSERT_EQ(answer_of(lines, reset), ok_done(reset)) << session.log();
    ASSERT_EQ(servers(), Lines{});
    if (row.reload) {
      const int warm = session.send("stream_chat_command",
                                    chat_args(channel + "-warm", "Hi.", {{"tokenWindow", 2048}, {"max_tokens", 2}}));
      lines = wait_for_answers({warm});
      ASSERT_EQ(answer_of(lines, warm), ok_done(warm)) << session.log();
    }

    const int before = static_cast<int>(session.lines().size()) - 1;
    const Lines known = servers();
    const int chat = session.send("stream_chat_command", chat_args(channel, "Tell a story.", long_answer(4096)));
    ASSERT_TRUE(new_server_starts(known)) << session.log();
    const auto stopped_at = std::chrono::steady_clock::now();
    const int stop = session.send(row.command, {{"modelId", "tiny"}});
    lines = wait_for_answers({chat, stop});
    std::cout << row.what << ": both answers " << test::seconds_since(stopped_at) << " s after the "
              << row.command << "\n";
    const StoppedAnswer got = stopped_answer(lines, channel, chat, stop);
    const bool unloads = std::string_view(row.command) == "unload_model_command";
    EXPECT_EQ(got.answer, unloads ? "err " + std::to_string(chat) +
                                        R"( {"error":"cant_load_llm","message":"The model was unloaded while it was loading"})"
                                  : ok_done(chat))
        << session.log();
    EXPECT_EQ(got.stop_answer, ok_done(stop)) << session.log();
    EXPECT_EQ(got.items_after_stop, 0) << session.log();
    EXPECT_EQ(got.last_event, unloads ? "" : R"({"role":"done"})") << session.log();
    if (unloads) {
      // The unload answers once the load it overtook has let go of its
      // server, and the model's last announced state is unloaded.
      EXPECT_EQ(servers(), Lines{}) << session.log();
      lines = session.wait([&](const Lines& l) {
        auto s = statuses_after(l, before);
        return !s.empty() && s.back() == "unloaded";
      });
      auto s = statuses_after(lines, before);
      EXPECT_TRUE(!s.empty() && s.back() == "unloaded") << session.log();
    }
  }
  EXPECT_EQ(session.finish(), 0) << session.log();
  EXPECT_EQ(servers(), Lines{});
}

// A new answer sent as soon as a stop has answered, or while another answer
// on the same model streams, gets its whole window: it streams and ends with
// "done", never with a context failure.
TEST_F(OlvIpcStopWithTheTinyModel, ANewAnswerRightAfterAStop) {
  Session& session = *session_;
  // The tiny model's prompts take some 1250 tokens: the stopped answer at
  // its longest and the new one fit the window together, however late the
  // server lets go of the stopped request.
  const json::Value short_answer = {{"tokenWindow", 4096}, {"temperature", 0}, {"max_tokens", 16}, {"seed", 1}};
  json::Value stopped = long_answer(4096);
  stopped["max_tokens"] = 1500;
  auto first_token = [&](const std::string& channel) {
    return session.wait([&](const Lines& l) {
      for (const auto& e : token_events(l, channel)) {
        if (e.payload.value("role", "") == "assistant") return true;
      }
      return false;
    });
  };
  auto streamed_whole = [&](const Lines& lines, const std::string& channel, int chat) {
    EXPECT_EQ(answer_of(lines, chat), ok_done(chat)) << session.log();
    int items = 0;
    for (const auto& e : token_events(lines, channel)) items += e.payload.value("role", "") == "assistant";
    EXPECT_GT(items, 0) << session.log();
    for (const auto& line : lines) EXPECT_EQ(line.find("context_overflow"), std::string::npos) << line;
  };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("after a stop, round " + std::to_string(round));
    const std::string long_channel = "long" + std::to_string(round), next_channel = "next" + std::to_string(round);
    const int chat = session.send("stream_chat_command", chat_args(long_channel, "Tell a story.", stopped));
    first_token(long_channel);
    const int stop = session.send("stop_generation", {{"modelId", "tiny"}});
    auto lines = wait_for_answers({stop});
    ASSERT_GE(answer_at(lines, stop), 0) << session.log();
    const int next = session.send("stream_chat_command", chat_args(next_channel, "Say hello.", short_answer));
    lines = wait_for_answers({chat, next});
    EXPECT_EQ(answer_of(lines, chat), ok_done(chat)) << session.log();
    streamed_whole(lines, next_channel, next);
  }

  {
    SCOPED_TRACE("while another answer streams");
    const int chat = session.send("stream_chat_command", chat_args("streaming", "Tell a story.", stopped));
    first_token("streaming");
    const int next = session.send("stream_chat_command", chat_args("beside", "Say hello.", short_answer));
    auto lines = wait_for_answers({chat, next});
    // The newer answer ends the older one, which still ends with "done".
    EXPECT_EQ(answer_of(lines, chat), ok_done(chat)) << session.log();
    streamed_whole(lines, "beside", next);
  }
  EXPECT_EQ(session.finish(), 0) << session.log();
}

// How a chat ended that a stop or an unload on the very next line reached.
// A stop ends it as done and nothing of it comes after the stop's answer;
// an unload ends it as unloaded: while it waited for its model, or once its
// stream had begun but before its first item, or as done after some items.
void expect_ended_by_the_next_line(const Lines& lines, const std::string& channel, int chat, int next,
                                   bool unloads, const std::string& log) {
  const StoppedAnswer got = stopped_answer(lines, channel, chat, next);
  EXPECT_EQ(got.stop_answer, ok_done(next)) << log;
  EXPECT_EQ(got.items_after_stop, 0) << log;
  const std::string err = "err " + std::to_string(chat) + " ";
  const std::string while_loading = err + R"({"error":"cant_load_llm","message":"The model was unloaded while it was loading"})";
  const std::string before_answering =
      err + R"({"error":"The model was unloaded before it answered","message":"Generate token error"})";
  if (unloads) {
    EXPECT_TRUE(got.answer == while_loading || got.answer == before_answering || got.answer == ok_done(chat))
        << got.answer << "\n" << log;
  } else {
    EXPECT_EQ(got.answer, ok_done(chat)) << log;
    EXPECT_EQ(got.last_event, R"({"role":"done"})") << log;
  }
}

// A stop or an unload sent on the line right after a chat, with no pause,
// ends that chat however far its call has come, whether the model is loaded
// or not; a chat sent right after a stop or an unload is not touched.
TEST_F(OlvIpcStopWithTheTinyModel, AStopOrUnloadOnTheNextLineEndsTheChat) {
  Session& session = *session_;
  json::Value answer = long_answer(4096);
  answer["max_tokens"] = 600;
  struct Row {
    const char* what;
    const char* command;
    bool loaded;
  } rows[] = {
      {"a stop, the model not loaded", "stop_generation", false},
      {"a stop, the model loaded", "stop_generation", true},
      {"an unload, the model not loaded", "unload_model_command", false},
      {"an unload, the model loaded", "unload_model_command", true},
  };
  int round = 0;
  for (const Row& row : rows) {
    for (int repeat = 0; repeat < 4; ++repeat) {
      SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(repeat + 1));
      const std::string channel = "next" + std::to_string(++round);
      const int reset = session.send(row.loaded ? "stream_chat_command" : "unload_model_command",
                                     row.loaded ? chat_args(channel + "-warm", "Hi.", {{"tokenWindow", 4096}, {"max_tokens", 2}})
                                                : json::Value{{"modelId", "tiny"}});
      auto lines = wait_for_answers({reset});
      ASSERT_EQ(answer_of(lines, reset), ok_done(reset)) << session.log();
      const int chat = session.send("stream_chat_command", chat_args(channel, "Tell a story.", answer));
      const int next = session.send(row.command, {{"modelId", "tiny"}});
      lines = wait_for_answers({chat, next});
      expect_ended_by_the_next_line(lines, channel, chat, next, std::string_view(row.command) == "unload_model_command",
                                    session.log());
    }
  }
  // The other way round, the chat answers in full.
  for (const char* command : {"stop_generation", "unload_model_command"}) {
    SCOPED_TRACE(std::string("a chat right after ") + command);
    const std::string channel = std::string("after-") + command;
    const int first = session.send(command, {{"modelId", "tiny"}});
    const int chat = session.send("stream_chat_command",
                                  chat_args(channel, "Say hello.", {{"tokenWindow", 4096}, {"max_tokens", 8}, {"seed", 1}}));
    const auto lines = wait_for_answers({first, chat});
    EXPECT_EQ(answer_of(lines, first), ok_done(first)) << session.log();
    EXPECT_EQ(answer_of(lines, chat), ok_done(chat)) << session.log();
    int items = 0;
    for (const auto& e : token_events(lines, channel)) items += e.payload.value("role", "") == "assistant";
    EXPECT_GT(items, 0) << session.log();
  }
  EXPECT_EQ(session.finish(), 0) << session.log();
}

// The same against a remote endpoint that streams one word a second for a
// minute: the chat ends at once, not when the endpoint is done.
TEST(OlvIpcStop, AStopOrUnloadOnTheNextLineEndsARemoteChat) {
  auto home = test::TempDir::create(std::filesystem::temp_directory_path(), "olv-stop-next-");
  ASSERT_TRUE(home) << home.error();
  test::FakeOpenAiServer peer;
  peer.on_chat([](const nlohmann::json&, std::size_t) {
    test::FakeReply reply;
    for (int word = 0; word < 60; ++word) reply.content("word ").pause(1s);
    return reply.content("end");
  });
  Session session(home->path(), {});
  ASSERT_TRUE(session.started());
  const int select = session.send(
      "set_model_command",
      {{"modelId", "peer"},
       {"modelRef", {{"openAICompatibleAPI", {{"apiKey", "k"}, {"model", "m"}, {"baseUrl", peer.base_url() + "/v1"}}}}}});
  auto lines = session.wait([&](const Lines& l) { return answer_at(l, select) >= 0; });
  ASSERT_EQ(answer_of(lines, select), ok_done(select)) << session.log();
  for (int round = 1; round <= 8; ++round) {
    const bool unloads = round > 6;
    SCOPED_TRACE((unloads ? "an unload, round " : "a stop, round ") + std::to_string(round));
    const std::string channel = "remote" + std::to_string(round);
    json::Value args = chat_args(channel, "Talk.", {{"tokenWindow", 40000}});
    args["modelId"] = "peer";
    const int chat = session.send("stream_chat_command", args);
    const int next = session.send(unloads ? "unload_model_command" : "stop_generation", {{"modelId", "peer"}});
    // Well before the endpoint's minute of words is over.
    lines = session.wait([&](const Lines& l) { return answer_at(l, chat) >= 0 && answer_at(l, next) >= 0; }, 40s);
    ASSERT_GE(answer_at(lines, chat), 0) << session.log();
    expect_ended_by_the_next_line(lines, channel, chat, next, unloads, session.log());
  }
  EXPECT_EQ(session.finish(), 0) << session.log();
}

// A page that sends its head, then one byte a second for 15 s: longer than a
// stop may take, shorter than any of the tools' own time limits, so an
// answer that ends before the page has finished was ended by the stop.
struct TricklingPage {
  static constexpr int kBytes = 15;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> peer_gone{false};

  http::testing::Reply reply() {
    http::testing::Reply r;
    r.headers.set("Content-Type", "text/html");
    r.stream = [this](http::testing::StreamWriter& w) {
      started = true;
      if (!w.write("<html><body><p>")) {
        peer_gone = true;
        return;
      }
      for (int i = 0; i < kBytes; ++i) {
        if (!w.sleep(1s)) return;
        if (!w.write("x")) {
          peer_gone = true;
          return;
        }
      }
      (void)w.write("</p></body></html>");
      finished = true;
    };
    return r;
  }
};

// A search engine that takes each request and never answers, until the test
// lets its requests go.
class SilentSearch {
 public:
  SilentSearch() {
    server_.on_any([this](const http::testing::ServerRequest&) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 10min, [&] { return release_; });
      return http::testing::Reply::text("", 503);
    });
  }
  ~SilentSearch() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::string origin() const { return server_.base_url(); }
  std::vector<http::testing::ServerRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  http::testing::TestServer server_;  // last: stopped first, after the release
};

// A stop while a web tool waits ends the answer at once: the tool's request
// is abandoned (the page's connection closes while it still trickles, the
// search never falls back to its second request) and the browser is gone.
TEST(OlvIpcStop, AStopDuringEachWebToolEndsTheAnswer) {
  // Under /tmp: short enough for the browser's own temp folder inside its
  // profile, which is how its processes and leftovers are found.
  auto home = test::TempDir::create("/tmp", "olv-stop-");
  ASSERT_TRUE(home) << home.error();
  const fs::path tmp = home->path() / "tmp";
  fs::create_directories(tmp);
  SilentSearch search;
  TricklingPage page, browsed;
  http::testing::TestServer pages;
  pages.on("GET", "/page", [&](const http::testing::ServerRequest&) { return page.reply(); });
  pages.on("GET", "/browsed", [&](const http::testing::ServerRequest&) { return browsed.reply(); });

  // The model asks for the tool its prompt names, with the prompt's arguments.
  test::FakeOpenAiServer peer;
  peer.on_chat([](const nlohmann::json& body, std::size_t index) {
    const auto& last = body["messages"].back();
    if (last["role"] == "tool") return test::FakeReply().content("done");
    const std::string prompt = last["content"].get<std::string>();
    const auto space = prompt.find(' ');
    return test::FakeReply().tool_call("call_" + std::to_string(index), prompt.substr(0, space),
                                       prompt.substr(space + 1));
  });

  Session session(home->path(), {{"OLV_SEARCH_WEB_URL", search.origin()},
                                {"OLV_SEARCH_API_URL", search.origin()},
                                {"TMPDIR", tmp.string()}});
  ASSERT_TRUE(session.started());
  const int select = session.send(
      "set_model_command",
      {{"modelId", "peer"},
       {"modelRef", {{"openAICompatibleAPI", {{"apiKey", "k"}, {"model", "m"}, {"baseUrl", peer.base_url() + "/v1"}}}}}});
  auto lines = session.wait([&](const Lines& l) { return answer_at(l, select) >= 0; });
  ASSERT_EQ(answer_of(lines, select), ok_done(select)) << session.log();

  struct Row {
    const char* tool;
    json::Value arguments;
    TricklingPage* page;  // none: the search
  } rows[] = {
      {"extract_webpage_text", {{"url", pages.url("/page")}}, &page},
      {"web_search", {{"query", "weather"}}, nullptr},
      {"browse_and_extract", {{"url", pages.url("/browsed")}}, &browsed},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.tool);
    const std::string channel = row.tool;
    const int chat = session.send(
        "stream_chat_command",
        {{"modelId", "peer"},
         {"thread", {{"id", channel}, {"messages", json::Value::array()}}},
         {"prompt", std::string(row.tool) + " " + json::dump(row.arguments)},
         {"extraOptions", {{"tokenWindow", 40000}}},
         {"streamEventChannel", channel}});
    // The tool is waiting on its peer.
    const auto until = std::chrono::steady_clock::now() + 120s;
    auto waiting = [&] { return row.page ? row.page->started.load() : !search.requests().empty(); };
    while (!waiting() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(waiting()) << session.log();

    const auto stopped_at = std::chrono::steady_clock::now();
    const int stop = session.send("stop_generation", {{"modelId", "peer"}});
    lines = session.wait([&](const Lines& l) { return answer_at(l, chat) >= 0 && answer_at(l, stop) >= 0; });
    std::cout << "a stop during " << row.tool << ": both answers " << test::seconds_since(stopped_at)
              << " s after the stop_generation\n";
    if (row.page) EXPECT_FALSE(row.page->finished) << "the answer waited for the page";
    const StoppedAnswer got = stopped_answer(lines, channel, chat, stop);
    EXPECT_EQ(got.answer, ok_done(chat)) << session.log();
    EXPECT_EQ(got.stop_answer, ok_done(stop)) << session.log();
    EXPECT_EQ(got.last_event, R"({"role":"done"})") << session.log();
    // The call was announced, and never completed.
    std::vector<std::string> tool_statuses;
    for (const auto& e : token_events(lines, channel)) {
      const json::Value content = e.payload.value("content", json::Value());
      if (content.is_object() && content.value("type", "") == "toolCall")
        tool_statuses.push_back(content.value("toolCall", json::Value::object()).value("status", ""));
    }
    EXPECT_EQ(tool_statuses, std::vector<std::string>{"calling"}) << session.log();

    if (row.page) {
      // The page's connection closes while it still trickles.
      while (!row.page->peer_gone && !row.page->finished) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(row.page->peer_gone);
      EXPECT_FALSE(row.page->finished);
    } else {
      // Abandoned: the search asks nothing more.
      std::vector<std::string> asked;
      for (const auto& request : search.requests()) asked.push_back(request.target);
      EXPECT_EQ(asked, std::vector<std::string>{"/html/?q=weather"});
    }
  }

  // Every browser the session started is gone, and its profile with it.
  Lines left = processes_naming(tmp);
  for (const auto until = std::chrono::steady_clock::now() + 30s; !left.empty() && std::chrono::steady_clock::now() < until;
       left = processes_naming(tmp))
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(left, Lines{});
  std::vector<std::string> profiles;
  for (const auto& entry : fs::directory_iterator(tmp)) profiles.push_back(entry.path().filename().string());
  EXPECT_EQ(profiles, std::vector<std::string>{});
  EXPECT_EQ(session.finish(), 0) << session.log();
}

}  // namespace
}  // namespace olv

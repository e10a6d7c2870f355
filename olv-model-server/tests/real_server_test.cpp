// The launch path against the upstream llama-server behind our launcher, with
// a tiny random-weight model: what the set-up leaves on this machine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "olv-model-server/src/launch.h"
#include "olv-model-server/tests/toolchain_support.h"
#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"

namespace {

using namespace olv::model_server;
using namespace olv::model_server::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True once the process has ended (a zombie nobody reaps counts as ended).
bool has_ended(std::uint32_t pid) {
  // The file disappears once the process has been reaped, so failing to open it means ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain spaces or a closing one, so the
  // search goes from the right. In "12 (a) b) Z 1" the last ')' is the one after b, and the state
  // letter Z follows two characters later.
  auto close = line.rfind(')');
  // An empty line, read when the process vanishes after the open, has no parenthesis and also
  // counts as ended.
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Polls /proc instead of waiting on the process, so it also works for one that is not a child of
// this test. The state is looked at before the clock, so a process that has already ended gives
// true even with a limit of zero.
bool ends_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The kernel ends each argument with a NUL byte, so splitting there keeps spaces and empty
// arguments intact. The list is empty if the process is gone.
std::vector<std::string> cmdline(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto model = olv::test::install_launcher_with_tiny_model(home_.path() / "tiny.gguf");  // training context 2048
    ASSERT_TRUE(model.has_value()) << model.error();
    model_ = *model;
    // Two threads: the server's default makes a tiny model crawl here.
    ::setenv("LLAMA_ARG_THREADS", "2", 1);
  }
  // The environment belongs to the whole test process, so the setting would otherwise carry over
  // into later tests.
  void TearDown() override { ::unsetenv("LLAMA_ARG_THREADS"); }

  // Built anew for each test and before SetUp() runs, which needs its path to place the model.
  ToolchainHome home_{"real-server"};
  fs::path model_;
};

TEST_F(RealServer, LoadTokenizeChatUnload) {
  LocalServerRequest request;
  request.model.path = model_;
  // Twice the model's training context of 2048, which is what brings the YaRN arguments checked
  // below into the launch line.
  request.token_window = 4096;
  // Held in an optional so that the server can be dropped in the middle of the test and its end
  // observed.
  std::optional<LocalServer> local;
  {
    auto started = start_local_server(request);
    ASSERT_TRUE(started.has_value()) << started.error();
    local.emplace(std::move(*started));
  }
  std::uint32_t pid = local->server.process_id();

  // The launcher handed over to upstream with the product's line, turbo4
  // mapped, and the training context declared as large as the window YaRN
  // stretches it to.
  auto args = cmdline(pid);
  ASSERT_GE(args.size(), 2u);
  EXPECT_THAT(args[0], ::testing::EndsWith("/bin/llama-server-upstream"));
  // These arguments do not include the program itself, so they are compared with the process's
  // command line from its second entry on. The comparison is exact, in order and in number.
  std::vector<std::string> expected = local->launch_line.args;
  for (std::size_t i = 1; i < expected.size(); ++i) {
    if (expected[i] == "turbo4") expected[i] = "f16";
  }
  EXPECT_THAT(expected, ::testing::IsSupersetOf({"--rope-scaling", "yarn", "--yarn-orig-ctx", "2048"}));
  expected.insert(expected.end(), {"--override-kv", "llama.context_length=int:4096"});
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
  EXPECT_EQ(local->base_url, "http://127.0.0.1:" + std::to_string(local->port));
  EXPECT_EQ(local->inferred_context_window, 4096u);

  auto tokens = local->server.tokenize(TokenizeRequest{"Hello world"});
  ASSERT_TRUE(tokens.has_value()) << tokens.error().to_string();
  EXPECT_GE(tokens->tokens.size(), 1u);

  // A streamed chat answer arrives piece by piece.
  nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", "Say something."}}}},
                         {"temperature", 0},
                         {"max_tokens", 8},
                         {"stream", true}};
  // Chunks can split an event anywhere. The parser lives outside the callback so that an
  // unfinished event is kept until the next chunk completes it.
  olv::http::SseParser parser;
  std::vector<std::string> events;
  olv::http::StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    for (auto& event : parser.feed(chunk)) events.push_back(event.data);
    return true;
  };
  auto head = olv::http::Client().stream(
      olv::http::Request::post(local->base_url + "/v1/chat/completions", body.dump(), "application/json")
          .with_timeout(60s),
      handlers);
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), "[DONE]");
  std::string content;
  // The last event is left out because [DONE] is not JSON and would make the parse throw.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    auto delta = nlohmann::json::parse(events[i])["choices"][0]["delta"];
    // A delta may lack content or carry null, for instance one that only names the role, so the
    // type is checked before reading the string.
    if (delta.contains("content") && delta["content"].is_string()) content += delta["content"].get<std::string>();
  }
  EXPECT_FALSE(content.empty());

  local.reset();  // unloading drops the server
  // Checked at once without polling: dropping the server must not return before the process has
  // ended.
  EXPECT_TRUE(has_ended(pid));
}

// One streamed answer: its text events, and the error events it carried.
struct Answer {
  // Stays 0 if the request fails before a response head arrives.
  int status = 0;
  int texts = 0;
  std::vector<std::string> errors;
};

Answer stream_answer(const std::string& base_url, const nlohmann::json& body, const std::function<void(int)>& on_text) {
  Answer out;
  olv::http::SseParser parser;
  olv::http::StreamHandlers handlers;
  handlers.on_head = [&](const olv::http::ResponseHead& head) {
    out.status = head.status;
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    for (auto& event : parser.feed(chunk)) {
      if (event.data.find("\"error\"") != std::string::npos) out.errors.push_back(event.data);
      // The pattern ends at the opening quote, so an empty string counts as a text event while a
      // null content does not. The callback gets the running count, starting at 1, and runs while
      // the stream is being read.
      if (event.data.find("\"content\":\"") != std::string::npos) on_text(++out.texts);
    }
    return true;
  };
  auto head = olv::http::Client().stream(
      olv::http::Request::post(base_url + "/v1/chat/completions", body.dump(), "application/json").with_timeout(120s),
      handlers);
  // A transport failure joins the error events, so an empty list means that the stream itself also
  // completed.
  if (!head) out.errors.push_back(head.error().message);
  return out;
}

TEST_F(RealServer, TwoAnswersAtOnceEachGetTheWholeWindow) {
  LocalServerRequest request;
  request.model.path = model_;
  // Each answer fits alone, at about 1,050 + 600 = 1,650 tokens for the longer one, but the two
  // conversations together need about 2,100. Both can succeed only if each request has the full
  // 2048 for itself.
  request.token_window = 2048;
  auto local = start_local_server(request);
  ASSERT_TRUE(local.has_value()) << local.error();

  // About 1,050 tokens of conversation each: two never fit one window.
  std::string filler;
  for (int i = 0; i < 230; ++i) filler += "item " + std::to_string(i) + " ";
  // Ignoring the end token makes an answer run to max_tokens, so the first one cannot stop early,
  // before the second is asked.
  auto body = [&](int max_tokens) {
    return nlohmann::json{{"messages",
                           {{{"role", "user"}, {"content", filler}},
                            {{"role", "assistant"}, {"content", "Noted."}},
                            {{"role", "user"}, {"content", "Say hello."}}}},
                          {"temperature", 0},
                          {"max_tokens", max_tokens},
                          {"ignore_eos", true},
                          {"stream", true}};
  };
  std::promise<void> deep;
  std::thread first_thread;
  Answer first;
  first_thread = std::thread([&] {
    first = stream_answer(local->base_url, body(600), [&](int texts) {
      // Compared for equality because a promise can be set only once; a second set_value() would
      // throw inside the stream callback.
      if (texts == 100) deep.set_value();
    });
  });
  // The second is asked while the first, still read, is 100 tokens deep.
  const bool reached = deep.get_future().wait_for(120s) == std::future_status::ready;
  Answer second = stream_answer(local->base_url, body(16), [](int) {});
  // The join comes before any ASSERT can leave the test, since a joinable thread must not be
  // destroyed. It also makes reading the first answer here free of a race.
  first_thread.join();
  ASSERT_TRUE(reached);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  EXPECT_THAT(first.errors, ::testing::IsEmpty());
  EXPECT_THAT(second.errors, ::testing::IsEmpty());
  EXPECT_GT(first.texts, 100);
  EXPECT_GT(second.texts, 0);
}

// An install that the state file does not know (another HOME or
// XDG_CONFIG_HOME): a copy of the set-up's folder is adopted and serves; a
// copy whose server cannot run is left as it was and named in the error.
TEST_F(RealServer, AnInstallTheStateDoesNotKnowIsAdoptedNeverDeleted) {
  const std::string name = "llama_cpp_olv-tramel-changes-b9352-0349675_CPU";
  // Copies the set-up's folder, points the install variable at the copy and empties the state
  // file, so that the next start finds an install on disk with no record of it. Symbolic links are
  // copied as links.
  auto copy_install = [&](const std::string& folder) {
    const fs::path root = home_.path() / folder;
    fs::copy(home_.install_dir(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ::setenv("LLAMA_CPP_INSTALL_DIR", root.c_str(), 1);
    write_file(home_.state_file(name), "");
    return root / name;
  };
  // Sorted because directory iteration has no fixed order, and two listings are compared for
  // equality.
  auto listing = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  LocalServerRequest request;
  request.model.path = model_;
  request.token_window = 512;

  const fs::path broken = copy_install("broken");
  // The launcher stays in place and only the program it hands over to is missing, so the folder
  // still looks like an install but cannot serve.
  fs::remove(broken / "bin" / "llama-server-upstream");
  // Taken after the removal, so any difference later comes from the start attempt alone.
  const auto before = listing(broken);
  auto refused = start_local_server(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("no working llama-server in '" +
                                                    fs::canonical(broken / "bin").string() + "'"));
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("The set-up (make setup, with the same LLAMA_CPP_INSTALL_DIR)"));
  EXPECT_EQ(listing(broken), before);

  const fs::path working = copy_install("working");
  auto started = start_local_server(request);
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::uint32_t pid = started->server.process_id();
  // The working directory of the process shows which install it was started from: the adopted copy
  // and not the folder it was copied from.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::canonical(working / "bin"));
  EXPECT_THAT(read_file(home_.state_file(name)), ::testing::HasSubstr("status = \"Installed\""));
  auto tokens = started->server.tokenize(TokenizeRequest{"Hello"});
  EXPECT_TRUE(tokens.has_value());
}

TEST_F(RealServer, ServerEndsWhenTheApplicationIsKilled) {
  fs::path output = home_.path() / "app.out";
  // The application runs as a process of its own, so it can be killed without taking the test
  // down. Its output goes to a file that can be read while it is still running.
  auto app = olv::test::Process::start(
      {.argv = {(fs::path(OLV_BINARY_DIR) / "bin/olv_model_server_local_load_app").string(), model_.string(), "512"},
       .output_file = output});
  ASSERT_TRUE(app.has_value()) << app.error();
  std::string ready;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(output);
    // The line break must have arrived too. Otherwise a half-written line such as "ready 12" of
    // "ready 1234" would give the wrong process id.
    if (auto at = text.find("ready "); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      ready = text.substr(at, text.find('\n', at) - at);
      break;
    }
    // If the application has ended without reporting ready, waiting on is pointless; the assertion
    // below then prints what it wrote.
    if (app->poll()) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(ready.empty()) << read_file(output);
  // Skips the six characters of "ready ", so "ready 4711" gives 4711.
  std::uint32_t server_pid = static_cast<std::uint32_t>(std::stoul(ready.substr(6)));
  // Without this check, a server that had died earlier would let the final expectation pass for
  // the wrong reason.
  ASSERT_FALSE(has_ended(server_pid));

  ::kill(app->pid(), SIGKILL);
  // SIGKILL cannot be caught, so the application runs no clean-up of its own. The server has to
  // notice the loss and end within the two seconds by itself.
  EXPECT_TRUE(ends_within(server_pid, 2s));
}

}  // namespace

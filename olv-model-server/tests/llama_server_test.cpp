#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "olv-model-server/src/llama_server.h"
#include "olv-model-server/src/server/ipc/client_ext.h"
#include "olv-model-server/src/server/ipc/http.h"
#include "olv-model-server/src/tokenize.h"
#include "tools/testing/log_capture.h"
#include "platform/http/testing/server.h"
#include "tools/testing/free_port.h"

namespace {

using namespace olv::model_server;
using olv::http::testing::Reply;
using olv::http::testing::ServerRequest;
using olv::http::testing::TestServer;
using olv::test::LogCapture;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A toolchain that hands out an existing program, run with the given args;
// the health probes go to `port`.
LlamaServerConfig config_for(const std::string& program, std::vector<std::string> args, std::uint16_t port) {
  LlamaServerConfig config;
  config.toolchain = *ServerToolChain::builder().repo_tag("t").custom_bin_path(program).build();
  config.args = std::move(args);
  config.port = port;
  // Several timing checks build on this pause between probes: three failed probes make at least 3
  // x 200 = 600 ms. Tests that need a long pause override it.
  config.health_interval = 200ms;
  return config;
}

// Signal 0 delivers nothing and only asks whether the id exists. A zombie still exists, so true
// means that the child has been reaped as well as ended. Only ESRCH counts, because a refusal for
// lack of permission would mean that the process is there.
bool process_gone(std::uint32_t pid) {
  // The guard reaps its child; a reaped id no longer exists.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

TEST(HttpClient, IdentityAndPort) {
  auto client = HttpClient::create("llama-server", std::string("127.0.0.1"), 8080);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->pid_id(), "llama-server_http_127.0.0.1_8080");
  EXPECT_EQ(client->base_url(), "http://127.0.0.1:8080");

  // The name is lowercased and its slash dropped for the id, so My/Server gives myserver. An
  // absent host falls back to 127.0.0.1.
  auto upper = HttpClient::create("My/Server", std::nullopt, 9);
  EXPECT_EQ(upper->pid_id(), "myserver_http_127.0.0.1_9");

  // With no port given, create() picks one itself; only a nonzero value can be expected here.
  auto assigned = HttpClient::create("llama-server");
  ASSERT_TRUE(assigned.has_value());
  EXPECT_NE(assigned->port(), 0);
  EXPECT_EQ(assigned->host(), "127.0.0.1");

  // The 250 letters alone pass the limit of 240, and create() reports that as an error instead of
  // shortening the id.
  auto long_name = HttpClient::create(std::string(250, 'a'), std::nullopt, 1);
  ASSERT_FALSE(long_name.has_value());
  EXPECT_THAT(long_name.error().to_string(), HasSubstr("\" exceeds 240 characters"));
}

TEST(HttpClient, StatusesAndTransportFailures) {
  TestServer server;
  server.on("GET", "/ok", [](const ServerRequest&) { return Reply::text("body"); });
  server.on("GET", "/busy", [](const ServerRequest&) { return Reply::text("loading", 503); });
  // The client must hand a redirect back as an error. Had it followed this one to /ok, the result
  // would be "body".
  server.on("GET", "/moved", [](const ServerRequest&) { return Reply::redirect("/ok", 302); });
  // Joining the header and the body in the reply lets one comparison check both, including that a
  // JSON content type is sent without the caller asking for it.
  server.on("POST", "/echo", [](const ServerRequest& r) {
    return Reply::text(r.headers.get("content-type").value_or("") + "|" + r.body);
  });
  auto client = HttpClient::create("llama-server", std::nullopt, server.port());

  EXPECT_EQ(client->send("GET", "/ok"), "body");
  EXPECT_EQ(client->send("POST", "/echo", "{\"a\":1}"), "application/json|{\"a\":1}");
  EXPECT_EQ(client->send("GET", "/busy").error().to_string(), "remote error 503: HTTP 503");
  EXPECT_EQ(client->send("GET", "/missing").error().to_string(), "remote error 404: HTTP 404");
  EXPECT_EQ(client->send("GET", "/moved").error().to_string(), "remote error 302: Found");

  // Nothing listens on a port that was just found free, so the connection is refused. That has to
  // come back as an io error, distinct from the remote errors above, which carry an HTTP status.
  auto port = olv::test::free_loopback_port();
  auto nobody = HttpClient::create("llama-server", std::nullopt, *port);
  auto refused = nobody->send("GET", "/health");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ClientError::Kind::io);

  // The threadsafe style starts the test binary afresh for the dying statement instead of
  // continuing in a bare fork. The TestServer has to answer while send() blocks this thread, so
  // the process has other threads, which a fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)client->send("PUT", "/ok"), "internal error: entered unreachable code: unsupported verb");
}

TEST(Tokenize, RecordsOnTheWire) {
  // Flags that are left unset do not appear in the JSON at all; they are written only when true,
  // as the next case shows.
  EXPECT_EQ(TokenizeRequest{"Hello"}.to_json(), "{\"content\":\"Hello\"}");
  EXPECT_EQ((TokenizeRequest{"a\"b", true, true}.to_json()),
            "{\"content\":\"a\\\"b\",\"add_special\":true,\"with_pieces\":true}");

  // The unknown field "other" is skipped, so extra fields in a reply do not break reading.
  auto ids = TokenizeResponse::from_json("{\"tokens\":[9906],\"other\":1}");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(std::get<std::uint32_t>(ids->tokens.at(0)), 9906u);

  // A piece is either a string or a list of byte values, and both forms may occur in one reply.
  // The bytes 72 and 101 stay numbers and are not turned into "He".
  auto pieces = TokenizeResponse::from_json(R"({"tokens":[{"id":9906,"piece":"Hello"},{"id":1,"piece":[72,101]}]})");
  ASSERT_TRUE(pieces.has_value());
  auto& first = std::get<TokenIdWithPiece>(pieces->tokens.at(0));
  EXPECT_EQ(first.id, 9906u);
  EXPECT_EQ(std::get<std::string>(first.piece), "Hello");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<TokenIdWithPiece>(pieces->tokens.at(1)).piece),
            (std::vector<std::uint8_t>{72, 101}));

  struct Bad {
    const char* reply;
    const char* error;
  };
  // The first four rows fit neither a plain id nor an id with a piece, so they share one message.
  // 256 is one more than a byte holds, and 4294967296 is one more than a 32-bit id holds.
  const Bad bad[] = {
      {R"({"tokens":["x"]})", "data did not match any variant of untagged enum TokenOutput"},
      {R"({"tokens":[-1]})", "data did not match any variant of untagged enum TokenOutput"},
      {R"({"tokens":[{"id":1,"piece":[256]}]})", "data did not match any variant of untagged enum TokenOutput"},
      {R"({"tokens":[4294967296]})", "data did not match any variant of untagged enum TokenOutput"},
      {R"({"other":[]})", "missing field `tokens`"},
      {R"({"tokens":[],"tokens":[1]})", "duplicate field `tokens`"},
  };
  for (const auto& b : bad) {
    auto read = TokenizeResponse::from_json(b.reply);
    ASSERT_FALSE(read.has_value()) << b.reply;
    EXPECT_EQ(read.error(), b.error);
  }

  TestServer server;
  // The valid reply is given only for the exact expected body, so the good case also proves what
  // post() put on the wire. Other bodies get a token that cannot be read, which must surface as a
  // serialization error even though the HTTP status is fine.
  server.on("POST", "/tokenize", [](const ServerRequest& r) {
    return Reply::text(r.body == "{\"content\":\"Hello\"}" ? R"({"tokens":[9906]})" : R"({"tokens":["x"]})");
  });
  auto client = HttpClient::create("llama-server", std::nullopt, server.port());
  auto good = post<TokenizeResponse>(*client, "/tokenize", TokenizeRequest{"Hello"});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->tokens.size(), 1u);
  auto broken = post<TokenizeResponse>(*client, "/tokenize", TokenizeRequest{"other"});
  EXPECT_EQ(broken.error().kind, ClientError::Kind::serialization);
}

TEST(LlamaServerStart, WaitsThroughLoadingThenServes) {
  LogCapture log({"olv_model_server"});
  TestServer health;
  // Atomic because the handler counts while this thread is blocked inside start().
  std::atomic<int> probes = 0;
  // Probes 1 to 3 are told to wait and probe 4 succeeds, which gives the three pauses and three
  // log lines expected below.
  health.on("GET", "/health",
            [&](const ServerRequest&) { return ++probes <= 3 ? Reply::text("loading", 503) : Reply::text("{}"); });
  health.on("POST", "/tokenize", [](const ServerRequest&) { return Reply::text(R"({"tokens":[1,2]})"); });

  auto started = std::chrono::steady_clock::now();
  auto server = LlamaServer::start(config_for("/bin/sleep", {"30"}, health.port()));
  ASSERT_TRUE(server.has_value()) << server.error().to_string();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);  // three full pauses: sleep writes nothing
  EXPECT_EQ(log.count("llama-server still loading: HTTP 503: HTTP 503"), 3u);
  EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(health.port()));
  EXPECT_EQ(server->tokenize(TokenizeRequest{"Hello"})->tokens.size(), 2u);

  // Taken before stop(), so that the check afterwards has the id of the process that was running.
  std::uint32_t pid = server->process_id();
  ASSERT_TRUE(server->stop().has_value());
  EXPECT_TRUE(process_gone(pid));
  auto after = server->tokenize(TokenizeRequest{"Hello"});
  EXPECT_TRUE(after.has_value());  // the stand-in health server still answers; the process is gone
  ASSERT_TRUE(server->stop().has_value());
}

// With a 5 s pause after the first failed probe, finishing in under 1 s is possible only if the
// line printed at about 0.2 s cuts the pause short. The second probe then succeeds. The final exec
// keeps the process alive, so the start does not end as an early exit.
TEST(LlamaServerStart, OutputWakesThePauseEarly) {
  TestServer health;
  std::atomic<int> probes = 0;
  health.on("GET", "/health",
            [&](const ServerRequest&) { return ++probes <= 1 ? Reply::text("loading", 503) : Reply::text("{}"); });
  auto config = config_for("/bin/sh", {"-c", "sleep 0.2; echo model loaded; exec sleep 30"}, health.port());
  config.health_interval = 5s;
  auto started = std::chrono::steady_clock::now();
  auto server = LlamaServer::start(std::move(config));
  ASSERT_TRUE(server.has_value()) << server.error().to_string();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(LlamaServerStart, AServerThatNeverGetsReadyIsStoppedAtTheLimit) {
  TestServer health;
  health.on("GET", "/health", [](const ServerRequest&) { return Reply::text("loading", 503); });
  auto config = config_for("/bin/sleep", {"30"}, health.port());
  config.health_limit = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto server = LlamaServer::start(std::move(config));
  ASSERT_FALSE(server.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The limit is printed in whole seconds, so 300 ms reads as 0 s.
  EXPECT_EQ(server.error().to_string(),
            "server launch failed: llama-server did not become ready within 0 s. Last health error: HTTP 503: HTTP 503");
}

TEST(LlamaServerStart, ACancelledStartStopsTheServerAtOnce) {
  TestServer health;
  std::atomic<int> probes = 0;
  health.on("GET", "/health", [&](const ServerRequest&) {
    ++probes;
    return Reply::text("loading", 503);
  });
  // A failed start returns no server to ask for its id, so the script writes its own. The exec
  // keeps that id, which makes the number in the file that of the sleeping process. The test's own
  // id in the file name keeps parallel runs apart.
  const auto pid_file = std::filesystem::temp_directory_path() / ("olv-cancelled-start-" + std::to_string(::getpid()));
  // Silent while it "loads", so nothing but the cancel ends the long pause.
  auto config = config_for("/bin/sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 600"}, health.port());
  config.health_interval = 5s;
  olv::runtime::CancellationSource cancel;
  config.cancel = cancel.token();
  // Waiting for the first probe makes the cancel arrive once the server is launched and being
  // polled, rather than before there is a process to stop.
  std::thread canceller([&] {
    while (probes.load() == 0) std::this_thread::sleep_for(10ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto server = LlamaServer::start(std::move(config));
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the whole program.
  canceller.join();
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().to_string(), "server launch failed: " + std::string(kStartCancelled));
  // Well before the next probe was due, let alone the health limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  std::ifstream pid_in(pid_file);
  std::uint32_t pid = 0;
  ASSERT_TRUE(pid_in >> pid);
  EXPECT_TRUE(process_gone(pid));
  std::filesystem::remove(pid_file);
}

TEST(LlamaServerStart, Failures) {
  // No one listens here, so probes can only fail to connect. The wording of that failure is left
  // open by checking just the start and the end of the message.
  auto port = *olv::test::free_loopback_port();
  {
    auto early = LlamaServer::start(config_for("/bin/sh", {"-c", "exit 3"}, port));
    ASSERT_FALSE(early.has_value());
    std::string text = early.error().to_string();
    EXPECT_TRUE(text.starts_with("server launch failed: llama-server exited before /health became ready. Command: "
                                 "/bin/sh -c exit 3. Last health error: "))
        << text;
    EXPECT_TRUE(text.ends_with(". No llama-server output was captured before exit.")) << text;
  }
  {
    // Answered loading once, then died with output.
    TestServer health;
    health.on("GET", "/health", [](const ServerRequest&) { return Reply::text("loading", 503); });
    // The sleep gives a probe time to receive its 503 before the process dies. The message then
    // has to carry that last answer together with the lines from both stdout and stderr.
    auto died = LlamaServer::start(
        config_for("/bin/sh", {"-c", "echo loading model; sleep 0.3; echo 'out of memory' >&2; exit 1"}, health.port()));
    ASSERT_FALSE(died.has_value());
    EXPECT_THAT(died.error().to_string(),
                HasSubstr("Last health error: HTTP 503: HTTP 503. Recent llama-server output:\nloading model\nout of memory"));
  }
  {
    // Any other answer ends the start, and the process is stopped.
    LogCapture log({"olv_model_server::server::process::guard"});
    TestServer health;
    // Unlike 503, which means still loading, a 500 is not retried, and its error is returned
    // without the launch failure prefix.
    health.on("GET", "/health", [](const ServerRequest&) { return Reply::text("nope", 500); });
    auto refused = LlamaServer::start(config_for("/bin/sleep", {"30"}, health.port()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "remote error 500: HTTP 500");
    EXPECT_EQ(log.count("Server process exited gracefully with status: signal: 15 (SIGTERM)"), 1u);
  }
  {
    // No port or arguments are needed, because the start already fails on the path of the program.
    LlamaServerConfig config;
    config.toolchain = *ServerToolChain::builder().repo_tag("t").custom_bin_path("/nonexistent/llama-server").build();
    auto missing = LlamaServer::start(std::move(config));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "fetch symlink metadata failed failed for '/nonexistent/llama-server'");
  }
}

}  // namespace

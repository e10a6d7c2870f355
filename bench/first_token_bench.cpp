// Time to the first token of an answer from a cold start, with the tiny test
// model on the real llama-server behind our launcher (as the set-up installs
// it). Ours: set_model_command (autoload) and then stream_chat_command, from
// the first call to the first "onMessageToken" event. The peer, in the same
// run with rounds in turns: the same installed server started by hand with
// the same launch line, /health polled every 5 ms, then the same request
// sent to it, from the start of the process to the first SSE text event.
// Prints both medians and their ratio (target <= 1.3).
//
//   first_token_bench [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "olv-model-server/src/gguf.h"
#include "olv-model-server/src/launch.h"
#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "tools/testing/free_port.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kPrompt = "Write something long.";
constexpr int kTokens = 16;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "first_token_bench: %s\n", message.c_str());
  std::exit(1);
}

// One call through the core, which must succeed.
void call(olv::app::HeadlessCore& core, const std::string& name, olv::json::Value args) {
  auto out = core.call(name, std::move(args));
  if (!out.ok) die(name + " failed: " + olv::json::dump(out.value));
}

// The body our backend sends for a thread without messages or system prompt
// on a model selected without settings: the window is the model's own.
std::string raw_body(std::uint32_t window) {
  olv::json::Ordered body = {
      {"model", "test"},
      {"messages", {{{"role", "user"}, {"content", kPrompt}}}},
      {"reasoning_format", "none"},
      {"skip_special_tokens", false},
      {"enable_thinking", false},
      {"chat_template_kwargs", {{"enable_thinking", false}}},
      {"temperature", 0},
      {"max_tokens", kTokens},
      {"seed", 1},
      {"enabledBuiltinTools", olv::json::Ordered::object()},
      {"tokenWindow", window},
      {"stream", true},
      {"stream_options", {{"include_usage", true}}},
  };
  return olv::json::dump(body);
}

// From the start of the process to the first text event of the answer.
double raw_first_token(const fs::path& server, const fs::path& model, std::uint32_t window, const fs::path& log) {
  auto port = olv::test::free_loopback_port();
  if (!port) die(port.error());
  auto line = olv::model_server::build_launch_line({model, std::nullopt}, *port, 0,
                                                    olv::model_server::extract_n_ctx_train_from_gguf(model));
  olv::test::ProcessOptions options;
  options.argv = {server.string()};
  options.argv.insert(options.argv.end(), line.args.begin(), line.args.end());
  for (const auto& [name, value] : line.env) options.env[name] = value;
  options.output_file = log;

  const std::string base = "http://127.0.0.1:" + std::to_string(*port);
  const auto start = Clock::now();
  auto process = olv::test::Process::start(options);
  if (!process) die(process.error());
  olv::http::Client client;
  while (true) {
    if (process->poll()) die("llama-server ended before it was ready; see " + log.string());
    auto health = client.send(olv::http::Request::get(base + "/health").with_timeout(2s));
    if (health && health->status == 200) break;
    std::this_thread::sleep_for(5ms);
  }

  std::optional<Clock::time_point> first;
  olv::http::SseParser parser;
  olv::http::StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view bytes) {
    for (auto& e : parser.feed(bytes)) {
      if (!first && e.data.find("\"content\":\"") != std::string::npos) first = Clock::now();
    }
    return true;
  };
  auto head = client.stream(
      olv::http::Request::post(base + "/v1/chat/completions", raw_body(window), "application/json"), handlers);
  if (!head || !head->ok() || !first) die("the peer's answer streamed nothing");
  process->stop();
  return ms(*first - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto home = olv::test::LauncherHome::create("first-token-bench");
  if (!home) die(home.error());
  if (!*home) {
    std::printf("first_token_bench: skipped (the set-up's llama-server is missing)\n");
    return 0;
  }
  const fs::path model = (*home)->model;
  const fs::path server = fs::path(std::getenv("LLAMA_CPP_INSTALL_DIR")) /
                          "llama_cpp_olv-tramel-changes-b9352-0349675_CPU" / "bin" / "llama-server";
  const auto train = olv::model_server::extract_n_ctx_train_from_gguf(model);
  if (!train) die("the tiny model declares no training context");
  const fs::path data = (*home)->dir.path() / "data";
  fs::create_directories(data);

  auto core = olv::app::HeadlessCore::start(data);
  if (!core) die(core.error());
  // The time of the first token event of each answer.
  std::mutex mutex;
  std::optional<Clock::time_point> first;
  (*core)->host().listen([&](const olv::state::Event& event) {
    if (!event.name.starts_with("onMessageToken") || event.payload.value("role", "") != "assistant") return;
    std::lock_guard lock(mutex);
    if (!first) first = Clock::now();
  });

  const olv::json::Value select = {{"modelId", "tiny"},
                                   {"modelRef", {{"localFile", {{"path", model.string()}}}}},
                                   {"autoload", true}};
  const olv::json::Value chat = {
      {"modelId", "tiny"},
      {"thread",
       {{"id", "bench"}, {"messages", olv::json::Value::array()}, {"settings", {{"creativity", 10}, {"systemPrompt", ""}}}}},
      {"prompt", kPrompt},
      {"extraOptions", {{"temperature", 0}, {"max_tokens", kTokens}, {"seed", 1}}},
      {"streamEventChannel", "bench"}};
  auto ours_first_token = [&] {
    auto port = olv::test::free_loopback_port();
    if (!port) die(port.error());
    ::setenv("OLV_RIG_PORT", std::to_string(*port).c_str(), 1);
    {
      std::lock_guard lock(mutex);
      first.reset();
    }
    const auto start = Clock::now();
    call(**core, "set_model_command", select);
    call(**core, "stream_chat_command", chat);
    std::optional<Clock::time_point> seen;
    {
      std::lock_guard lock(mutex);
      seen = first;
    }
    if (!seen) die("our answer streamed nothing");
    call(**core, "unload_model_command", {{"modelId", "tiny"}});
    return ms(*seen - start);
  };

  // A first round of each warms the page cache and the allocator.
  (void)raw_first_token(server, model, static_cast<std::uint32_t>(*train), data / "peer.log");
  (void)ours_first_token();
  std::vector<double> raw, ours;
  for (int round = 0; round < rounds; ++round) {
    raw.push_back(raw_first_token(server, model, static_cast<std::uint32_t>(*train), data / "peer.log"));
    ours.push_back(ours_first_token());
    std::printf("round %d: ours %.0f ms, llama-server alone %.0f ms\n", round + 1, ours.back(), raw.back());
  }
  ::unsetenv("OLV_RIG_PORT");
  const double ratio = median(ours) / median(raw);
  std::printf("first token from a cold start, tiny model, %d rounds (medians): set_model_command + "
              "stream_chat_command %.0f ms, llama-server alone %.0f ms -> ratio %.2f (target <= 1.3)\n",
              rounds, median(ours), median(raw), ratio);
  return 0;
}

// The answer path end to end: a long streamed answer goes from the server
// through our client, the agent loop, both text parsers and the JSON writer
// to the answer channel. Prints, per item, the median and 90th percentile of
// the time between two items reaching the consumer, next to the same figure
// for reading the bare event stream with an HTTP client alone; the difference
// is our overhead per item.
//
// Then, against the real llama-server with the tiny test model (skipped when
// the set-up's llama-server is missing): the time of one streamed answer read
// raw from the server and through the backend, and their ratio.
//
//   model_engine_stream_bench [ITEMS] [REAL_TOKENS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/models/rig/rig.h"
#include "tools/fake_openai/fake_openai.h"
#include "tools/testing/deps_env.h"
#include "tools/testing/fixtures.h"
#include "tools/testing/free_port.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace me = olv::model_engine;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<double> gaps(const std::vector<Clock::time_point>& at) {
  std::vector<double> out;
  for (std::size_t i = 1; i < at.size(); ++i) out.push_back(micros(at[i] - at[i - 1]));
  return out;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "model_engine_stream_bench: %s\n", message.c_str());
  std::exit(1);
}

// Reads a chat stream with the HTTP client and the event parser only.
std::vector<Clock::time_point> raw_stream(const std::string& url, const nlohmann::json& body, std::size_t* events) {
  std::vector<Clock::time_point> at;
  olv::http::SseParser parser;
  olv::http::StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view bytes) {
    for (auto& e : parser.feed(bytes)) {
      (void)e;
      at.push_back(Clock::now());
    }
    return true;
  };
  auto head = olv::http::Client().stream(olv::http::Request::post(url, body.dump(), "application/json"), handlers);
  if (!head || !head->ok()) die("raw stream failed");
  if (events) *events = at.size();
  return at;
}

// Reads one answer through the backend; every item's arrival time.
std::vector<Clock::time_point> backend_stream(me::Rig& rig, const std::optional<olv::json::Value>& options,
                                              std::size_t* items) {
  olv::db::chat::StoredThread thread;
  thread.settings.system_prompt.clear();
  std::vector<Clock::time_point> at;
  auto rx = rig.stream_chat(thread, "Write something long.", options);
  if (!rx) die("stream_chat failed: " + rx.error().message);
  while (auto item = rx->recv()) {
    if (!*item) die("answer failed: " + item->error());
    at.push_back(Clock::now());
  }
  if (items) *items = at.size();
  return at;
}

void fake_server_figures(std::size_t count) {
  olv::test::FakeOpenAiServer server;
  olv::test::FakeReply reply;
  // Plain words with an occasional "<" so the parsers' slow path is exercised too.
  for (std::size_t i = 0; i < count; ++i) reply.content(i % 50 == 0 ? " a<b" : " word" + std::to_string(i));
  server.script({reply});

  std::size_t events = 0;
  std::vector<double> raw_gaps;
  for (int round = 0; round < 3; ++round) {
    auto at = raw_stream(server.base_url() + "/v1/chat/completions", {{"stream", true}, {"messages", nlohmann::json::array()}}, &events);
    auto g = gaps(at);
    raw_gaps.insert(raw_gaps.end(), g.begin(), g.end());
  }

  me::RigServices services;
  services.builtin_tools = std::make_shared<me::BuiltinTools>();
  auto rig = me::Rig::remote(server.base_url() + "/v1", "bench", "key", services);
  if (!rig->load(std::nullopt)) die("load failed");
  std::size_t items = 0;
  std::vector<double> our_gaps;
  auto started = Clock::now();
  for (int round = 0; round < 3; ++round) {
    auto at = backend_stream(*rig, std::nullopt, &items);
    auto g = gaps(at);
    our_gaps.insert(our_gaps.end(), g.begin(), g.end());
  }
  double total = micros(Clock::now() - started) / 3;

  const double raw_median = percentile(raw_gaps, 0.5);
  const double our_median = percentile(our_gaps, 0.5);
  std::printf("fake server, %zu chunks per answer (%zu items reached the channel, %zu raw events):\n", count, items,
              events);
  std::printf("  raw event stream:      median %.2f us, p90 %.2f us between events\n", raw_median,
              percentile(raw_gaps, 0.9));
  std::printf("  through the backend:   median %.2f us, p90 %.2f us between items (%.2f us per item overall)\n",
              our_median, percentile(our_gaps, 0.9), total / static_cast<double>(items));
  std::printf("  our overhead per item: %.2f us at the median (target < 50 us)\n", our_median - raw_median);
}

void real_server_figures(std::size_t tokens) {
  if (!std::getenv("OLV_DEPS_ENV")) ::setenv("OLV_DEPS_ENV", OLV_BINARY_DIR "/deps.env", 1);
  auto deps = olv::test::read_deps_env();
  if (!deps || !fs::exists(deps->llama_server_bin)) {
    std::printf("real llama-server: skipped (the set-up's llama-server is missing)\n");
    return;
  }
  auto home = olv::test::TempDir::create(fs::temp_directory_path(), "engine-stream-bench");
  if (!home) die(home.error());
  ::setenv("LLAMA_CPP_INSTALL_DIR", (home->path() / "install").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
  ::setenv("LLAMA_ARG_THREADS", "2", 1);
  auto installed = olv::test::run_command(
      {.argv = {"bash", OLV_SOURCE_DIR "/tools/llama-launcher/install.sh", OLV_BINARY_DIR "/bin/llama-launcher"},
       .env = {{"LLAMA_SERVER_BIN", deps->llama_server_bin.string()}}});
  if (!installed || installed->exit_code != 0) die("install.sh failed");
  auto model = olv::test::make_tiny_gguf(home->path() / "tiny.gguf");
  if (!model) die(model.error());

  // The backend's server listens where OLV_RIG_PORT says; the raw reader
  // talks to the same server.
  auto port = olv::test::free_loopback_port();
  if (!port) die(port.error());
  ::setenv("OLV_RIG_PORT", std::to_string(*port).c_str(), 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/v1/chat/completions";

  auto rig = me::Rig::local(model->string(), std::nullopt);
  const olv::json::Value options = {{"tokenWindow", 4096}, {"temperature", 0}, {"max_tokens", tokens},
                                    {"ignore_eos", true}, {"seed", 1}};
  if (auto loaded = rig->load(options); !loaded) die("load failed: " + loaded.error().message);

  // The fields the backend sends, so that both readers get the same answer.
  nlohmann::json body = {{"model", "test"},
                         {"messages", {{{"role", "user"}, {"content", "Write something long."}}}},
                         {"stream", true},
                         {"stream_options", {{"include_usage", true}}},
                         {"temperature", 0},
                         {"max_tokens", tokens},
                         {"ignore_eos", true},
                         {"seed", 1},
                         {"tokenWindow", 4096},
                         {"reasoning_format", "none"},
                         {"skip_special_tokens", false},
                         {"enable_thinking", false},
                         {"chat_template_kwargs", {{"enable_thinking", false}}}};
  (void)raw_stream(url, body, nullptr);  // warm-up

  std::vector<double> raw_ms, our_ms;
  std::size_t events = 0, items = 0;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    raw_stream(url, body, &events);
    raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    backend_stream(*rig, options, &items);
    our_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  rig->unload();
  const double raw = percentile(raw_ms, 0.5), ours = percentile(our_ms, 0.5);
  std::printf("real llama-server, tiny model, %zu tokens per answer (%zu raw events, %zu items):\n", tokens, events,
              items);
  std::printf("  raw stream %.1f ms, through the backend %.1f ms (medians of 3): ratio %.3f\n", raw, ours,
              ours / raw);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::size_t tokens = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  fake_server_figures(items);
  real_server_figures(tokens);
  return 0;
}

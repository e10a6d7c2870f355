// The answer path end to end: a long streamed answer goes from the server
// through our client, the agent loop, both text parsers and the JSON writer
// to the answer channel.
//
// 1. Against the scripted server, per item: the median and 90th percentile
//    of the time between two items reaching the consumer, next to the same
//    figure for reading the bare event stream with the HTTP client alone; the
//    difference is our overhead per item (target: under 50 us at the median).
// 2. Copies of each chunk: with chunks of 4 KiB, the buffers of at least a
//    chunk's size that the process allocates per chunk, through the backend
//    and for reading and decoding the same stream alone (HTTP client, event
//    parser, JSON parser). The difference is what our path adds: the item's
//    JSON text is one copy; the target is no more than one.
// 3. Against the real llama-server with the tiny test model (skipped when the
//    set-up's llama-server is missing): the time of one streamed answer read
//    raw from the server and through the backend, and their ratio.
//
//   model_engine_stream_bench [ITEMS] [REAL_TOKENS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/json/node.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/models/rig/rig.h"
#include "tools/fake_openai/fake_openai.h"
#include "tools/testing/free_port.h"
#include "tools/testing/llama_server.h"

// Counts the heap buffers of at least `big_threshold` bytes while counting is
// on. Every thread of the process counts (the scripted server's too); the
// figures are differences between two runs in which the server does the same.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> big_threshold{SIZE_MAX};
std::atomic<std::uint64_t> big_buffers{0};
std::atomic<std::uint64_t> big_bytes{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed) && size >= big_threshold.load(std::memory_order_relaxed)) {
    big_buffers.fetch_add(1, std::memory_order_relaxed);
    big_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace me = olv::model_engine;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// Reads a chat stream with the HTTP client and the event parser only; with
// `decode`, each event is also parsed as JSON and its text taken out, the
// least any reader of the answer must do.
std::vector<Clock::time_point> raw_stream(const std::string& url, const nlohmann::json& body, bool decode = false) {
  std::vector<Clock::time_point> at;
  olv::http::SseParser parser;
  olv::http::StreamHandlers handlers;
  std::size_t decoded_bytes = 0;
  handlers.on_chunk = [&](std::string_view bytes) {
    for (auto& e : parser.feed(bytes)) {
      if (decode && e.data != "[DONE]") {
        olv::json::Value chunk = olv::json::Value::parse(e.data, nullptr, false);
        auto& choices = chunk["choices"];
        if (choices.is_array() && !choices.empty()) {
          auto& content = choices[0]["delta"]["content"];
          if (content.is_string()) {
            std::string text = std::move(content.get_ref<std::string&>());
            decoded_bytes += text.size();
          }
        }
      }
      at.push_back(Clock::now());
    }
    return true;
  };
  auto head = olv::http::Client().stream(olv::http::Request::post(url, body.dump(), "application/json"), handlers);
  if (!head || !head->ok()) die("raw stream failed");
  if (decode && decoded_bytes == 0) die("raw stream carried no text");
  return at;
}

// Reads one answer through the backend; every item's arrival time.
std::vector<Clock::time_point> backend_stream(me::Rig& rig, const std::optional<olv::json::Value>& options) {
  olv::db::chat::StoredThread thread;
  thread.settings.system_prompt.clear();
  std::vector<Clock::time_point> at;
  auto rx = rig.stream_chat(thread, "Write something long.", options, {});
  if (!rx) die("stream_chat failed: " + rx.error().message);
  while (auto item = rx->recv()) {
    if (!*item) die("answer failed: " + item->error());
    at.push_back(Clock::now());
  }
  return at;
}

std::shared_ptr<me::Rig> remote_rig(const olv::test::FakeOpenAiServer& server) {
  me::RigServices services;
  services.builtin_tools = std::make_shared<me::BuiltinTools>();
  auto rig = me::Rig::remote(server.base_url() + "/v1", "bench", "key", services);
  if (!rig->load(std::nullopt)) die("load failed");
  return rig;
}

const nlohmann::json kRawBody = {{"stream", true}, {"messages", nlohmann::json::array()}};

void overhead_figures(std::size_t count) {
  olv::test::FakeOpenAiServer server;
  olv::test::FakeReply reply;
  // Plain words with an occasional "<" so the parsers' slow path is exercised too.
  for (std::size_t i = 0; i < count; ++i) reply.content(i % 50 == 0 ? " a<b" : " word" + std::to_string(i));
  server.script({reply});
  const std::string url = server.base_url() + "/v1/chat/completions";
  auto rig = remote_rig(server);

  constexpr int kRounds = 5;
  std::vector<double> raw_gaps, our_gaps;
  std::size_t items = 0;
  double total_us = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto raw = gaps(raw_stream(url, kRawBody));
    raw_gaps.insert(raw_gaps.end(), raw.begin(), raw.end());
    auto started = Clock::now();
    auto at = backend_stream(*rig, std::nullopt);
    total_us += micros(Clock::now() - started);
    items = at.size();
    auto ours = gaps(at);
    our_gaps.insert(our_gaps.end(), ours.begin(), ours.end());
  }
  if (items != count) die("expected one item per chunk, got " + std::to_string(items));

  const double raw_median = percentile(raw_gaps, 0.5);
  const double our_median = percentile(our_gaps, 0.5);
  std::printf("scripted server, %zu chunks per answer, %d rounds:\n", count, kRounds);
  std::printf("  raw event stream:      median %.2f us, p90 %.2f us between events\n", raw_median,
              percentile(raw_gaps, 0.9));
  std::printf("  through the backend:   median %.2f us, p90 %.2f us between items (%.2f us per item overall)\n",
              our_median, percentile(our_gaps, 0.9), total_us / kRounds / static_cast<double>(items));
  std::printf("  our overhead per item: %.2f us at the median (target < 50 us)\n", our_median - raw_median);
}

struct BigCount {
  std::uint64_t buffers = 0;
  std::uint64_t bytes = 0;
};

template <class F>
BigCount count_big(std::size_t threshold, F&& run) {
  big_buffers = 0;
  big_bytes = 0;
  big_threshold = threshold;
  counting = true;
  run();
  counting = false;
  return {big_buffers.load(), big_bytes.load()};
}

void copy_figures() {
  constexpr std::size_t kChunks = 1000;
  constexpr std::size_t kChunkSize = 4096;
  olv::test::FakeOpenAiServer server;
  olv::test::FakeReply reply;
  for (std::size_t i = 0; i < kChunks; ++i) {
    std::string text(kChunkSize, 'x');
    for (std::size_t j = 7; j < text.size(); j += 8) text[j] = ' ';
    // Every tenth chunk holds a "<" that begins no marker.
    if (i % 10 == 0) text[kChunkSize / 2] = '<';
    reply.content(std::move(text));
  }
  server.script({reply});
  const std::string url = server.base_url() + "/v1/chat/completions";
  auto rig = remote_rig(server);
  // Warm both paths (connection set-up, first allocations of the pools).
  raw_stream(url, kRawBody, true);
  backend_stream(*rig, std::nullopt);

  BigCount raw = count_big(kChunkSize, [&] { raw_stream(url, kRawBody, true); });
  BigCount ours = count_big(kChunkSize, [&] { backend_stream(*rig, std::nullopt); });
  const double n = kChunks;
  std::printf("copies of each chunk (%zu chunks of %zu bytes; buffers of at least a chunk's size):\n", kChunks,
              kChunkSize);
  std::printf("  reading and decoding the stream alone: %.2f buffers, %.2f chunk sizes of bytes per chunk\n",
              static_cast<double>(raw.buffers) / n, static_cast<double>(raw.bytes) / n / kChunkSize);
  std::printf("  through the backend:                   %.2f buffers, %.2f chunk sizes of bytes per chunk\n",
              static_cast<double>(ours.buffers) / n, static_cast<double>(ours.bytes) / n / kChunkSize);
  std::printf("  copies our path adds per chunk:        %.2f, %.2f chunk sizes of bytes (target <= 1 copy: the item's "
              "JSON text, in a buffer the writer grows by doubling)\n",
              (static_cast<double>(ours.buffers) - static_cast<double>(raw.buffers)) / n,
              (static_cast<double>(ours.bytes) - static_cast<double>(raw.bytes)) / n / kChunkSize);
}

void real_server_figures(std::size_t tokens) {
  auto home = olv::test::LauncherHome::create("engine-stream-bench");
  if (!home) die(home.error());
  if (!*home) {
    std::printf("real llama-server: skipped (the set-up's llama-server is missing)\n");
    return;
  }
  const fs::path model = (*home)->model;

  // The backend's server listens where OLV_RIG_PORT says; the raw reader
  // talks to the same server.
  auto port = olv::test::free_loopback_port();
  if (!port) die(port.error());
  ::setenv("OLV_RIG_PORT", std::to_string(*port).c_str(), 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/v1/chat/completions";

  auto rig = me::Rig::local(model.string(), std::nullopt);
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
  (void)raw_stream(url, body);  // warm-up
  (void)backend_stream(*rig, options);

  // Alternating which reader goes first, so that neither always meets a
  // server that has just finished the other's answer.
  constexpr int kRounds = 15;
  std::vector<double> raw_ms, our_ms;
  std::size_t events = 0, items = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto raw = [&] {
      auto t0 = Clock::now();
      events = raw_stream(url, body).size();
      raw_ms.push_back(millis(Clock::now() - t0));
    };
    auto ours = [&] {
      auto t0 = Clock::now();
      items = backend_stream(*rig, options).size();
      our_ms.push_back(millis(Clock::now() - t0));
    };
    if (round % 2 == 0) {
      raw();
      ours();
    } else {
      ours();
      raw();
    }
  }
  rig->unload();
  // The two answers of a round ran back to back under the same machine load,
  // so the median of the rounds' ratios is steadier than the ratio of medians.
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) ratios.push_back(our_ms[round] / raw_ms[round]);
  std::printf("real llama-server, tiny model, %zu tokens per answer (%zu raw events, %zu items), %d rounds:\n", tokens,
              events, items, kRounds);
  std::printf("  raw stream: median %.1f ms (min %.1f); through the backend: median %.1f ms (min %.1f)\n",
              percentile(raw_ms, 0.5), percentile(raw_ms, 0), percentile(our_ms, 0.5), percentile(our_ms, 0));
  std::printf("  ratio backend / raw: median of rounds %.3f (range %.3f to %.3f)\n", percentile(ratios, 0.5),
              percentile(ratios, 0), percentile(ratios, 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::size_t tokens = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  overhead_figures(items);
  copy_figures();
  real_server_figures(tokens);
  return 0;
}

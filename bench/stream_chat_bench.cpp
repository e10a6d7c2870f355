// One chat answer through stream_chat_command with the tiny test model on
// the real llama-server, the model loaded beforehand. Prints, next to the
// same figures for the server's own event stream read with the HTTP client
// alone (same request, same run, rounds interleaved):
//   - the time from the call to the first "onMessageToken" event against
//     the time from the request to the first SSE event: the difference is
//     our share of the time to the first item;
//   - the gap between items and the whole answer's time per item: the
//     difference is our overhead per item.
//
//   stream_chat_bench [ROUNDS] [TOKENS]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/json/write.h"
#include "src/app/app_state.h"
#include "src/app/bindings.h"
#include "src/command_bindings/dispatcher.h"
#include "src/commands/stream_chat_command.h"
#include "src/db/chat/thread_settings.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/models/rig/current_datetime.h"
#include "src/model_engine/models/rig/rig.h"
#include "tools/testing/free_port.h"
#include "tools/testing/llama_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "stream_chat_bench: %s\n", message.c_str());
  std::exit(1);
}

// Arrival times of the token events.
class TimingHost final : public olv::state::Host {
 public:
  void emit(std::string_view event, olv::json::Ordered payload) override { emit_to("", event, std::move(payload)); }
  void emit_to(std::string_view, std::string_view event, olv::json::Ordered) override {
    if (!event.starts_with("onMessageToken")) return;
    std::lock_guard lock(mutex_);
    at_.push_back(Clock::now());
  }
  std::expected<fs::path, std::string> app_data_dir() const override { return fs::temp_directory_path(); }
  void exit(int) override {}
  void restart() override {}

  std::vector<Clock::time_point> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(at_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> at_;
};

struct Run {
  Clock::time_point start;
  std::vector<Clock::time_point> items;
  Clock::time_point end;
};

Run raw_stream(const std::string& url, const nlohmann::json& body) {
  Run run;
  olv::http::SseParser parser;
  olv::http::StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view bytes) {
    for (auto& e : parser.feed(bytes)) {
      // Only events that carry text count as items; the final usage chunk
      // and "[DONE]" do not.
      if (e.data.find("\"content\":\"") != std::string::npos) run.items.push_back(Clock::now());
    }
    return true;
  };
  run.start = Clock::now();
  auto head = olv::http::Client().stream(olv::http::Request::post(url, body.dump(), "application/json"), handlers);
  run.end = Clock::now();
  if (!head || !head->ok()) die("raw stream failed");
  return run;
}

Run command_stream(const olv::command_bindings::Dispatcher& dispatcher, TimingHost& host,
                   const olv::json::Value& args) {
  Run run;
  std::promise<bool> answered;
  auto future = answered.get_future();
  run.start = Clock::now();
  dispatcher.dispatch({"stream_chat_command", args, std::nullopt, "main"}, [&](olv::command_bindings::Answer a) {
    answered.set_value(a.has_value());
  });
  if (!future.get()) die("stream_chat_command failed");
  run.end = Clock::now();
  run.items = host.take();
  if (!run.items.empty()) run.items.pop_back();  // the final {"role":"done"}
  return run;
}

std::vector<double> gaps(const Run& run) {
  std::vector<double> out;
  for (std::size_t i = 1; i < run.items.size(); ++i) out.push_back(ms(run.items[i] - run.items[i - 1]) * 1000);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int tokens = argc > 2 ? std::atoi(argv[2]) : 64;

  auto home = olv::test::LauncherHome::create("stream-chat-bench");
  if (!home) die(home.error());
  if (!*home) {
    std::printf("stream_chat_bench: skipped (the set-up's llama-server is missing)\n");
    return 0;
  }
  const fs::path model = (*home)->model;
  auto port = olv::test::free_loopback_port();
  if (!port) die(port.error());
  ::setenv("OLV_RIG_PORT", std::to_string(*port).c_str(), 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/v1/chat/completions";

  olv::state::AppState state = olv::app::make_app_state();
  auto host = std::make_shared<TimingHost>();
  olv::command_bindings::Dispatcher dispatcher(olv::command_bindings::builder().value(), state, host);
  const olv::json::Value settings = {{"tokenWindow", 4096}, {"temperature", 0}, {"max_tokens", tokens},
                                     {"ignore_eos", true},  {"seed", 1}};
  state.model_engine->register_llm("tiny", olv::model_engine::Rig::local(model.string(), std::nullopt), settings);
  if (auto loaded = state.model_engine->load_llm("tiny", settings); !loaded) die("load failed: " + loaded.error().message);

  // The request the backend sends for a thread without messages, so that
  // the raw reader asks the server for the same answer.
  auto raw_body = [&](std::optional<std::string> system) {
    nlohmann::json messages = nlohmann::json::array();
    if (system) messages.push_back({{"role", "system"}, {"content", *system}});
    messages.push_back({{"role", "user"}, {"content", "Write something long."}});
    return nlohmann::json{{"model", "test"},
                          {"messages", messages},
                          {"stream", true},
                          {"stream_options", {{"include_usage", true}}},
                          {"temperature", 0},
                          {"max_tokens", tokens},
                          {"ignore_eos", true},
                          {"seed", 1},
                          {"tokenWindow", 4096},
                          {"enabledBuiltinTools", nlohmann::json::object()},
                          {"reasoning_format", "none"},
                          {"skip_special_tokens", false},
                          {"enable_thinking", false},
                          {"chat_template_kwargs", {{"enable_thinking", false}}}};
  };
  auto measure = [&](const char* title, const olv::json::Value& thread, const nlohmann::json& body) {
    const olv::json::Value args = {{"modelId", "tiny"},
                                   {"thread", thread},
                                   {"prompt", "Write something long."},
                                   {"streamEventChannel", "bench"}};
    (void)raw_stream(url, body);  // warm-up: the prompt is cached from here on
    (void)command_stream(dispatcher, *host, args);
    std::vector<double> raw_first, our_first, raw_gap, our_gap, raw_total, our_total;
    std::size_t raw_items = 0, our_items = 0;
    for (int round = 0; round < rounds; ++round) {
      Run raw = raw_stream(url, body);
      Run ours = command_stream(dispatcher, *host, args);
      if (raw.items.empty() || ours.items.empty()) die("an answer streamed nothing");
      raw_first.push_back(ms(raw.items.front() - raw.start));
      our_first.push_back(ms(ours.items.front() - ours.start));
      auto g = gaps(raw);
      raw_gap.insert(raw_gap.end(), g.begin(), g.end());
      g = gaps(ours);
      our_gap.insert(our_gap.end(), g.begin(), g.end());
      raw_items = raw.items.size();
      our_items = ours.items.size();
      raw_total.push_back(ms(raw.end - raw.start) / static_cast<double>(raw.items.size()));
      our_total.push_back(ms(ours.end - ours.start) / static_cast<double>(ours.items.size()));
    }
    std::printf("stream_chat_command, tiny model on the real llama-server, %s, %d tokens asked, %d rounds (medians):\n",
                title, tokens, rounds);
    std::printf("  first item:  command %.2f ms, server's own SSE %.2f ms -> our share %.2f ms (target < 20 ms)\n",
                median(our_first), median(raw_first), median(our_first) - median(raw_first));
    std::printf("  item gap:    command %.1f us, server's own SSE %.1f us -> overhead %.1f us per item\n",
                median(our_gap), median(raw_gap), median(our_gap) - median(raw_gap));
    std::printf("  whole answer per item: command %.3f ms (%zu items), server %.3f ms (%zu items) -> %.3f ms per item\n",
                median(our_total), our_items, median(raw_total), raw_items, median(our_total) - median(raw_total));
  };

  measure("no system prompt",
          {{"id", "bench"}, {"messages", olv::json::Value::array()}, {"settings", {{"creativity", 10}, {"systemPrompt", ""}}}},
          raw_body(std::nullopt));
  // The built-in prompt: rendered by the command (template over the date,
  // language and documents), sent by the backend after its date line.
  auto rendered = olv::commands::parse_jinja_template(
      olv::db::chat::builtin_system_prompt, *olv::commands::format_chat_date(std::time(nullptr)), "English", {},
      "Thursday, 01 January 1970 00:00", nullptr);
  if (!rendered) die(rendered.error());
  measure("built-in system prompt",
          {{"id", "bench"}, {"messages", olv::json::Value::array()}, {"timestampCreated", 0}},
          raw_body(olv::model_engine::with_current_datetime(*rendered)));
  (void)state.model_engine->unload_llm("tiny");

  return 0;
}

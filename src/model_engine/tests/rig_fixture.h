/*
 * Lets tests drive a real Rig without starting a model process: the launch service is replaced by
 * one that records each request and returns a handle pointing at the scripted HTTP server. The
 * handles and the LocalRig given to the test share the stop count, the exit flag and the exit
 * callback, so a test can watch or kill a server that the Rig owns. A remote Rig talks to the same
 * scripted server with no launch at all. A test builds the Rig, loads it, passes a built thread to
 * stream_chat and drains the channel with collect(), which turns the items into plain strings. The
 * scripted server must keep running for as long as the Rig sends requests.
 */
#pragma once

// A Rig whose "local server" is the scripted OpenAI-compatible server, and
// helpers to read an answer channel and build threads.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/crypto/base64.h"
#include "platform/image/codec.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/models/rig/rig.h"
#include "src/model_engine/tests/test_tools.h"
#include "tools/fake_openai/fake_openai.h"

namespace olv::model_engine::testing {

// Stands in for a started llama.cpp server: chat goes to the fake server.
class StandInServer : public LocalServerHandle {
 public:
  // The counters come in as shared pointers because the test reads them after the handle is gone.
  // Left out, the exit flag and the callback slot are private to this handle.
  StandInServer(std::string base_url, std::shared_ptr<std::atomic<int>> stops,
                std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false),
                std::shared_ptr<std::function<void()>> on_exit = std::make_shared<std::function<void()>>())
      : base_url_(std::move(base_url)), stops_(std::move(stops)), exited_(std::move(exited)), on_exit_(std::move(on_exit)) {}
  // An explicit stop() followed by destruction counts as one stop, since stop() counts only its
  // first call.
  ~StandInServer() override { stop(); }

  std::string base_url() const override { return base_url_; }
  std::optional<std::uint32_t> inferred_context_window() const override { return 2048; }
  // True after a stop as well as after a death that the test has staged through the shared flag.
  bool has_exited() const override { return stopped_ || *exited_; }
  // Writes into the shared slot, where LocalRig::kill_server finds the callback; a later
  // registration replaces the earlier one.
  void on_exit(std::function<void()> ended) override { *on_exit_ = std::move(ended); }
  // One token per byte, so tests can predict the count: "hello" gives 5.
  std::expected<std::uint32_t, std::string> count_tokens(std::string_view text) const override {
    return static_cast<std::uint32_t>(text.size());
  }
  void stop() override {
    if (!stopped_) ++*stops_;
    stopped_ = true;
  }

 private:
  std::string base_url_;
  std::shared_ptr<std::atomic<int>> stops_;
  std::shared_ptr<std::atomic<bool>> exited_;
  std::shared_ptr<std::function<void()>> on_exit_;
  bool stopped_ = false;
};

// The shared pointers are what the launch service also holds, so copying or moving this struct
// does not cut the test off from the running server.
struct LocalRig {
  std::shared_ptr<Rig> rig;
  std::shared_ptr<std::vector<model_server::LocalServerRequest>> launches =
      std::make_shared<std::vector<model_server::LocalServerRequest>>();
  // Adds up over all servers started for this Rig, not just the latest.
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
  // Set: the server started last has died.
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
  // What the server started last calls when it ends by itself.
  std::shared_ptr<std::function<void()>> on_exit = std::make_shared<std::function<void()>>();

  // The server started last dies, as a kill would end it.
  void kill_server() const {
    *exited = true;
    // The slot is emptied before the call. A second kill then finds nothing to run, and a callback
    // that launches a new server, which clears the slot, does not destroy itself while running.
    if (auto ended = std::exchange(*on_exit, nullptr)) ended();
  }
};

// Built-in tool makers that give test tools named like the seven built-ins.
inline std::shared_ptr<BuiltinTools> echo_builtin_tools() {
  auto tools = std::make_shared<BuiltinTools>();
  for (auto name : kBuiltinToolNames) {
    // The name is captured by value, as the maker runs after the loop variable is gone.
    tools->set(name, [name](const ToolRequestContext&) { return ScriptedTool::echo(std::string(name)); });
  }
  return tools;
}

// The model path need not exist, because the replaced launch service never opens it.
inline LocalRig local_rig(const test::FakeOpenAiServer& server, std::optional<std::string> mmproj = std::nullopt,
                          std::optional<http::Request::Silence> reply_silence = std::nullopt) {
  LocalRig out;
  RigServices services;
  services.reply_silence = reply_silence;
  // Captures copies of the shared pointers rather than the local struct, which is returned and
  // would leave a dangling reference.
  services.launch_local_server = [url = server.base_url(), launches = out.launches, stops = out.stops,
                                  exited = out.exited, on_exit = out.on_exit](const model_server::LocalServerRequest& request)
      -> std::expected<std::unique_ptr<LocalServerHandle>, std::string> {
    // Recorded first, then the flag and the callback slot are reset, so a server started after a
    // kill begins alive and without the old callback.
    launches->push_back(request);
    *exited = false;
    *on_exit = nullptr;
    return std::make_unique<StandInServer>(url, stops, exited, on_exit);
  };
  services.builtin_tools = echo_builtin_tools();
  out.rig = Rig::local("/models/tiny.gguf", std::move(mmproj), std::move(services));
  return out;
}

inline std::shared_ptr<Rig> remote_rig(const test::FakeOpenAiServer& server, std::string model = "remote-model",
                                       std::optional<http::Request::Silence> reply_silence = std::nullopt) {
  RigServices services;
  services.builtin_tools = echo_builtin_tools();
  services.reply_silence = reply_silence;
  // The base gets "/v1" here, while a local Rig is given the bare address.
  return Rig::remote(server.base_url() + "/v1", std::move(model), "secret", std::move(services));
}

// Every item until the channel closes: "ok:<json>" or "err:<text>"; "timeout"
// when nothing comes for 10 s.
inline std::vector<std::string> collect(AnswerReceiver& rx, std::size_t limit = 10000) {
  std::vector<std::string> out;
  while (out.size() < limit) {
    auto item = rx.recv_for(std::chrono::seconds(10));
    if (!item) {
      // A closed channel ends the list without a mark. A wait that ran out adds "timeout", so a
      // stuck answer fails a comparison instead of hanging the test.
      if (item.error() == runtime::WaitError::timed_out) out.push_back("timeout");
      break;
    }
    // Two layers: the outer result says whether an item arrived, the inner one whether that item
    // is JSON or an error.
    out.push_back(*item ? "ok:" + **item : "err:" + item->error());
  }
  return out;
}

inline db::chat::Message message(std::string role, std::vector<db::chat::MessageContent> content) {
  db::chat::Message m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

inline db::chat::MessageContent text(std::string t) { return db::chat::Text{std::move(t)}; }

inline db::chat::StoredThread thread(std::vector<db::chat::Message> messages, std::string system_prompt = "") {
  db::chat::StoredThread t;
  t.messages = std::move(messages);
  t.settings.system_prompt = std::move(system_prompt);
  return t;
}

// A grey RGB PNG of the given size, in base64.
inline std::string png_base64(std::uint32_t width, std::uint32_t height) {
  // Three bytes per pixel, so 2 by 2 gives 12. Widening the width first makes the whole product
  // std::size_t, so it does not wrap at 32 bits.
  olv::image::Pixels p{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 128)};
  return crypto::base64_encode(*olv::image::encode_png(p));
}

inline db::chat::MessageContent image(std::string base64, std::string media_type = "image/png") {
  return db::chat::Image{std::move(base64), std::move(media_type), std::string("cat.png")};
}

}  // namespace olv::model_engine::testing

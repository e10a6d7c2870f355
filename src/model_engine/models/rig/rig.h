#pragma once

// The one backend kind: a model served either by a llama.cpp server that the
// backend launches on 127.0.0.1 (local mode: a GGUF file and an optional
// projector), or by an OpenAI-compatible endpoint reached with a bearer key
// (remote mode). Both speak through our OpenAI-compatible client. Each piece
// of runtime state has its own lock, held only for a read or a swap (and for
// the blocking token count and server stop).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/rw_lock.h"
#include "src/db/chat/rig_thread_ext/rig_message.h"
#include "src/model_engine/llm/agent.h"
#include "src/model_engine/llm/openai_client.h"
#include "src/model_engine/models/rig/builtin_tools.h"
#include "src/model_engine/models/rig/local_server.h"
#include "src/model_engine/models/rig/rig_options.h"
#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

// Fixed when the backend is made. A remote URL selects remote mode.
struct RigModel {
  std::optional<std::string> path;    // local: the GGUF file
  std::optional<std::string> mmproj;  // local: the projector file
  std::optional<std::string> remote_url;
  std::optional<std::string> model;  // remote: the model's name there
  std::optional<std::string> api_key;
};

struct RigServices {
  LocalServerLauncher launch_local_server;      // empty: the real server
  std::shared_ptr<BuiltinTools> builtin_tools;  // null: none
  // How long a reply may keep quiet; unset, llm::kRemoteSilence or
  // llm::kLocalSilence (tests shorten them).
  std::optional<http::Request::Silence> reply_silence;
};

// The running answer's stop. Fires when dropped as well: an answer whose
// handle is replaced or thrown away stops like one that was told to.
// `finished` closes once the answer's task has ended, its request with it.
class StopHandle {
 public:
  StopHandle(runtime::CancellationSource source, runtime::oneshot::Receiver<std::monostate> finished)
      : source_(std::move(source)), finished_(std::move(finished)) {}
  StopHandle(StopHandle&& other) noexcept
      : source_(std::exchange(other.source_, std::nullopt)), finished_(std::move(other.finished_)) {}
  StopHandle& operator=(StopHandle&& other) noexcept {
    if (this != &other) {
      fire();
      source_ = std::exchange(other.source_, std::nullopt);
      finished_ = std::move(other.finished_);
    }
    return *this;
  }
  ~StopHandle() { fire(); }

  void fire() {
    if (source_) std::exchange(source_, std::nullopt)->cancel();
  }
  // Fires, then waits for the answer's task to end.
  void stop_and_wait() {
    fire();
    (void)finished_.recv();
  }

 private:
  std::optional<runtime::CancellationSource> source_;
  runtime::oneshot::Receiver<std::monostate> finished_;
};

class Rig final : public OlvLlm, public std::enable_shared_from_this<Rig> {
 public:
  explicit Rig(RigModel model, RigServices services = {});

  static std::shared_ptr<Rig> local(std::string path, std::optional<std::string> mmproj, RigServices services = {});
  static std::shared_ptr<Rig> remote(std::string base_url, std::string model, std::string api_key,
                                     RigServices services = {});

  bool is_loaded() const override;
  Result<std::uint32_t> get_token_length(std::string_view text) override;
  Result<std::uint32_t> get_max_token_length(const std::optional<json::Value>& settings) override;
  Result<void> load(const std::optional<json::Value>& settings) override;
  void unload() override;
  std::vector<LlmAttribute> get_attributes() override;
  std::optional<std::uint32_t> get_inferred_token_length() override;
  AnswerStops begin_answer() override;
  Result<AnswerReceiver> stream_chat(const db::chat::StoredThread& thread, std::string_view prompt,
                                     const std::optional<json::Value>& options,
                                     const runtime::CancellationToken& stop) override;
  Result<std::vector<std::string>> ocr_images(std::string_view prompt, std::vector<OcrImageInput> images,
                                              const std::optional<json::Value>& options) override;
  void stop_chat() override;
  Result<std::uint32_t> get_request_overhead(const db::chat::StoredThread& thread, std::string_view prompt,
                                             const std::optional<json::Value>& options) override;
  void retire() override;
  // Heard only by a Rig held by a shared handle (as local() and remote()
  // make it): the server's end is watched through a weak one.
  void set_lost_listener(std::function<void()> lost) override;

  // A fresh agent for one request: the stored client, the switched-on
  // built-in tools when tools may be used, and the llama.cpp parameters that
  // switch thinking on or off.
  Result<llm::Agent> build_agent(const RigOptions& options, bool with_toolcalling,
                                 const ToolRequestContext& context = {}) const;

  bool is_remote() const { return model_.remote_url.has_value(); }

 private:
  // The built-in tools a request offers: the switched-on ones in table
  // order when tools may be used (the settings, the model and disableTools
  // allow them), else none.
  std::vector<std::shared_ptr<llm::Tool>> offered_tools(const RigOptions& options, bool with_toolcalling,
                                                        const ToolRequestContext& context) const;

  // What one load made, installed at once unless an unload overtook it.
  struct Loaded {
    std::unique_ptr<LocalServerHandle> server;  // none when remote
    std::shared_ptr<const llm::OpenAiClient> client;
    bool tool_calling = false;
    bool vision = false;
    std::optional<std::uint32_t> window;    // local: the window it was started with
    std::optional<std::uint32_t> inferred;  // local: the window the server reported
  };

  // A load from its call to its end, for the unloads that wait for the
  // loads they overtook.
  class LoadInFlight {
   public:
    explicit LoadInFlight(Rig& rig) : rig_(rig) {
      // Counted and entered at once, so an unload either waits for this
      // load or came before it.
      std::lock_guard lock(rig_.loads_mutex_);
      counted_ = rig_.unloads_.load();
      rig_.loads_in_flight_.insert(counted_);
    }
    ~LoadInFlight() {
      {
        std::lock_guard lock(rig_.loads_mutex_);
        rig_.loads_in_flight_.erase(rig_.loads_in_flight_.find(counted_));
      }
      rig_.loads_done_.notify_all();
    }
    LoadInFlight(const LoadInFlight&) = delete;
    LoadInFlight& operator=(const LoadInFlight&) = delete;
    // The count of unloads when the load was asked for.
    std::uint64_t counted() const { return counted_; }

   private:
    Rig& rig_;
    std::uint64_t counted_ = 0;
  };

  // Both with load_mutex_ held; `unloads_seen` is the count when the load
  // was asked for.
  Result<void> load_locked(const RigOptions& options, std::uint64_t unloads_seen);
  Result<void> install(std::uint64_t unloads_seen, Loaded loaded);
  // Reloads a local model whose window is not the one the answer asks for.
  Result<void> reload_for_window(const RigOptions& options, const runtime::CancellationToken& answer);
  // Drops the server and the client, unless `unload` (the count of the
  // unload that releases) is later than the load that made them; the running
  // answer's handle fires.
  void release(std::optional<std::uint64_t> unload);
  // Watches the server installed as `serial` for an end of its own, and
  // drops it then (if it is still the one installed) and tells the listener.
  void watch_server(std::uint64_t serial);
  void server_ended(std::uint64_t serial);
  // Ends the running answer and those being prepared (those begun since the
  // last unload, when `unloading`); returns once the running one's request
  // is gone.
  void end_answers(bool unloading);

  const RigModel model_;
  const RigServices services_;
  runtime::RwLock<std::unique_ptr<LocalServerHandle>> server_;
  runtime::RwLock<std::shared_ptr<const llm::OpenAiClient>> client_;
  runtime::RwLock<std::optional<StopHandle>> stop_sender_;
  // Every answer begun since the last stop watches `stops`, and every one
  // begun since the last unload `unloads`, of which `stops` is a child.
  struct AnswerSources {
    runtime::CancellationSource unloads;
    runtime::CancellationSource stops = unloads.token().child();
  };
  runtime::RwLock<AnswerSources> answers_;
  // One load at a time: a reload waits for a load still running.
  std::mutex load_mutex_;
  // Counts unloads; a load asked for before one discards what it started.
  std::atomic<std::uint64_t> unloads_{0};
  // Every load that read the count watches this source; the next unload
  // cancels it, so a server still starting for such a load stops at once.
  runtime::RwLock<runtime::CancellationSource> loads_;
  // The count the installed server's load was asked at (under server_).
  std::uint64_t installed_at_ = 0;
  // Tells the installed server from earlier ones (under server_).
  std::uint64_t server_serial_ = 0;
  // Set once by retire(), before its unload counts.
  std::atomic<bool> retired_{false};
  runtime::RwLock<std::function<void()>> lost_;
  // The counts of the loads asked for and not yet ended, for the unloads
  // that wait for the loads they overtook.
  std::mutex loads_mutex_;
  std::condition_variable loads_done_;
  std::multiset<std::uint64_t> loads_in_flight_;
  runtime::RwLock<bool> tool_calling_supported_{false};
  runtime::RwLock<bool> vision_supported_{false};
  runtime::RwLock<std::optional<std::uint32_t>> current_context_window_;
  runtime::RwLock<std::optional<std::uint32_t>> inferred_context_window_;
};

inline constexpr std::string_view kVisionThreadMismatch =
    "vision_thread_mismatch: This conversation contains image messages. Switch to a vision model or continue in a "
    "copy of this conversation without images.";
inline constexpr std::string_view kContextOverflow =
    "context_overflow: The conversation has too many images or is too long. The model can only process the 2 most "
    "recent images. Try starting a new chat for better results.";

// The answer-channel failure for an error of the model's stream:
// kContextOverflow when the server says the conversation does not fit the
// model's window, else "stream error: ..." with the server's own words.
std::string stream_error_failure(std::string_view error);

// The last message as the prompt, and the rest.
std::expected<std::pair<db::rig::Message, std::vector<db::rig::Message>>, std::string>
split_multimodal_prompt_from_history(std::vector<db::rig::Message> history);

// The request parameters the agent gets: allowThinking true gives
// reasoning_format "auto"; false switches thinking off at the top level and
// in chat_template_kwargs.
json::Value thinking_parameters(bool allow_thinking);

// The request's options reach the agent: a numeric "temperature" becomes
// its temperature, and every key of an options object joins its extra
// request parameters (replacing one of the same name).
void apply_request_options(llm::Agent& agent, const json::Value& options);

}  // namespace olv::model_engine

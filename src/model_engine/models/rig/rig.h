#pragma once

// The one backend kind: a model served either by a llama.cpp server that the
// backend launches on 127.0.0.1 (local mode: a GGUF file and an optional
// projector), or by an OpenAI-compatible endpoint reached with a bearer key
// (remote mode). Both speak through our OpenAI-compatible client. Each piece
// of runtime state has its own lock, held only for a read or a swap (and for
// the blocking token count and server stop).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/cancellation.h"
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
};

// Fires when dropped as well: an answer whose handle is replaced or thrown
// away stops like one that was told to.
class StopHandle {
 public:
  explicit StopHandle(runtime::CancellationSource source) : source_(std::move(source)) {}
  StopHandle(StopHandle&& other) noexcept : source_(std::exchange(other.source_, std::nullopt)) {}
  StopHandle& operator=(StopHandle&& other) noexcept {
    if (this != &other) {
      fire();
      source_ = std::exchange(other.source_, std::nullopt);
    }
    return *this;
  }
  ~StopHandle() { fire(); }

  void fire() {
    if (source_) std::exchange(source_, std::nullopt)->cancel();
  }

 private:
  std::optional<runtime::CancellationSource> source_;
};

class Rig final : public OlvLlm {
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
  Result<AnswerReceiver> stream_chat(const db::chat::StoredThread& thread, std::string_view prompt,
                                     const std::optional<json::Value>& options) override;
  Result<std::vector<std::string>> ocr_images(std::string_view prompt, std::vector<OcrImageInput> images,
                                              const std::optional<json::Value>& options) override;
  void stop_chat() override;

  // A fresh agent for one request: the stored client, the switched-on
  // built-in tools when tools may be used, and the llama.cpp parameters that
  // switch thinking on or off.
  Result<llm::Agent> build_agent(const RigOptions& options, bool with_toolcalling,
                                 const ToolRequestContext& context = {}) const;

  bool is_remote() const { return model_.remote_url.has_value(); }

 private:
  Result<void> load_local(const RigOptions& options);
  void load_remote();
  void finish_load(bool tool_calling, bool vision, std::optional<std::uint32_t> window);

  const RigModel model_;
  const RigServices services_;
  runtime::RwLock<std::unique_ptr<LocalServerHandle>> server_;
  runtime::RwLock<std::shared_ptr<const llm::OpenAiClient>> client_;
  runtime::RwLock<std::optional<StopHandle>> stop_sender_;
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

// The answer-channel failure for an error of the model's stream: overflow
// of the context (slot, context, KV cache, 400, bad request) or
// "stream error: ...".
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

#pragma once

// The one interface behind which every language model sits. A backend is
// shared by handle: the registry, a running command and a running answer may
// hold it at once. Operations block their caller (run them on a pool task);
// only is_loaded answers at once from the backend's own state.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "platform/json/node.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/channel.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/error.h"

namespace olv::model_engine {

// Capability flags reported by an LLM implementation.
enum class LlmAttribute { switchable_thinking, forced_thinking, no_thinking, tool_calling, vision };
constexpr json::Words<5> json_words(const LlmAttribute*) {
  return {"LlmAttribute", {"switchableThinking", "forcedThinking", "noThinking", "toolCalling", "vision"}};
}
json::Status read_json(json::Node n, LlmAttribute& out);
json::Ordered write_json(const LlmAttribute& attribute);

// One page image for page reading.
struct OcrImageInput {
  std::optional<std::uint64_t> page_number;  // only named in error texts
  std::string base64_data;                   // standard base64, padded
  std::string media_type;                    // e.g. "image/png"
};

// One piece of a streamed answer: the compact JSON text of one content item,
// or a failure text. The channel closing is the end of the answer.
using AnswerItem = std::expected<std::string, std::string>;
using AnswerReceiver = runtime::mpsc::Receiver<AnswerItem>;

// The failure of a load that an unload overtook.
inline constexpr std::string_view kUnloadedWhileLoading = "The model was unloaded while it was loading";
// The failure of a load of a backend that the registry has let go.
inline constexpr std::string_view kReplacedBackend = "The model was registered again; this backend no longer loads";

// The stops of an answer that begins now. `stop` fires on the next
// stop_chat or unload (a registration that replaces the model unloads it);
// `unloaded` on the unload alone, so that an answer it ended before any of
// its items can tell its caller why instead of ending empty.
struct AnswerStops {
  runtime::CancellationToken stop;
  runtime::CancellationToken unloaded;
};

class OlvLlm {
 public:
  virtual ~OlvLlm() = default;

  // Ready to serve requests; answered from the backend's own state.
  virtual bool is_loaded() const = 0;
  virtual Result<std::uint32_t> get_token_length(std::string_view text) = 0;
  // The context window the settings ask for.
  virtual Result<std::uint32_t> get_max_token_length(const std::optional<json::Value>& settings) = 0;
  // May be called on a loaded backend: it then replaces what it had.
  virtual Result<void> load(const std::optional<json::Value>& settings) = 0;
  // Also on a backend that is not loaded, or one that is loading: a load it
  // overtakes fails, and once it returns nothing of the model is left.
  virtual void unload() = 0;
  virtual std::vector<LlmAttribute> get_attributes() = 0;
  // The context window the running model actually has, when known.
  virtual std::optional<std::uint32_t> get_inferred_token_length() = 0;
  // The stops of an answer that begins now, while it is still being
  // prepared. Hand `stop` to stream_chat.
  virtual AnswerStops begin_answer() = 0;
  // `stop` comes from begin_answer; a default token begins the answer here.
  // An answer stopped before its stream exists gets a channel that is
  // already closed.
  virtual Result<AnswerReceiver> stream_chat(const db::chat::StoredThread& thread, std::string_view prompt,
                                             const std::optional<json::Value>& options,
                                             const runtime::CancellationToken& stop) = 0;
  // The tokens a stream_chat of `thread` and `prompt` with `options` sends
  // beside the thread's messages: its system prompt as sent, the definitions
  // of the tools it offers and the prompt. By default the system prompt's
  // and the prompt's.
  virtual Result<std::uint32_t> get_request_overhead(const db::chat::StoredThread& thread, std::string_view prompt,
                                                     const std::optional<json::Value>& options);
  // One answer text per image, in input order.
  virtual Result<std::vector<std::string>> ocr_images(std::string_view prompt, std::vector<OcrImageInput> images,
                                                      const std::optional<json::Value>& options) = 0;
  // Ends the running answer and every answer begun before it that is still
  // being prepared; returns once the running answer's request is gone. With
  // nothing running, does nothing.
  virtual void stop_chat() = 0;
  // Unloads for good: the registry has put another backend in this one's
  // place, and every load asked for from now on fails with kReplacedBackend.
  virtual void retire() { unload(); }
  // `lost` is called, from a thread of its own, whenever what a load made
  // ends by itself (a local server that died): is_loaded() is false by then.
  // Never for an unload. The registry sets it when it registers the backend.
  virtual void set_lost_listener(std::function<void()> lost) { (void)lost; }
};

}  // namespace olv::model_engine

#pragma once

// Our client of OpenAI-compatible chat-completion endpoints (the local
// llama.cpp server and remote services alike): request bodies with tools and
// extra parameters, streamed replies read as server-sent events, and plain
// replies. Failures read "CompletionError: ...".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/http/request.h"
#include "platform/json/node.h"
#include "platform/runtime/cancellation.h"
#include "src/model_engine/llm/message.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::llm {

struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;

  Usage& operator+=(const Usage& o) {
    input_tokens += o.input_tokens;
    output_tokens += o.output_tokens;
    total_tokens += o.total_tokens;
    return *this;
  }
  friend bool operator==(const Usage&, const Usage&) = default;
};

struct CompletionRequest {
  std::string model;
  std::optional<std::string> preamble;  // the system message
  std::vector<Message> messages;        // the conversation, the prompt last
  std::vector<ToolDefinition> tools;
  std::optional<double> temperature;
  // Extra top-level fields of the body; they replace fields of the same name.
  std::optional<json::Value> additional_params;
};

// What a streamed reply delivers as it arrives: visible text, reasoning the
// server sends apart from it, and tool calls once complete (when the next
// call or text begins, or at the end of the reply).
struct TextDelta {
  std::string text;
};
struct ReasoningDelta {
  std::string text;
};
using ReplyEvent = std::variant<TextDelta, ReasoningDelta, ToolCall>;
// Returns false to stop reading.
using ReplySink = std::function<bool(ReplyEvent)>;

struct StreamFailure {
  bool stopped = false;  // the sink or the token ended the transfer
  std::string message;   // "CompletionError: ..." otherwise
  // The reply's tool calls passed a limit below; `message` says which.
  bool tool_calls = false;
};

// What one streamed reply may hold: an event (one server-sent event), the
// arguments of one tool call, the tool calls of one reply. A server past them
// fails the reply instead of growing memory. Of an error answer's body only
// the start is read (http::kMaxPeerErrorText).
inline constexpr std::size_t kMaxStreamEvent = std::size_t{16} << 20;
inline constexpr std::size_t kMaxToolArguments = std::size_t{1} << 20;
inline constexpr std::size_t kMaxToolCallsPerReply = 128;
// The whole answer of a plain (not streamed) request.
inline constexpr std::size_t kMaxReplyBody = std::size_t{16} << 20;

// How long a reply may keep quiet before it is given up, as the failure
// "CompletionError: ResponseError: the endpoint went silent: ...". Once its
// body has begun, any endpoint gets 120 s between two pieces of it; before,
// a remote one gets 10 minutes to answer at all, while the local server may
// take as long as its prompt needs (its end is seen through its process).
inline constexpr std::chrono::milliseconds kReplyIdleLimit = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kRemoteFirstByteLimit = std::chrono::minutes(10);
inline constexpr http::Request::Silence kRemoteSilence{.first_byte = kRemoteFirstByteLimit, .idle = kReplyIdleLimit};
inline constexpr http::Request::Silence kLocalSilence{.first_byte = http::Request::Silence::kNoLimit,
                                                     .idle = kReplyIdleLimit};

class OpenAiClient {
 public:
  // `base_url` is where "/chat/completions" lives; an empty key sends no
  // Authorization header.
  OpenAiClient(std::string base_url, std::string api_key, http::Request::Silence silence = kRemoteSilence);

  const std::string& base_url() const { return base_url_; }

  // Streams one reply into the sink; its token usage comes back at the end.
  std::expected<Usage, StreamFailure> stream(const CompletionRequest& request, const ReplySink& sink,
                                             const runtime::CancellationToken& token = {}) const;

  // One reply, whole: its text.
  std::expected<std::string, std::string> complete(const CompletionRequest& request,
                                                   const runtime::CancellationToken& token = {}) const;

  // The JSON body sent for the request.
  static json::Ordered request_body(const CompletionRequest& request, bool stream);

 private:
  std::string endpoint() const;

  std::string base_url_;
  std::string api_key_;
  http::Request::Silence silence_;
};

// The "tools" of a request body: each definition as a function.
json::Ordered tool_definitions_json(const std::vector<ToolDefinition>& tools);

// The arguments of a tool call as the model wrote them: the JSON they read
// as, or the text itself as a JSON string when they are not JSON.
json::Value read_arguments(std::string_view text);

}  // namespace olv::model_engine::llm

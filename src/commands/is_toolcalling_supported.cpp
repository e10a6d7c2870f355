#include <algorithm>

#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/chat/thread_data.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/request_settings.h"
#include "src/model_engine/toolcalling_support.h"

namespace olv::commands {
namespace {

constexpr std::uint64_t kLargestTooSmallWindow = 32767;  // tool calls need at least 32k tokens

// Only a whole non-negative number counts as a window; anything else given
// there (a fraction, a text, a negative number) is too small.
bool window_is_large_enough(const json::Value& window) {
  if (window.is_number_unsigned()) return window.get<std::uint64_t>() > kLargestTooSmallWindow;
  if (window.is_number_integer()) return window.get<std::int64_t>() > static_cast<std::int64_t>(kLargestTooSmallWindow);
  return false;
}

}  // namespace

// The window comes from the settings a chat request on this thread would use;
// when none of them names one, the backend's own guess decides.
Answer is_toolcalling_supported(CommandContext& ctx, const Args& args) {
  using model_engine::ToolcallingSupportStatus;
  const std::string model_id = args.get<std::string>("modelId");
  const db::chat::StoredThread thread = db::chat::to_record_id_form(args.get<db::chat::InterfaceThread>("thread"));

  auto llm = ctx.state.model_engine->get_llm(model_id);
  if (!llm) return std::unexpected(thread_store::error_object("cant_get_llm", llm.error().message));
  const auto attributes = (*llm)->get_attributes();
  if (std::find(attributes.begin(), attributes.end(), model_engine::LlmAttribute::tool_calling) == attributes.end()) {
    return write_json(ToolcallingSupportStatus::unsupported_llm);
  }

  auto registered = ctx.state.model_engine->get_llm_settings(model_id);
  if (!registered) return std::unexpected(thread_store::error_object("cant_get_llm_settings", registered.error().message));
  json::Value settings = model_engine::merge_json_values(*registered, thread.model_settings);
  if (auto extra = args.get<std::optional<json::Value>>("extraOptions")) {
    settings = model_engine::merge_json_values(settings, *extra);
  }

  bool large_enough = false;
  if (settings.is_object() && settings.contains("tokenWindow")) {
    large_enough = window_is_large_enough(settings.at("tokenWindow"));
  } else {
    auto inferred = (*llm)->get_inferred_token_length();
    large_enough = inferred && *inferred > kLargestTooSmallWindow;
  }
  return write_json(large_enough ? ToolcallingSupportStatus::supported
                                  : ToolcallingSupportStatus::unsupported_too_small_token_window);
}

}  // namespace olv::commands

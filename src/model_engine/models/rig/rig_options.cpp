#include "src/model_engine/models/rig/rig_options.h"

#include "olv-model-server/src/server/types/number.h"
#include "platform/log/log.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kOptionsLog = "model_engine::rig::options";

// A "tokenWindow" given as text is turned into its number, or removed.
void repair_token_window(json::Value& settings, std::string_view context) {
  if (!settings.is_object()) return;
  auto it = settings.find("tokenWindow");
  if (it == settings.end() || !it->is_string()) return;
  const std::string received = it->get<std::string>();
  std::string_view trimmed = trim_unicode(received);
  if (trimmed.empty()) {
    log::warn(kOptionsLog, "Invalid empty string tokenWindow received in {}. Removing field and falling back to defaults.",
              context);
    settings.erase(it);
    return;
  }
  auto number = model_server::parse_unsigned<std::uint32_t>(trimmed);
  if (!number) {
    log::warn(kOptionsLog, "Invalid string tokenWindow {} received in {}. Removing field and falling back to defaults.",
              debug_quote(received), context);
    settings.erase(it);
    return;
  }
  *it = *number;
}

}  // namespace

json::Status read_json(json::Node n, ReasoningHistoryMode& out) {
  return json::Variants("ReasoningHistoryMode")
      .unit("addAllReasoning", out, ReasoningHistoryMode::add_all_reasoning)
      .unit("skipAllReasoning", out, ReasoningHistoryMode::skip_all_reasoning)
      .unit("addLastReasoning", out, ReasoningHistoryMode::add_last_reasoning)
      .read_external(n);
}

json::Status read_json(json::Node n, RigOptions& out) {
  return json::Struct("RigOptions")
      .field("reasoningHistoryMode", out.reasoning_history_mode)
      .field("allowThinking", out.allow_thinking)
      .field("tokenWindow", out.token_window)
      .field("disableTools", out.disable_tools)
      .field("enabledBuiltinTools", out.enabled_builtin_tools)
      .defaults()
      .read(n);
}

json::Ordered write_json(ReasoningHistoryMode mode) {
  switch (mode) {
    case ReasoningHistoryMode::add_all_reasoning: return "addAllReasoning";
    case ReasoningHistoryMode::skip_all_reasoning: return "skipAllReasoning";
    case ReasoningHistoryMode::add_last_reasoning: return "addLastReasoning";
  }
  return nullptr;
}

json::Ordered write_json(const RigOptions& options) {
  return json::ObjectWriter()
      .field("reasoningHistoryMode", write_json(options.reasoning_history_mode))
      .field("allowThinking", options.allow_thinking)
      .field("tokenWindow", options.token_window)
      .field("disableTools", options.disable_tools)
      .field("enabledBuiltinTools", options.enabled_builtin_tools)
      .done();
}

RigOptions RigOptions::from_json(const std::optional<json::Value>& settings, std::string_view context) {
  if (!settings) return {};
  json::Value value = *settings;
  repair_token_window(value, context);
  auto read = json::read<RigOptions>(value);
  if (!read) {
    log::warn(kOptionsLog, "Failed to parse RigOptions in {}: {}. Payload: {}. Falling back to defaults.", context,
              read.error().message(), json::dump(value));
    return {};
  }
  return std::move(*read);
}

}  // namespace olv::model_engine

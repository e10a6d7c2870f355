#pragma once

// The few request settings the backend understands, read tolerantly from the
// merged model, thread and request settings: a bad value is logged and
// replaced by defaults, never reported.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "platform/json/node.h"

namespace olv::model_engine {

// Carried with the options; earlier reasoning is never sent to the model.
enum class ReasoningHistoryMode { add_all_reasoning, skip_all_reasoning, add_last_reasoning };
constexpr json::Words<3> json_words(const ReasoningHistoryMode*) {
  return {"ReasoningHistoryMode", {"addAllReasoning", "skipAllReasoning", "addLastReasoning"}};
}

struct RigOptions {
  ReasoningHistoryMode reasoning_history_mode = ReasoningHistoryMode::add_all_reasoning;
  bool allow_thinking = false;
  std::uint32_t token_window = 0;
  bool disable_tools = false;
  // Built-in tool id to switch; a missing id counts as on.
  std::map<std::string, bool> enabled_builtin_tools;

  static constexpr json::Form kJsonForm{.name = "RigOptions", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("reasoning_history_mode", r.reasoning_history_mode);
    f("allow_thinking", r.allow_thinking);
    f("token_window", r.token_window);
    f("disable_tools", r.disable_tools);
    f("enabled_builtin_tools", r.enabled_builtin_tools);
  }

  friend bool operator==(const RigOptions&, const RigOptions&) = default;

  // Never fails: a malformed value gives the defaults, after a warning that
  // names `context` (the caller, e.g. "Rig::load").
  static RigOptions from_json(const std::optional<json::Value>& settings, std::string_view context);
};

json::Status read_json(json::Node n, ReasoningHistoryMode& out);
json::Status read_json(json::Node n, RigOptions& out);
json::Ordered write_json(const ReasoningHistoryMode& mode);
json::Ordered write_json(const RigOptions& options);

}  // namespace olv::model_engine

#pragma once

// The few request settings the backend understands, read tolerantly from the
// merged model, thread and request settings: a bad value is logged and
// replaced by defaults, never reported.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::model_engine {

// Carried with the options; earlier reasoning is never sent to the model.
enum class ReasoningHistoryMode { add_all_reasoning, skip_all_reasoning, add_last_reasoning };

struct RigOptions {
  ReasoningHistoryMode reasoning_history_mode = ReasoningHistoryMode::add_all_reasoning;
  bool allow_thinking = false;
  std::uint32_t token_window = 0;
  bool disable_tools = false;
  // Built-in tool id to switch; a missing id counts as on.
  std::map<std::string, bool> enabled_builtin_tools;

  friend bool operator==(const RigOptions&, const RigOptions&) = default;

  // Never fails: a malformed value gives the defaults, after a warning that
  // names `context` (the caller, e.g. "Rig::load").
  static RigOptions from_json(const std::optional<json::Value>& settings, std::string_view context);
};

json::Status read_json(json::Node n, ReasoningHistoryMode& out);
json::Status read_json(json::Node n, RigOptions& out);
json::Ordered write_json(ReasoningHistoryMode mode);
json::Ordered write_json(const RigOptions& options);

}  // namespace olv::model_engine

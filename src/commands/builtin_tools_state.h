#pragma once

// The switches of the built-in tools: one record of the app database (key
// "state" of table "builtin_tools_enabled") holding {"enabled_states":
// {tool id: bool}}. set_builtin_tool_enabled writes it; model selection reads
// it into a model's "enabledBuiltinTools".

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/docstore/table.h"
#include "platform/json/fields.h"

namespace olv::commands {

inline constexpr std::string_view kBuiltinToolsTable = "builtin_tools_enabled";
inline constexpr std::string_view kBuiltinToolsKey = "state";

struct BuiltinToolsEnabledState {
  std::unordered_map<std::string, bool> enabled_states;

  static constexpr json::Form kJsonForm{.name = "BuiltinToolsEnabledState"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("enabled_states", r.enabled_states);
  }
};

json::Status read_json(json::Node n, BuiltinToolsEnabledState& out);
json::Ordered write_json(const BuiltinToolsEnabledState& state);

// The stored switches; an empty map when there is no record (or no table yet).
// Fails with the database's text, or with "Failed to deserialize field
// 'enabled_states' on type 'BuiltinToolsEnabledState': " and the reader's.
std::expected<BuiltinToolsEnabledState, std::string> load_builtin_tools_enabled(const docstore::Table& table);

}  // namespace olv::commands

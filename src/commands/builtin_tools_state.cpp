#include "src/commands/builtin_tools_state.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(BuiltinToolsEnabledState)

std::expected<BuiltinToolsEnabledState, std::string> load_builtin_tools_enabled(const docstore::Table& table) {
  auto doc = table.get(kBuiltinToolsKey);
  // Before the first switch is set the table itself does not exist yet: that
  // is no record, not a failure.
  if (!doc && doc.error().code == docstore::ErrorCode::table_missing) return BuiltinToolsEnabledState{};
  if (!doc) return std::unexpected(doc.error().message);
  if (!*doc) return BuiltinToolsEnabledState{};
  // The record's own id is no field of the state.
  auto state = json::read<BuiltinToolsEnabledState>(json::Value(**doc));
  if (!state) {
    return std::unexpected("Failed to deserialize field 'enabled_states' on type 'BuiltinToolsEnabledState': " +
                           state.error().message());
  }
  return std::move(*state);
}

}  // namespace olv::commands

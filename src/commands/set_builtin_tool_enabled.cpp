#include "platform/json/write.h"
#include "src/commands/builtin_tools_state.h"
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"

namespace olv::commands {

// One read-modify-write of the switch record in a transaction of its own.
Answer set_builtin_tool_enabled(CommandContext& ctx, const Args& args) {
  using thread_store::error_object;
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) {
    return std::unexpected(error_object(thread_store::kDatabaseUnavailableKey, thread_store::kDatabaseUnavailable));
  }
  const docstore::Session session = (*db)->new_session();

  auto tx = session.begin();
  if (!tx) return std::unexpected(error_object("set_builtin_tool_enabled_transaction_start", tx.error().message));
  const docstore::Table table = tx->table(kBuiltinToolsTable);

  std::optional<json::Ordered> pending;
  if (auto state = load_builtin_tools_enabled(table); !state) {
    pending = error_object("set_builtin_tool_enabled_get", state.error());
  } else {
    state->enabled_states.insert_or_assign(args.get<std::string>("toolId"), args.get<bool>("enabled"));
    if (auto saved = table.upsert(kBuiltinToolsKey, docstore::Document(json::to_ordered(*state))); !saved) {
      pending = error_object("set_builtin_tool_enabled_save", saved.error().message);
    }
  }
  if (pending) {
    if (auto cancelled = tx->cancel(); !cancelled) {
      return std::unexpected(error_object("set_builtin_tool_enabled_transaction_cancel",
                                          "Failed to cancel builtin tool state transaction after error (" +
                                              json::dump(*pending) + "): " + cancelled.error().message));
    }
    return std::unexpected(std::move(*pending));
  }
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(error_object("set_builtin_tool_enabled_transaction_commit", committed.error().message));
  }
  return command_bindings::nothing();
}

}  // namespace olv::commands

#include "src/commands/core_commands.h"
#include "src/logstore/logstore.h"

namespace olv::commands {

// Entries from the interface are marked "side": "js"; metadata that is not an
// object is dropped.
Answer add_log(CommandContext&, const Args& args) {
  auto metadata = args.get<std::optional<json::Value>>("metadata");
  json::Value meta = metadata && metadata->is_object() ? std::move(*metadata) : json::Value::object();
  meta["side"] = "js";
  logstore::LOGSTORE()->add(args.get<std::string>("message"), std::move(meta));
  return command_bindings::nothing();
}

Answer get_logs(CommandContext&, const Args&) { return json::Ordered(logstore::LOGSTORE()->get_all()); }

Answer clear_logs(CommandContext&, const Args&) {
  logstore::LOGSTORE()->clear();
  return command_bindings::nothing();
}

}  // namespace olv::commands

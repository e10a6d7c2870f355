#include <mutex>

#include "src/commands/core_commands.h"
#include "src/db/settings.h"

namespace olv::commands {
namespace {

constexpr std::string_view kNotAvailable = "Local database is not available";

Answer settings_error(std::string_view command, std::string_view message) {
  json::Ordered error = json::Ordered::object();
  error["error"] = command;
  error["message"] = message;
  return std::unexpected(std::move(error));
}

// Writes of the settings record, one at a time, so the value that stays is the
// one written last.
std::mutex& SETTINGS_WRITE_LOCK() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// While the database is not (or never) open, both commands answer at once
// with their error object instead of waiting.
Answer get_settings(CommandContext& ctx, const Args&) {
  auto db = ctx.state.app_db->read();
  if (!db->has_value()) return settings_error("get_settings", kNotAvailable);
  auto value = db::load_settings(**db);
  if (!value) return settings_error("get_settings", value.error());
  return json::Ordered(std::move(*value));
}

Answer set_settings(CommandContext& ctx, const Args& args) {
  std::lock_guard write(SETTINGS_WRITE_LOCK());
  auto db = ctx.state.app_db->read();
  if (!db->has_value()) return settings_error("set_settings", kNotAvailable);
  if (auto r = db::store_settings(**db, args.get<json::Value>("json")); !r) return settings_error("set_settings", r.error());
  return command_bindings::nothing();
}

}  // namespace olv::commands

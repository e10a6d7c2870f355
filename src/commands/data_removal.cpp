#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/json/format.h"
#include "platform/log/log.h"
#include "src/command_bindings/answers.h"
#include "src/commands/core_commands.h"
#include "src/utils/contained_path.h"
#include "src/utils/os_error.h"

namespace olv::commands {
namespace fs = std::filesystem;

namespace {

json::Ordered status_object(std::string_view message_key, std::string message, std::string_view status) {
  json::Ordered out = json::Ordered::object();
  if (!message_key.empty()) out[std::string(message_key)] = std::move(message);
  out["status"] = status;
  return out;
}

// Removes the folder's whole tree and the folder itself; a folder that is not
// there is a failure, as for any removal the system cannot do.
std::expected<void, std::string> remove_tree(const fs::path& folder) {
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  if (ec) return std::unexpected(utils::os_error_text(ec));
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(utils::os_error_text(ec));
  return {};
}

// Only a relative path of plain names: no root, no "." or "..", not empty.
bool is_plain_relative(std::string_view text) {
  if (text.empty() || text.front() == '/') return false;
  bool any = false;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    any = any || !part.empty();
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  return any;
}

}  // namespace

Answer delete_all_data(CommandContext& ctx, const Args&) {
  auto fail = [](std::string text) -> Answer {
    return std::unexpected(status_object("error", std::move(text), "remove_dir_all_error"));
  };
  auto data_dir = ctx.host->app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  log::debug("commands::delete_all_data", "Deleting all data from: {}", data_dir->string());
  if (auto r = remove_tree(*data_dir); !r) return fail(r.error());
  return command_bindings::status_answer("success");
}

Answer purge_persist_folder(CommandContext& ctx, const Args& args) {
  auto fail = [](std::string text) -> Answer {
    return std::unexpected(status_object("error_message", std::move(text), "error"));
  };
  const std::string folder = args.get<std::string>("persistFolder");
  const std::string outside =
      "persistFolder must be a relative path of plain folder names inside the data folder: " + json::clip_argument(folder);
  if (!is_plain_relative(folder)) return fail(outside);
  auto data_dir = ctx.host->app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  // A link on the way may point anywhere: what it resolves to must lie inside
  // the data folder (and not be the data folder itself), and be a folder.
  auto target = utils::resolve_inside(*data_dir, folder);
  std::error_code ec;
  if (!target || fs::equivalent(*target, *data_dir, ec)) return fail(outside);
  const fs::file_status st = fs::symlink_status(*target, ec);
  if (ec) return fail(utils::os_error_text(ec));
  if (!fs::is_directory(st)) return fail(utils::os_error_text(std::error_code(ENOTDIR, std::system_category())));
  if (auto r = remove_tree(*target); !r) return fail(r.error());
  return command_bindings::status_answer("ok");
}

}  // namespace olv::commands

/*
 * Holds the fixed list of host commands, decides which manifest may call which, and keeps the
 * bodies in an array parallel to that list. A name is looked up in the list, and its position
 * there selects the row in the table. Registration fills the rows once, after which the router
 * only reads them. Faults in registration are collected rather than raised, so that complete() can
 * report them all in one text.
 */
#include "src/extensions/commands/dispatch/host_command.h"

#include <algorithm>

#include "src/extensions/commands/dispatch/families.h"

namespace olv::extensions::host {

namespace {

// Permission texts as they must stand in a manifest, compared whole. get_app_info.cpp spells the
// same texts out as literals.
constexpr std::string_view kFilesystemRead = "filesystem_read";
constexpr std::string_view kFilesystemWrite = "filesystem_write";
constexpr std::string_view kFilesystemDelete = "filesystem_delete";
constexpr std::string_view kStorage = "storage";

struct Alias {
  std::string_view alias;
  std::string_view command;
};
constexpr std::array<Alias, 5> kAliases = {{
    {"getFile", "filesystem_get_file"},
    {"listDir", "filesystem_list_dir"},
    {"getDownloadLinkFile", "filesystem_get_download_link_file"},
    {"uploadFile", "filesystem_upload_file"},
    {"deleteFile", "filesystem_delete_file"},
}};

// The same names as the free rows of kHostCommands apart from get_app_info. Admission does not
// consult this list, so a new tool command needs its row there as well.
constexpr std::array<std::string_view, 9> kBuiltinToolCommands = {
    "calculator",         "web_search",          "read_document",     "search_documents",
    "documents_in_conversation", "browse_and_extract", "extract_webpage_text", "mcp_list_resources",
    "mcp_invoke_tool",
};

const HostCommand* find_command(std::string_view name) {
  for (const HostCommand& c : kHostCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Valid only for a pointer that find_command returned and that is not null, as it measures the
// distance from the start of kHostCommands.
std::size_t index_of(const HostCommand* c) { return static_cast<std::size_t>(c - kHostCommands.data()); }

}  // namespace

// The position of a row is also its index in HostCommandTable::rows_, and complete() lists unbound
// names in this order. A new command needs a row here, the new array size here and in the header,
// and a bind in one of the families.
const std::array<HostCommand, 36> kHostCommands = {{
    {"get_app_info", Admission::free, {}},
    {"get_settings", Admission::own_name, {}},
    {"set_settings", Admission::own_name, {}},
    {"get_model_unload_time", Admission::own_name, {}},
    {"get_extension_info", Admission::own_name, {}},
    {"list_extensions", Admission::own_name, {}},
    {"open_file_dialog", Admission::own_name, {}},
    {"storage_put", Admission::group, kStorage},
    {"storage_get", Admission::group, kStorage},
    {"storage_list", Admission::group, kStorage},
    {"storage_delete", Admission::group, kStorage},
    {"new_thread", Admission::own_name, {}},
    {"update_thread", Admission::own_name, {}},
    {"get_thread_list", Admission::own_name, {}},
    {"get_full_thread_object", Admission::own_name, {}},
    {"list_extension_threads", Admission::own_name, {}},
    {"create_extension_thread", Admission::own_name, {}},
    {"delete_extension_threads", Admission::own_name, {}},
    {"set_extension_thread_attachment", Admission::own_name, {}},
    {"upsert_document_snapshot", Admission::own_name, {}},
    {"delete_document_snapshot", Admission::own_name, {}},
    {"calculator", Admission::free, {}},
    {"web_search", Admission::free, {}},
    {"read_document", Admission::free, {}},
    {"search_documents", Admission::free, {}},
    {"documents_in_conversation", Admission::free, {}},
    {"browse_and_extract", Admission::free, {}},
    {"extract_webpage_text", Admission::free, {}},
    {"mcp_list_resources", Admission::free, {}},
    {"mcp_invoke_tool", Admission::free, {}},
    {"filesystem_get_file", Admission::group, kFilesystemRead},
    {"filesystem_list_dir", Admission::group, kFilesystemRead},
    {"filesystem_get_download_link_file", Admission::group, kFilesystemRead},
    {"filesystem_delete_file", Admission::group, kFilesystemDelete},
    {"filesystem_upload_file", Admission::group, kFilesystemWrite},
    {"send_email", Admission::own_name, {}},
}};

// The result either points to a literal or is the view passed in, so it may live no longer than
// the caller's text. The match is exact and made once.
std::string_view map_alias(std::string_view name) {
  for (const Alias& a : kAliases) {
    if (a.alias == name) return a.command;
  }
  return name;
}

bool is_extension_builtin_tool_command(std::string_view name) {
  return std::find(kBuiltinToolCommands.begin(), kBuiltinToolCommands.end(), name) != kBuiltinToolCommands.end();
}

bool is_command_allowed(const ExtensionManifest& manifest, std::string_view command) {
  const HostCommand* c = find_command(command);
  // An unknown name can pass here if the manifest lists it; the router then finds no body and
  // answers that the command is unsupported.
  if (!c) return manifest.has_permission(command);
  switch (c->admission) {
    case Admission::free:
      return true;
    case Admission::group:
      // Only the group counts: a manifest that lists "storage_put" but not "storage" is refused
      // storage_put, and "filesystem_write" does not admit filesystem_delete_file.
      return manifest.has_permission(c->group);
    case Admission::own_name:
      break;
  }
  return manifest.has_permission(command);
}

void HostCommandTable::bind(std::string_view name, HostHandler body) {
  const HostCommand* c = find_command(name);
  if (!c || !body) {
    // The name is kept for complete() and the table is otherwise unchanged, so a body bound
    // earlier under that name stays in place.
    bad_binds_.emplace_back(name);
    return;
  }
  rows_[index_of(c)] = Row{std::move(body), true};
}

// The pointer leads into this table, so it holds only while the table lives, and a later bind() of
// the same name changes what it points to. A known command without a body gives null just as an
// unknown name does.
const HostHandler* HostCommandTable::find(std::string_view name) const {
  const HostCommand* c = find_command(name);
  return c && rows_[index_of(c)].bound ? &rows_[index_of(c)].body : nullptr;
}

// With storage_put unbound and a body offered for "storage_pu", the text ends in "no body for
// storage_put; bodies for no command or empty: storage_pu". The semicolon appears only when both
// parts do.
std::expected<void, std::string> HostCommandTable::complete() const {
  std::string unbound;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!rows_[i].bound) unbound += (unbound.empty() ? "" : ", ") + std::string(kHostCommands[i].name);
  }
  std::string bad;
  for (const std::string& name : bad_binds_) bad += (bad.empty() ? "" : ", ") + name;
  if (unbound.empty() && bad.empty()) return {};
  std::string text = "the extension host command table is incomplete:";
  if (!unbound.empty()) text += " no body for " + unbound;
  if (!unbound.empty() && !bad.empty()) text += ";";
  if (!bad.empty()) text += " bodies for no command or empty: " + bad;
  return std::unexpected(std::move(text));
}

bool HostCommandTable::bound(std::string_view name) const {
  const HostCommand* c = find_command(name);
  return c && rows_[index_of(c)].bound;
}

const HostCommandTable& host_command_table() {
  // The static local is initialised once, even when several threads arrive together, and is const
  // afterwards, so no body can be bound later. The result of complete() is not looked at here;
  // that is left to the caller.
  static const HostCommandTable table = [] {
    HostCommandTable t;
    register_app_info_host_commands(t);
    register_capability_host_commands(t);
    register_tool_host_commands(t);
    register_settings_host_commands(t);
    register_thread_host_commands(t);
    register_snapshot_host_commands(t);
    register_storage_host_commands(t);
    register_file_dialog_host_commands(t);
    register_filesystem_host_commands(t);
    return t;
  }();
  return table;
}

}  // namespace olv::extensions::host

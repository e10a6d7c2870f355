#pragma once

// The host commands that a running extension reaches through
// extension_invoke: what a body receives, what it answers, and the one table
// of the 36 names with the permission that admits each.
//
// Every row starts without a body. Each command family fills its rows from
// its own registration function (families.h), called once when the table is
// built; start-up refuses a table that complete() rejects:
//
//   void register_storage_host_commands(HostCommandTable& t) {
//     t.bind("storage_put", storage_put);
//   }

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "src/command_bindings/command.h"
#include "src/extensions/extension_manager.h"

namespace olv::extensions::host {

// One invocation as its body sees it. The references live for the call.
struct HostRequest {
  command_bindings::CommandContext& ctx;  // state slots, host, calling window
  std::string_view extension_id;          // the caller, as found in the registry
  const LoadedExtension& extension;       // the caller's private copy
  std::string_view command;               // the full name (aliases mapped)
  const json::Value& args;                // as sent, not checked to be an object
  const std::optional<std::string>& dashboard_token;
};

// A JSON value or an error text. Values are json::Value, whose objects keep
// their keys in ascending byte order, the order extensions receive.
using HostAnswer = std::expected<json::Value, std::string>;
using HostHandler = std::function<HostAnswer(const HostRequest&)>;

inline HostAnswer host_ok() { return json::Value{{"ok", true}}; }
inline HostAnswer host_fail(std::string text) { return std::unexpected(std::move(text)); }

// Who admits a command.
enum class Admission {
  free,        // no permission needed
  own_name,    // the permission text equal to the command's name
  group,       // the group permission of the row
};

struct HostCommand {
  std::string_view name;
  Admission admission;
  std::string_view group;  // Admission::group only
};

// The 36 commands, in the order the host interface documents them.
extern const std::array<HostCommand, 36> kHostCommands;

// The full name of one of the five aliases ("getFile" ...); other names as
// they are.
std::string_view map_alias(std::string_view name);

// True for exactly the nine built-in tool commands.
bool is_extension_builtin_tool_command(std::string_view name);

// Whether the manifest admits `command` (the full name). Free commands pass;
// the filesystem and storage commands only through their group permission;
// every other name, known or not, only through a permission equal to it.
bool is_command_allowed(const ExtensionManifest& manifest, std::string_view command);

class HostCommandTable {
 public:
  // Every command of kHostCommands, none bound.
  HostCommandTable() = default;

  // Replaces the body of `name`. A name that is none of the 36, or an empty
  // body, is a registration fault that complete() reports.
  void bind(std::string_view name, HostHandler body);

  // The body of a bound command (exact, case-sensitive); null for other names.
  const HostHandler* find(std::string_view name) const;
  // Whether a family has put in the body of `name`.
  bool bound(std::string_view name) const;
  // Whether every row has its body and every bind() named one of the 36; the
  // error names the rows left unbound and the names that matched none.
  std::expected<void, std::string> complete() const;

 private:
  struct Row {
    HostHandler body;
    bool bound = false;
  };
  std::array<Row, kHostCommands.size()> rows_;
  std::vector<std::string> bad_binds_;
};

// The table with every family's bodies, built once.
const HostCommandTable& host_command_table();

}  // namespace olv::extensions::host

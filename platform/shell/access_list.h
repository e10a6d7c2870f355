#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace olv::shell {

// Where a call comes from: the window and webview labels and the calling page.
struct CallOrigin {
  std::string window;
  std::string webview;
  bool local = true;  // the page is served through a scheme of the shell
  std::string url;    // the page's URL (its origin when only that is known)
};

// One grant of a command key.
struct AccessEntry {
  std::optional<std::string> remote_url;  // glob over the page URL; unset = local pages only
  std::vector<std::string> windows;       // glob patterns over window labels
  std::vector<std::string> webviews;      // glob patterns over webview labels
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The compiled command access list consulted before any call is served.
// Plug-in commands are addressed "plugin:<plug-in>|<command>".
struct AccessList {
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;  // by plug-in name
  bool gate_app_commands = false;  // when set, the program's own commands are gated too

  // The entries granting `key` to `origin`; empty when none (or denied).
  std::vector<const AccessEntry*> resolve(std::string_view key, const CallOrigin& origin) const;

  // The gate: fails with "Command <key> not allowed by ACL" when a gated call
  // has no access. Plug-in keys are always gated; the program's own commands
  // only from remote pages or when gate_app_commands is set.
  std::expected<void, std::string> check(std::string_view key, const CallOrigin& origin) const;

  const ScopeLists* global_scope(std::string_view plugin) const;
};

// Glob over the whole text, case-sensitive; "*" also matches "/".
bool glob_match(std::string_view pattern, std::string_view text);

// The access list of the program's only capability: the window "main" on the
// embedded interface, with the plug-in commands it opens and the opener's
// URL scope.
AccessList main_window_access_list();

}  // namespace olv::shell

/*
 * Decides whether a call may reach a command by matching its origin against glob entries. check()
 * picks out the gated keys and asks resolve(), where one matching denied entry outweighs every
 * allowed one.
 */
#include "platform/shell/access_list.h"

#include <fnmatch.h>

namespace olv::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // fnmatch needs terminated strings; without FNM_PATHNAME "*" crosses "/".
  return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

namespace {

// An empty list matches nothing, so an entry that names neither windows nor webviews never
// applies.
bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns)
    if (glob_match(p, text)) return true;
  return false;
}

bool entry_matches(const AccessEntry& entry, const CallOrigin& origin) {
  // Local and remote grants do not overlap: an entry with a remote_url never applies to a local
  // page, whatever its pattern.
  const bool context = entry.remote_url ? (!origin.local && glob_match(*entry.remote_url, origin.url)) : origin.local;
  if (!context) return false;
  return any_match(entry.webviews, origin.webview) || any_match(entry.windows, origin.window);
}

}  // namespace

std::vector<const AccessEntry*> AccessList::resolve(std::string_view key, const CallOrigin& origin) const {
  // The pointers lead into this list's own entries and hold only while it is alive and unchanged.
  std::vector<const AccessEntry*> out;
  if (auto d = denied.find(key); d != denied.end()) {
    for (const auto& entry : d->second)
      if (entry_matches(entry, origin)) return out;
  }
  auto it = allowed.find(key);
  if (it == allowed.end()) return out;
  for (const auto& entry : it->second)
    if (entry_matches(entry, origin)) out.push_back(&entry);
  return out;
}

std::expected<void, std::string> AccessList::check(std::string_view key, const CallOrigin& origin) const {
  const bool gated = key.starts_with("plugin:") || !origin.local || gate_app_commands;
  if (gated && resolve(key, origin).empty())
    return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  return {};
}

const ScopeLists* AccessList::global_scope(std::string_view plugin) const {
  auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? nullptr : &it->second;
}

}  // namespace olv::shell

#pragma once

// Which dashboard extensions the dashboard synchronisation installs on its own.
// Written over the fields it reads (a snapshot's `workspaces`, a workspace's
// `groups`, a group's `extensions`, an extension's `id` and `auto_install`),
// so it works on the desktop's dashboard view records as they are.

#include <set>
#include <string>

namespace olv::extensions {

// The dashboard record ids of every extension linked to a group of a
// workspace of the snapshot. Extensions reachable through no group do not count.
template <class Snapshot>
std::set<std::string> accessible_dashboard_extension_ids(const Snapshot& snapshot) {
  std::set<std::string> ids;
  for (const auto& workspace : snapshot.workspaces) {
    for (const auto& group : workspace.groups) {
      for (const auto& extension : group.extensions) ids.insert(extension.id);
    }
  }
  return ids;
}

// True when the dashboard asks for automatic installation and the extension is
// accessible.
template <class Extension>
bool selected_for_auto_install(const Extension& extension, const std::set<std::string>& accessible) {
  return extension.auto_install && accessible.contains(extension.id);
}

}  // namespace olv::extensions

#pragma once

// The id under which the connected dashboard knows the calling extension in
// one workspace. The dashboard keeps an extension's files below
// "/extensions/<its record id>" and grants them to that record id, while an
// extension calls with its own manifest id; the dashboard's last synchronised
// snapshot pairs the two. An extension the snapshot does not list for the
// workspace (a developer extension, or no synchronisation yet) goes by its
// own id.

#include <string>
#include <string_view>

#include "src/extensions/commands/filesystem/filesystem.h"

namespace olv::extensions::filesystem {

std::string dashboard_extension_id(const HostCall& call, std::string_view workspace_id);

}  // namespace olv::extensions::filesystem

#pragma once

// Paths inside the data folder named by callers. A name made only of plain
// components can still leave the folder through a link on the way, so the
// target is resolved, links included, before anything is written or removed.

#include <filesystem>
#include <optional>

namespace olv::utils {

// The path `relative` names under `root` with every link on the way resolved
// (components that do not exist yet are taken as written); none when the
// result lies outside root or root cannot be resolved. Root itself counts as
// inside. What is found may still change before it is used: callers act on
// the returned path, never on the joined one.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::filesystem::path& relative);

}  // namespace olv::utils

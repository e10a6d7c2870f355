/*
 * Resolves the root and the joined path through their links, then compares the two component by
 * component.
 */
#include "src/utils/contained_path.h"

#include <algorithm>
#include <system_error>

namespace olv::utils {

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::filesystem::path& relative) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // An absolute `relative` replaces base in this join, so it must itself point under root to pass.
  const std::filesystem::path target = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  // Inside when root's components are a prefix of the target's.
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  // Whole components are compared, so /data/models-old is not inside /data/models.
  if (b != base.end()) return std::nullopt;
  return target;
}

}  // namespace olv::utils

/*
 * Remembers file paths per extension id in one process-wide map and answers whether a path is
 * among them. Both functions compare canonical paths, so that two spellings of one file match, and
 * hold the same mutex while they touch the map.
 */
#include "src/extensions/commands/filesystem/picked_files.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace olv::extensions::filesystem {

namespace {

struct Picked {
  std::mutex mutex;
  // The transparent std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::set<std::string>, std::less<>> by_extension;
};

Picked& picked() {
  static Picked p;
  return p;
}

}  // namespace

void record_picked_file(std::string_view extension_id, const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  Picked& p = picked();
  std::lock_guard lock(p.mutex);
  p.by_extension[std::string(extension_id)].insert(ec ? path.string() : canonical.string());
}

bool was_picked_for(std::string_view extension_id, const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  // A path that does not resolve at this moment is refused, even if the same text was recorded.
  if (ec) return false;
  Picked& p = picked();
  std::lock_guard lock(p.mutex);
  auto it = p.by_extension.find(extension_id);
  return it != p.by_extension.end() && it->second.contains(canonical.string());
}

}  // namespace olv::extensions::filesystem

#include "platform/docstore/legacy_markers.h"

#include <system_error>

namespace olv::docstore {

bool is_legacy_marker(std::string_view name) {
  return name == "CURRENT" || name.starts_with("LOG") || name.starts_with("MANIFEST-") ||
         name.starts_with("OPTIONS-") || name.ends_with(".sst");
}

Result<bool> has_legacy_markers(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  static_cast<void>(fs::status(folder, ec));
  if (ec) return false;

  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ErrorCode::storage, "Cannot list folder " + folder.string() + ": " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // a listing step that fails ends the scan: there is nothing more to read
    // The markers are ASCII, so comparing the raw bytes equals comparing the
    // UTF-8 decoding with invalid sequences replaced.
    if (is_legacy_marker(it->path().filename().native())) return true;
  }
  return false;
}

}  // namespace olv::docstore

#pragma once

// open_file_dialog's pieces that other host commands share: the text form of
// a chosen path, and the files the user picked for each extension in this
// run (the only local files an extension may upload).

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace olv::extensions::host {

// A chosen path as text: its bytes read as UTF-8, ill-formed sequences
// replaced by U+FFFD.
std::string file_path_to_string(std::string_view path_bytes);

// The files picked for each extension, kept by the application state for
// the rest of its run.
class PickedFiles {
 public:
  // Records the canonical form of each path (paths that cannot be made
  // canonical are left out).
  void remember(std::string_view extension_id, const std::vector<std::string>& path_bytes);
  // Whether the canonical form of `path` was picked for `extension_id`;
  // false when it cannot be made canonical.
  bool contains(std::string_view extension_id, const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::filesystem::path>, std::less<>> picked_;
};

}  // namespace olv::extensions::host

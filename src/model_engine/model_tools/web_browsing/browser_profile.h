#pragma once

// The browser's profile folder for one call, in the temp directory, named
// after the application process that made it, so that a folder left by an
// application that ended during a call can be told from one in use.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace olv::model_engine::model_tools {

class BrowserProfile {
 public:
  static std::expected<BrowserProfile, std::string> create();
  BrowserProfile(BrowserProfile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  BrowserProfile& operator=(BrowserProfile&&) = delete;
  ~BrowserProfile();  // removes the folder

  const std::filesystem::path& path() const { return path_; }
  // The browser's own temp directory (its TMPDIR), inside the profile; none
  // when the temp directory's path is so long that the browser's socket
  // path there would not fit, and the browser keeps the usual one.
  std::optional<std::filesystem::path> temp_dir() const;

 private:
  explicit BrowserProfile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes the profile folders in the temp directory whose application
// process no longer runs, with the browser's singleton folder each names.
void remove_stale_browser_profiles();

}  // namespace olv::model_engine::model_tools

#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "olv-model-server/src/error.h"

namespace olv::model_server {

// A directory that existed (or was created) when the value was made; held as
// its canonical absolute path.
class ValidDir {
 public:
  // Creates the directory with its parents when it is missing.
  static std::expected<ValidDir, ModelServerError> create(const std::filesystem::path& path);

  // Removes the directory with its contents and creates it again, empty.
  std::expected<void, ModelServerError> reset() const;
  // Removes the directory with its contents; a missing directory is an error.
  std::expected<void, ModelServerError> remove() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ValidDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// An entry that existed and was not a directory (nor a link to one) when the
// value was made; held as an absolute path with links left unresolved.
class ValidFile {
 public:
  static std::expected<ValidFile, ModelServerError> create(const std::filesystem::path& path);

  // Sets the permission bits to exactly 0755.
  std::expected<void, ModelServerError> make_executable() const;

  // Depth-first search below `dir` for a regular file (links followed) named
  // exactly `name`; the first match in listing order wins.
  static std::expected<ValidFile, ModelServerError> find_specific_file(const ValidDir& dir, std::string_view name);

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ValidFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace olv::model_server

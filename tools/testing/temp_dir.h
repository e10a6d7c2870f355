/*
 * Gives a test scratch space through a move-only owner, so two objects never delete the same tree.
 * Failure to make the directory comes back as text in the std::expected.
 */
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace olv::test {

// A fresh directory under `base`, removed with its contents on destruction.
class TempDir {
 public:
  static std::expected<TempDir, std::string> create(const std::filesystem::path& base,
                                                    const std::string& prefix = "tmp");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  // Empty after a move, which tells the destructor there is nothing to delete.
  std::filesystem::path path_;
};

}  // namespace olv::test

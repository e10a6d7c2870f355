/*
 * Ties a directory made by mkdtemp to one object: a non-empty path_ means this object must delete
 * it, and a move hands that duty on.
 */
#include "tools/testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace olv::test {

std::expected<TempDir, std::string> TempDir::create(const std::filesystem::path& base,
                                                    const std::string& prefix) {
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected("cannot create " + base.string() + ": " + ec.message());
  // mkdtemp rewrites the six X's in place, so templ must be writable and afterwards holds the real
  // name.
  std::string templ = (base / (prefix + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) {
    return std::unexpected("mkdtemp in " + base.string() + ": " + std::strerror(errno));
  }
  return TempDir(templ);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    std::error_code ec;
    // The directory owned so far goes first, or overwriting path_ would leave it on disk.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace olv::test

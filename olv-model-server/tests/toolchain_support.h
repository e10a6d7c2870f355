/*
 * Gives the toolchain tests helpers for hashing and whole-file input and output, and a scoped home
 * that redirects the toolchain through two environment variables. A test constructs the home
 * before any toolchain call, then reads and writes below the paths it hands out. The environment
 * belongs to the whole process, so two homes alive at once would overwrite each other's settings.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "tools/testing/temp_dir.h"

namespace olv::model_server::testing {

inline std::string sha256_hex(std::string_view data) { return olv::crypto::to_hex(olv::crypto::sha256(data)); }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  // The unnamed stream closes at the end of this statement, so the content is written out before
  // the mode changes.
  std::ofstream(path, std::ios::binary) << content;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

// A temporary folder with the toolchain's per-user folders pointed into it:
// the install folder (LLAMA_CPP_INSTALL_DIR) and the configuration folder
// (XDG_CONFIG_HOME), so no test touches the user's own.
class ToolchainHome {
 public:
  explicit ToolchainHome(const std::string& prefix) {
    auto dir = olv::test::TempDir::create(OLV_TEST_TMP, prefix);
    if (!dir) throw std::runtime_error(dir.error());
    dir_.emplace(std::move(*dir));
    ::setenv("LLAMA_CPP_INSTALL_DIR", install_dir().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_dir().c_str(), 1);
  }
  ~ToolchainHome() {
    ::unsetenv("LLAMA_CPP_INSTALL_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  std::filesystem::path path() const { return dir_->path(); }
  std::filesystem::path install_dir() const { return dir_->path() / "install"; }
  std::filesystem::path config_dir() const { return dir_->path() / "config"; }
  std::filesystem::path state_file(const std::string& toolchain_name) const {
    return config_dir() / "llama_cpp_toolchain" / (toolchain_name + ".toml");
  }

 private:
  // Optional because TempDir comes from a factory that can fail; the constructor fills it or
  // throws, so the accessors may dereference it unchecked.
  std::optional<olv::test::TempDir> dir_;
};

}  // namespace olv::model_server::testing

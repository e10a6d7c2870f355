#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "olv-model-server/src/error.h"
#include "olv-model-server/src/server/toolchain/types.h"
#include "olv-model-server/src/server/types/file.h"
#include "platform/runtime/cancellation.h"

namespace olv::model_server {

class ServerToolChainBuilder;

// Which llama.cpp release to fetch and how: the entry point that makes sure a
// "llama-server" executable exists. Every downloaded archive is checked
// against its pinned SHA-256; without a pin nothing is downloaded.
struct ServerToolChain {
  std::string project = "llama_cpp_toolchain";
  std::string repo_tag;
  std::string repo_url;
  std::optional<std::filesystem::path> custom_bin_path;
  std::optional<ValidDir> install_dir;
  ArgSet build_args;
  BuildInstallMode mode = BuildInstallMode::BuildOrInstall;
  ComputeBackendConfig compute_backend = ComputeBackendConfig::Default;
  std::uint8_t fail_limit = 3;
  std::string prebuilt_sha256;
  std::string source_sha256;

  static ServerToolChainBuilder builder();

  // The system's one toolchain: installs the pinned prebuilt release only.
  static std::expected<ServerToolChain, ModelServerError> olv_tramel_install_only();

  // Waits for another run on the same folders (until `cancel` fires).
  std::expected<ToolchainOutcome, ModelServerError> run(const runtime::CancellationToken& cancel = {}) const;

  // An outcome for an existing executable; nothing is written or fetched.
  std::expected<ToolchainOutcome, ModelServerError> validate_custom_bin_path(const std::filesystem::path& path) const;
};

class ServerToolChainBuilder {
 public:
  ServerToolChainBuilder& project(std::string value);
  ServerToolChainBuilder& repo_tag(std::string value);
  ServerToolChainBuilder& repo_url(std::string value);
  ServerToolChainBuilder& custom_bin_path(std::filesystem::path value);
  ServerToolChainBuilder& install_dir(ValidDir value);
  ServerToolChainBuilder& build_args(ArgSet value);
  ServerToolChainBuilder& enable_curl(bool value);
  ServerToolChainBuilder& enable_rpc(bool value);
  ServerToolChainBuilder& enable_llguidance(bool value);
  ServerToolChainBuilder& mode(BuildInstallMode value);
  ServerToolChainBuilder& compute_backend(ComputeBackendConfig value);
  ServerToolChainBuilder& fail_limit(std::uint8_t value);
  // Pinned digests (64 hex digits) of the prebuilt and the source archive.
  ServerToolChainBuilder& prebuilt_sha256(std::string value);
  ServerToolChainBuilder& source_sha256(std::string value);

  std::expected<ServerToolChain, ModelServerError> build() const;

 private:
  ServerToolChain chain_;
  bool enable_curl_ = false;
  bool enable_rpc_ = false;
  bool enable_llguidance_ = false;
};

// The configured release of the preset (set at build time).
std::string_view default_upstream_repo_url();
std::string_view preset_repo_url();
std::string_view preset_repo_tag();
std::string_view preset_prebuilt_sha256();

}  // namespace olv::model_server

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "olv-model-server/src/error.h"
#include "olv-model-server/src/server/toolchain/lock.h"
#include "olv-model-server/src/server/toolchain/state.h"
#include "olv-model-server/src/server/toolchain/types.h"
#include "olv-model-server/src/server/types/file.h"

namespace olv::model_server {

// What a recipe is made from (ServerToolChain passes its fields).
struct RecipeConfig {
  std::string project;
  std::optional<ValidDir> install_dir;
  std::uint8_t fail_limit = 3;
  std::string repo_tag;
  ComputeBackendConfig compute_backend = ComputeBackendConfig::Default;
  BuildInstallMode mode = BuildInstallMode::BuildOrInstall;
  ArgSet build_args;
  std::string repo_url;
  std::string prebuilt_sha256;  // pinned digest of the prebuilt archive
  std::string source_sha256;    // pinned digest of the source archive
};

// The worker behind ServerToolChain::run: one toolchain folder, its state
// file, its lock and its failure count.
class ToolchainRecipe {
 public:
  static std::expected<ToolchainRecipe, ModelServerError> create(RecipeConfig config);

  // Finds the installed executable, or installs/builds it under the lock,
  // waiting for a run that holds it (until `cancel` fires). A failed attempt
  // comes back as an outcome without binary path.
  std::expected<ToolchainOutcome, ModelServerError> run(const runtime::CancellationToken& cancel = {});

  std::expected<ToolchainLock, ModelServerError> lock_file(const runtime::CancellationToken& cancel = {}) const;
  std::expected<void, ModelServerError> store_cfg() const;
  std::expected<void, ModelServerError> reset_toolchain();
  std::expected<std::filesystem::path, ModelServerError> install_prebuilt(const ValidDir& working_dir);
  std::expected<std::filesystem::path, ModelServerError> build_from_source(const ValidDir& working_dir);
  std::expected<void, ModelServerError> fingerprint_matches() const;

  const ValidDir& root_dir() const { return root_dir_; }
  const ValidDir& working_dir() const { return working_dir_; }
  const ValidDir& bin_dir() const { return bin_dir_; }
  const std::string& toolchain_name() const { return toolchain_name_; }
  const std::filesystem::path& state_path() const { return state_path_; }
  std::filesystem::path lock_path() const;
  const ToolchainState& state() const { return state_; }
  const ArgSet& build_args() const { return build_args_; }

 private:
  ToolchainRecipe(ValidDir root, ValidDir working, ValidDir bin) : root_dir_(root), working_dir_(working), bin_dir_(bin) {}

  // The toolchain folder, root_dir/toolchain_name.
  std::filesystem::path toolchain_dir() const;
  // Whether the state records this toolchain folder as one its runs made.
  bool owns_folders() const;
  // Removes the working and bin folders when the state owns them or they
  // are empty.
  std::expected<void, ModelServerError> clear_folders();
  // For folders the state does not own: the path of a working server found
  // in them (now recorded as installed); nothing when they are empty, which
  // claims them; an error naming them when they hold anything else.
  std::expected<std::optional<std::filesystem::path>, ModelServerError> adopt_or_claim();
  std::expected<std::filesystem::path, ModelServerError> attempt();
  std::expected<std::filesystem::path, ModelServerError> settle(const std::filesystem::path& executable);
  ToolchainOutcome outcome(std::chrono::steady_clock::time_point started) const;
  // The outcome of an executable installed and matching the state: no lock,
  // no write.
  std::optional<ToolchainOutcome> installed(std::chrono::steady_clock::time_point started) const;
  // The state as the file holds it now (a run that held the lock before
  // this one may have changed it); the tag and backend filled as at
  // construction.
  std::expected<void, ModelServerError> reload_state();

  ValidDir root_dir_;
  ValidDir working_dir_;
  ValidDir bin_dir_;
  std::string toolchain_name_;
  std::string project_;
  std::string repo_url_;
  std::filesystem::path state_path_;
  ToolchainState state_;
  ArgSet build_args_;
  BuildInstallMode mode_ = BuildInstallMode::BuildOrInstall;
  std::uint8_t fail_limit_ = 3;
  std::string prebuilt_sha256_;
  std::string source_sha256_;
};

}  // namespace olv::model_server

#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "olv-model-server/src/server/toolchain/types.h"

namespace olv::model_server {

// What a toolchain folder holds, kept as a TOML file between runs.
struct ToolchainState {
  std::optional<std::string> repo_tag;
  BuildInstallStatus status = BuildInstallStatus::NotBuiltOrInstalled;
  std::optional<ComputeBackend> compute_backend;
  ArgSet actual_build_args;
  std::uint8_t fail_count = 0;
  // The toolchain folder that this state's runs made and filled; only such a
  // folder is ever cleared. Absent for a folder someone else prepared.
  std::optional<std::string> toolchain_dir;

  // The keys at top level in field order; empty optional keys left out.
  std::string to_toml() const;
  // repo_tag, compute_backend and toolchain_dir may be missing; the other
  // keys are required.
  // Unknown keys are ignored.
  static std::expected<ToolchainState, std::string> from_toml(std::string_view text);
};

}  // namespace olv::model_server

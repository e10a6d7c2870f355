#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "olv-model-server/src/error.h"

namespace olv::model_server {

// The compute backend a toolchain folder is prepared for.
enum class ComputeBackend : std::uint8_t { Cpu = 0, Cuda = 1, Rocm = 2, Vulkan = 3, Metal = 4 };

// "CPU", "CUDA", "ROCm", "Vulkan", "Metal": folder names and messages.
std::string_view display_name(ComputeBackend backend);
// "Cpu", "Cuda", ...: the state file's form.
std::string_view member_name(ComputeBackend backend);
std::optional<ComputeBackend> compute_backend_from_member(std::string_view name);

// The backend a caller asks for, with its fallback rule.
enum class ComputeBackendConfig : std::uint8_t {
  Default,
  Cpu,
  Cuda,
  CudaOrCpu,
  Rocm,
  RocmOrCpu,
  Vulkan,
  VulkanOrCpu,
  Metal,
  MetalOrCpu,
};

// Resolves the request on this platform.
std::expected<ComputeBackend, ModelServerError> to_backend(ComputeBackendConfig config);

// What a toolchain folder holds.
enum class BuildInstallStatus : std::uint8_t { Installed = 0, Built = 1, NotBuiltOrInstalled = 2, CustomBinPath = 3 };

std::string_view member_name(BuildInstallStatus status);
std::optional<BuildInstallStatus> build_install_status_from_member(std::string_view name);

// What ServerToolChain::run may do.
enum class BuildInstallMode : std::uint8_t { BuildOnly = 0, InstallOnly = 1, BuildOrInstall = 2 };

// cmake definitions, without duplicates, in ascending byte order.
using ArgSet = std::set<std::string>;

// ArgSet({"-DA=1", "-DB=OFF"})
std::string debug_string(const ArgSet& args);

// The result of ServerToolChain::run.
struct ToolchainOutcome {
  std::string repo_tag;
  std::string executable_name;
  std::optional<std::filesystem::path> binary_path;
  std::optional<ModelServerError> error;
  std::chrono::nanoseconds duration{};
  BuildInstallStatus status = BuildInstallStatus::NotBuiltOrInstalled;
  ComputeBackend compute_backend = ComputeBackend::Cpu;

  // "ToolchainOutcome:" and one indented line per field.
  std::string to_string() const;
};

}  // namespace olv::model_server

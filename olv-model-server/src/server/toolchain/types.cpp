/*
 * Maps toolchain enums to names and back, resolves a requested backend for this platform, and
 * renders argument sets and outcomes as text. The names come from tables indexed by an enum's
 * numeric value, so table order and enumerator values have to change together. to_backend sends
 * each accelerator request through one helper that answers with an error, and the OrCpu forms turn
 * that error into Cpu.
 */
#include "olv-model-server/src/server/toolchain/types.h"

#include "olv-model-server/src/server/toolchain/platform.h"
#include "olv-model-server/src/server/types/duration.h"

namespace olv::model_server {
namespace {

// Indexed by ComputeBackend's value: Rocm is 2, which yields "ROCm" here and "Rocm" in the next
// table. A new enumerator needs an entry at its own position in both, or the lookups read past the
// end.
constexpr std::string_view kBackendDisplay[] = {"CPU", "CUDA", "ROCm", "Vulkan", "Metal"};
constexpr std::string_view kBackendMember[] = {"Cpu", "Cuda", "Rocm", "Vulkan", "Metal"};
constexpr std::string_view kStatusMember[] = {"Installed", "Built", "NotBuiltOrInstalled", "CustomBinPath"};

ModelServerError unavailable(ComputeBackend backend, std::string reason) {
  return ModelServerError::BackendUnavailable{display_name(backend), kPlatformOs, kPlatformArch, std::move(reason)};
}

// The prebuilt archives of this build are CPU binaries; no accelerator
// backend can be prepared on this platform.
std::expected<ComputeBackend, ModelServerError> accelerator(ComputeBackend backend) {
  if (backend == ComputeBackend::Metal) return std::unexpected(unavailable(backend, "Metal requires macOS"));
  return std::unexpected(unavailable(backend, "this build provides CPU binaries only"));
}

}  // namespace

std::string_view display_name(ComputeBackend backend) { return kBackendDisplay[static_cast<int>(backend)]; }
std::string_view member_name(ComputeBackend backend) { return kBackendMember[static_cast<int>(backend)]; }

std::optional<ComputeBackend> compute_backend_from_member(std::string_view name) {
  // The bound equals the table length, and a match at index i is the enumerator with value i:
  // "Vulkan" gives 3. Matching is exact, so the display form "CUDA" gives nullopt.
  for (int i = 0; i < 5; ++i) {
    if (kBackendMember[i] == name) return static_cast<ComputeBackend>(i);
  }
  return std::nullopt;
}

std::expected<ComputeBackend, ModelServerError> to_backend(ComputeBackendConfig config) {
  switch (config) {
    // Default is plain Cpu and does not probe for an accelerator first.
    case ComputeBackendConfig::Default:
    case ComputeBackendConfig::Cpu: return ComputeBackend::Cpu;
    case ComputeBackendConfig::Cuda: return accelerator(ComputeBackend::Cuda);
    case ComputeBackendConfig::Rocm: return accelerator(ComputeBackend::Rocm);
    case ComputeBackendConfig::Vulkan: return accelerator(ComputeBackend::Vulkan);
    case ComputeBackendConfig::Metal: return accelerator(ComputeBackend::Metal);
    // The same check is made for the fallbacks; its error is dropped.
    case ComputeBackendConfig::CudaOrCpu: return accelerator(ComputeBackend::Cuda).value_or(ComputeBackend::Cpu);
    case ComputeBackendConfig::RocmOrCpu: return accelerator(ComputeBackend::Rocm).value_or(ComputeBackend::Cpu);
    case ComputeBackendConfig::VulkanOrCpu: return accelerator(ComputeBackend::Vulkan).value_or(ComputeBackend::Cpu);
    case ComputeBackendConfig::MetalOrCpu: return accelerator(ComputeBackend::Metal).value_or(ComputeBackend::Cpu);
  }
  // Reached only by a value outside the enumerators, since each named case returns.
  return ComputeBackend::Cpu;
}

std::string_view member_name(BuildInstallStatus status) { return kStatusMember[static_cast<int>(status)]; }

std::optional<BuildInstallStatus> build_install_status_from_member(std::string_view name) {
  // The bound has to grow with kStatusMember. An unknown name gives nullopt, not a default status.
  for (int i = 0; i < 4; ++i) {
    if (kStatusMember[i] == name) return static_cast<BuildInstallStatus>(i);
  }
  return std::nullopt;
}

// Quotes each argument and escapes quotes, backslashes, newlines, carriage returns and tabs, so
// that a"b is shown as "a\"b". An empty set gives ArgSet({}).
std::string debug_string(const ArgSet& args) {
  std::string out = "ArgSet({";
  bool first = true;
  for (const auto& arg : args) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    for (char c : arg) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
      }
    }
    out += '"';
  }
  return out + "})";
}

std::string ToolchainOutcome::to_string() const {
  std::string out = "ToolchainOutcome:\n";
  out += "   Duration: " + duration_debug(duration) + "\n";
  out += "   Repo tag: " + repo_tag + "\n";
  out += "   Status: " + std::string(member_name(status)) + "\n";
  out += "   Compute backend: " + std::string(display_name(compute_backend)) + "\n";
  // An unset optional prints as None, so its line appears in either case.
  out += "   Binary path: " + (binary_path ? binary_path->string() : std::string("None")) + "\n";
  out += "   Error: " + (error ? error->to_string() : std::string("None")) + "\n";
  return out;
}

}  // namespace olv::model_server

#pragma once

// Facts about GPUs that no detection tool reports reliably, looked up by the
// device name: ordered rule lists, first match wins, plain substring tests on
// the lower-cased name.

#include <optional>
#include <string_view>

namespace olv::kavlo::hardware {

struct ComputeCapability {
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const ComputeCapability&, const ComputeCapability&) = default;
};

// Memory of one device in GB (2^30 bytes); 0 when the name is not known.
double estimate_vram_from_name(std::string_view name);
std::optional<ComputeCapability> gpu_compute_capability(std::string_view name);
// Memory bandwidth in GB/s.
std::optional<double> gpu_memory_bandwidth_gbps(std::string_view name);
// NVIDIA devices that use the host's memory as their own.
bool is_nvidia_unified_memory_gpu(std::string_view name);

}  // namespace olv::kavlo::hardware

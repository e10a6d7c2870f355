#pragma once

// One snapshot of the machine: memory, processor and every GPU or NPU found,
// best first. Sizes are GB of 2^30 bytes. Detection never fails: a probe that
// cannot run or be read adds nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo-core/src/hardware/probe.h"

namespace olv::kavlo::hardware {

enum class GpuBackend { Cuda, Metal, Rocm, Vulkan, IntelArc, Cpu, Ascend };

std::string_view to_string(GpuBackend backend);

struct GpuInfo {
  std::string name;
  std::optional<double> vram_gb;  // one device
  std::uint32_t count = 1;
  bool unified_memory = false;
  GpuBackend backend = GpuBackend::Cpu;

  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

struct SystemSpecs {
  double total_ram_gb = 0;
  double available_ram_gb = 0;
  std::uint64_t total_cpu_cores = 0;
  std::string cpu_name = "Unknown CPU";
  std::vector<GpuInfo> gpus;
  bool has_gpu = false;
  std::optional<std::string> gpu_name;
  std::optional<double> gpu_vram_gb;
  std::optional<double> total_gpu_vram_gb;
  std::uint32_t gpu_count = 0;
  bool unified_memory = false;
  GpuBackend backend = GpuBackend::Cpu;

  // Blocking: runs the external tools one after another.
  static SystemSpecs detect(const Probe& probe = Probe::system());
  // The scalar GPU fields from the first (best) entry of `gpus`.
  void fill_gpu_fields();

  static std::vector<GpuInfo> detect_all_gpus(const Probe& probe, std::string_view cpu_name, double total_ram_gb);
  static std::optional<std::uint64_t> parse_vm_stat_line(std::string_view line, std::string_view prefix);
  static std::optional<std::string> lspci_output(const Probe& probe);
  static std::string normalize_gpu_name_for_dedupe(std::string_view name);
  static std::vector<GpuInfo> prefer_discrete_gpus(std::vector<GpuInfo> gpus);

  // The stages of detect_all_gpus that have a name of their own.
  // Stage A: none when the extended query did not succeed.
  static std::optional<std::vector<GpuInfo>> parse_nvidia_smi_extended(const Probe& probe);
  static std::vector<GpuInfo> parse_nvidia_smi_list(const Probe& probe);
  static std::optional<GpuInfo> detect_amd_gpu_rocm_info(const Probe& probe);
  static std::vector<GpuInfo> detect_ascend_npus(const Probe& probe);
  static std::vector<GpuInfo> detect_vulkan_gpu_info(const Probe& probe);
};

}  // namespace olv::kavlo::hardware

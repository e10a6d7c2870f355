#include "kavlo-core/src/hardware/gpu_tables.h"

#include <initializer_list>
#include <string>

#include "kavlo-core/src/text.h"

namespace olv::kavlo::hardware {
namespace {

bool has_any(std::string_view lowered, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (lowered.find(key) != std::string_view::npos) return true;
  }
  return false;
}

struct CapabilityRule {
  std::initializer_list<std::string_view> keys;
  ComputeCapability result;
};

struct ValueRule {
  std::string_view key;
  double value;
};

}  // namespace

bool is_nvidia_unified_memory_gpu(std::string_view name) {
  return has_any(text::lower(name), {"gb10", "gb20", "2e12"});
}

std::optional<ComputeCapability> gpu_compute_capability(std::string_view name) {
  static const CapabilityRule rules[] = {
      {{"5090", "5080", "5070", "5060", "b200", "b100", "gb200", "gb100"}, {10, 0}},
      {{"h100", "h200"}, {9, 0}},
      {{"4090", "4080", "4070", "4060", "l40", "l4"}, {8, 9}},
      {{"a100"}, {8, 0}},
      {{"3090", "3080", "3070", "3060", "a10", "a6000", "a5000", "a4000", "a2000", "a16"}, {8, 6}},
      {{"2080", "2070", "2060", "1660", "1650", "t4"}, {7, 5}},
      {{"v100", "titan v"}, {7, 0}},
      {{"p100", "1080", "1070", "1060", "1050", "p40", "p4"}, {6, 1}},
  };
  const std::string lowered = text::lower(name);
  for (const auto& rule : rules) {
    if (has_any(lowered, rule.keys)) return rule.result;
  }
  return std::nullopt;
}

double estimate_vram_from_name(std::string_view name) {
  static const ValueRule before_integrated[] = {
      // NVIDIA GeForce
      {"5090", 32}, {"5080", 16}, {"5070 ti", 16}, {"5070", 12}, {"5060 ti", 16}, {"5060", 8},
      {"4090", 24}, {"4080", 16}, {"4070 ti", 12}, {"4070", 12}, {"4060 ti", 16}, {"4060", 8},
      {"3090", 24}, {"3080 ti", 12}, {"3080", 10}, {"3070", 8}, {"3060 ti", 8}, {"3060", 12},
      // NVIDIA data centre and workstation
      {"h100", 80}, {"a100", 80}, {"l40", 48}, {"a6000", 48}, {"a5500", 24}, {"a5000", 24},
      {"a4500", 20}, {"a4000", 16}, {"a2000", 12}, {"a10", 24}, {"t4", 16},
      {"gb10", 128}, {"2e12", 128}, {"gb20", 128},
      // AMD Radeon
      {"9070 xt", 16}, {"9070", 12}, {"9060 xt", 16}, {"9060", 8}, {"7900 xtx", 24}, {"7900", 20},
      {"7800", 16}, {"7700", 12}, {"7600", 8}, {"6950", 16}, {"6900", 16}, {"6800", 16},
      {"6750", 12}, {"6700", 12}, {"6650", 8}, {"6600", 8}, {"6500", 4}, {"5700 xt", 8},
      {"5700", 8}, {"5600", 6}, {"5500", 4},
      // AMD integrated (Ryzen)
      {"8060s", 32}, {"8050s", 24}, {"8060", 16}, {"8050", 12}, {"890m", 16}, {"880m", 12},
      {"870m", 8}, {"860m", 8},
  };
  static const ValueRule generic[] = {{"rtx", 8}, {"gtx", 4}, {"rx ", 8}, {"radeon", 8}};

  const std::string lowered = text::lower(name);
  for (const auto& rule : before_integrated) {
    if (lowered.find(rule.key) != std::string::npos) return rule.value;
  }
  // An integrated AMD GPU without a model number shares system memory; count half a GB.
  if (has_any(lowered, {"radeon", "amd"}) &&
      !has_any(lowered, {"rx ", "hd ", " r5 ", " r7 ", " r9 ", "8060", "8050"}) &&
      has_any(lowered, {"graphics", "igpu"})) {
    return 0.5;
  }
  for (const auto& rule : generic) {
    if (lowered.find(rule.key) != std::string::npos) return rule.value;
  }
  return 0.0;
}

std::optional<double> gpu_memory_bandwidth_gbps(std::string_view name) {
  static const ValueRule rules[] = {
      // NVIDIA GeForce 50
      {"5090", 1792}, {"5080", 960}, {"5070 ti", 896}, {"5070", 672}, {"5060 ti", 448}, {"5060", 256},
      // NVIDIA GeForce 40
      {"4090", 1008}, {"4080 super", 736}, {"4080", 717}, {"4070 ti super", 672}, {"4070 ti", 504},
      {"4070 super", 504}, {"4070", 504}, {"4060 ti", 288}, {"4060", 272},
      // NVIDIA GeForce 30
      {"3090 ti", 1008}, {"3090", 936}, {"3080 ti", 912}, {"3080", 760}, {"3070 ti", 608}, {"3070", 448},
      {"3060 ti", 448}, {"3060", 360},
      // NVIDIA GeForce 20 and 16
      {"2080 ti", 616}, {"2080 super", 496}, {"2080", 448}, {"2070 super", 448}, {"2070", 448},
      {"2060 super", 448}, {"2060", 336}, {"1660 ti", 288}, {"1660 super", 336}, {"1660", 192},
      {"1650 super", 192}, {"1650", 128},
      // NVIDIA data centre and workstation
      {"h100 sxm", 3350}, {"h100", 2039}, {"h200", 4800}, {"a100 sxm", 2039}, {"a100", 1555},
      {"l40s", 864}, {"l40", 864}, {"l4", 300}, {"a10g", 600}, {"a10", 600}, {"t4", 320},
      {"v100 sxm", 900}, {"v100", 897}, {"a6000", 768}, {"a5000", 768}, {"a4000", 448},
      // AMD Radeon
      {"9070 xt", 624}, {"9070", 488}, {"7900 xtx", 960}, {"7900 xt", 800}, {"7900 gre", 576},
      {"7800 xt", 624}, {"7700 xt", 432}, {"7600", 288}, {"6950 xt", 576}, {"6900 xt", 512},
      {"6800 xt", 512}, {"6800", 512}, {"6700 xt", 384}, {"6600 xt", 256}, {"6600", 224},
      // AMD Instinct
      {"mi300x", 5300}, {"mi300", 5300}, {"mi250x", 3277}, {"mi250", 3277}, {"mi210", 1638}, {"mi100", 1229},
      // Apple silicon
      {"m4 ultra", 819}, {"m4 max", 546}, {"m4 pro", 273}, {"m4", 120}, {"m3 ultra", 800}, {"m3 max", 400},
      {"m3 pro", 150}, {"m3", 100}, {"m2 ultra", 800}, {"m2 max", 400}, {"m2 pro", 200}, {"m2", 100},
      {"m1 ultra", 800}, {"m1 max", 400}, {"m1 pro", 200}, {"m1", 68},
  };
  static_assert(sizeof(rules) / sizeof(rules[0]) == 88);
  const std::string lowered = text::lower(name);
  for (const auto& rule : rules) {
    if (lowered.find(rule.key) != std::string::npos) return rule.value;
  }
  return std::nullopt;
}

}  // namespace olv::kavlo::hardware

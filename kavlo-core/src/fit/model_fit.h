#pragma once

// How one catalogue model would run on the detected machine: where its
// weights live, how much memory that takes against what is there, the
// quantisation that suits the hardware, the expected speed, a 0-100 score and
// notes. A pure computation (it reads KAVLO_DDR_BANDWIDTH, nothing else).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo-core/src/hardware/system_specs.h"
#include "kavlo-core/src/models/records.h"

namespace olv::kavlo::fit {

enum class RunMode { Gpu, MoeOffload, CpuOffload, CpuOnly, TensorParallel };
enum class FitLevel { Perfect, Good, Marginal, TooTight };
enum class InferenceRuntime { LlamaCpp, Mlx, Vllm };

std::string_view to_string(RunMode mode);

struct ScoreWeights {
  double quality = 0;
  double speed = 0;
  double fit = 0;
  double context = 0;
};

struct FitProfile {
  std::optional<std::uint32_t> context_cap;
  double gpu_bandwidth_efficiency = 0.55;
  double speed_gpu = 1.0;
  double speed_tensor_parallel = 0.9;
  double speed_moe_offload = 0.8;
  double speed_cpu_offload = 0.5;
  double speed_cpu_only = 0.3;
  // Indexed by UseCase.
  std::array<ScoreWeights, 6> weights = {{
      {0.45, 0.30, 0.15, 0.10},  // General
      {0.50, 0.20, 0.15, 0.15},  // Coding
      {0.55, 0.15, 0.15, 0.15},  // Reasoning
      {0.40, 0.35, 0.15, 0.10},  // Chat
      {0.50, 0.20, 0.15, 0.15},  // Multimodal
      {0.30, 0.40, 0.20, 0.10},  // Embedding
  }};

  double speed_factor(RunMode mode) const;
};

struct ScoreComponents {
  double quality = 0;
  double speed = 0;
  double fit = 0;
  double context = 0;
};

struct ModelFit {
  models::LlmModel model;
  FitLevel fit_level = FitLevel::TooTight;
  RunMode run_mode = RunMode::CpuOnly;
  InferenceRuntime runtime = InferenceRuntime::LlamaCpp;
  double memory_required_gb = 0;
  double memory_available_gb = 0;
  double utilization_pct = 0;
  double estimated_tps = 0;
  double score = 0;
  ScoreComponents score_components;
  std::string best_quant;
  models::UseCase use_case = models::UseCase::General;
  std::vector<std::string> notes;
  std::optional<double> moe_offloaded_gb;
  bool fits_with_kv_compression = false;

  // Automatic runtime, default profile.
  static ModelFit analyze_with_context_limit(const models::LlmModel& model, const hardware::SystemSpecs& specs,
                                             std::optional<std::uint32_t> context_limit);
  static ModelFit analyze_inner(const models::LlmModel& model, const hardware::SystemSpecs& specs,
                                std::optional<std::uint32_t> context_limit, std::optional<InferenceRuntime> runtime,
                                const std::optional<FitProfile>& profile);
};

struct MemoryPath {
  double required = 0;
  RunMode run_mode = RunMode::Gpu;
  double available = 0;
};

double estimate_tps(const models::LlmModel& model, std::string_view quant, const hardware::SystemSpecs& specs,
                    RunMode mode, InferenceRuntime runtime, const FitProfile& profile);
MemoryPath moe_offload_path(const models::LlmModel& model, InferenceRuntime runtime, double ram_gb, double vram_gb,
                            double full_gpu_gb, std::vector<std::string>& notes);
bool backend_compatible(const models::LlmModel& model, const hardware::SystemSpecs& specs);
// KAVLO_DDR_BANDWIDTH as a decimal float, else 50.
double ddr_bandwidth_gbps();

}  // namespace olv::kavlo::fit

/*
 * Estimates how one model would run on a given machine and turns that into a fit level, a score
 * and notes. analyze_inner drives it in a fixed order: context, runtime, memory path, fit level,
 * best quantisation, speed, score. Each step reads what earlier ones settled, so the order
 * matters. The quantisation search serves twice, first to size the memory path and later to name
 * the best quantisation for the memory that path offers. Notes gather in one list along the way,
 * in the order the decisions are made.
 */
#include "kavlo-core/src/fit/model_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

#include "kavlo-core/src/hardware/gpu_tables.h"
#include "kavlo-core/src/models/catalogue.h"
#include "kavlo-core/src/models/quant.h"
#include "kavlo-core/src/text.h"
#include "platform/json/detail/utf8.h"

namespace olv::kavlo::fit {
namespace {

using hardware::GpuBackend;
using hardware::SystemSpecs;
using models::LlmModel;
using models::ModelFormat;
using models::UseCase;

// Turns byte counts into the GB figures that are compared with RAM and VRAM sizes.
constexpr double kGiB = 1073741824.0;
// Tried from the front, so 8-bit wins over 4-bit whenever both fit.
constexpr std::string_view kMlxLadder[] = {"mlx-8bit", "mlx-4bit"};

// The speed and the context length at which a use case earns the full 100 points for each.
struct Targets {
  double speed_tps;
  std::uint32_t context;
};

// Embedding asks for far more speed: 100 tokens a second scores 100 for chat but 100 / 200 = 50
// for embedding.
Targets targets_of(UseCase use_case) {
  switch (use_case) {
    case UseCase::General: return {40, 4096};
    case UseCase::Coding: return {40, 8192};
    case UseCase::Reasoning: return {25, 8192};
    case UseCase::Chat: return {40, 4096};
    case UseCase::Multimodal: return {40, 4096};
    case UseCase::Embedding: return {200, 512};
  }
  return {40, 4096};
}

// Models in these formats keep their own quantisation: analyze_inner runs them on vLLM unless told
// otherwise and skips the search for a better one.
bool is_quantized_for_vllm(const LlmModel& m) { return m.format == ModelFormat::awq || m.format == ModelFormat::gptq; }

// The memory figure belongs to the context that was tried, which may be half of the one asked for.
struct Found {
  std::string quant;
  double memory_gb = 0;
};

// The quantisation search: the first candidate that fits the budget at the
// effective context, then at half of it; for MLX the GGUF ladder last.
std::optional<Found> search(const LlmModel& m, InferenceRuntime runtime, std::uint32_t context, double budget) {
  // There is no ladder for vLLM, so callers must supply their own figure when the search comes
  // back empty.
  if (runtime == InferenceRuntime::Vllm) return std::nullopt;
  auto pass = [&](std::uint32_t ctx) -> std::optional<Found> {
    auto try_list = [&](auto& list) -> std::optional<Found> {
      for (std::string_view q : list) {
        const double need = models::estimate_memory_gb(m, q, ctx);
        // The first fit wins, not the smallest or the largest, so the order of the list decides
        // the preference.
        if (need <= budget) return Found{std::string(q), need};
      }
      return std::nullopt;
    };
    return runtime == InferenceRuntime::Mlx ? try_list(kMlxLadder) : try_list(models::kQuantLadder);
  };
  // The whole ladder is tried at full context before any halving, so a lower quantisation at full
  // context beats a higher one at half.
  if (auto first = pass(context)) return first;
  // The limit keeps the halved context at 1024 tokens or more.
  if (context >= 2048) {
    if (auto second = pass(context / 2)) return second;
  }
  if (runtime == InferenceRuntime::Mlx) {
    if (auto best = models::best_quant_for_budget(m, budget, context)) return Found{best->quant, best->memory_gb};
  }
  return std::nullopt;
}

double expert_factor(std::optional<std::uint32_t> experts) {
  if (!experts) return 0.8;
  if (*experts < 9) return 0.95;
  if (*experts < 17) return 0.9;
  if (*experts < 33) return 0.82;
  if (*experts < 65) return 0.73;
  return 0.65;
}

// Stands in for memory bandwidth when the GPU is not in the table. estimate_tps divides it by
// billions of parameters, so 220 for a 7B model gives about 31 tokens a second before the other
// factors.
double backend_constant(GpuBackend backend, InferenceRuntime runtime) {
  switch (backend) {
    case GpuBackend::Cuda: return 220;
    case GpuBackend::Metal: return runtime == InferenceRuntime::Mlx ? 250 : 160;
    case GpuBackend::Rocm: return 180;
    case GpuBackend::Vulkan: return 150;
    case GpuBackend::IntelArc: return 100;
    case GpuBackend::Cpu: return 90;
    case GpuBackend::Ascend: return 390;
  }
  return 90;
}

// Starts from the model's size, then adds the family, quantisation and use-case terms. A 7B model
// named qwen-coder gets 75 + 2 + 6 = 83 for coding, before the quantisation term.
double quality_score(const LlmModel& m, std::string_view best_quant, UseCase use_case) {
  const double p = models::params_b(m);
  double q = p < 1 ? 30 : p < 3 ? 45 : p < 7 ? 60 : p < 10 ? 75 : p < 20 ? 82 : p < 40 ? 89 : 95;
  const std::string name = text::lower(m.name);
  struct Bonus {
    std::string_view word;
    double points;
  };
  static constexpr Bonus families[] = {{"qwen", 2},  {"deepseek", 3}, {"llama", 2}, {"mistral", 1},
                                       {"mixtral", 1}, {"gemma", 1},  {"phi", 0},   {"starcoder", 1}};
  // Only the first match in table order counts: a name with both deepseek and qwen gets 2 points,
  // not 3. The zero for phi still ends the search.
  for (const auto& f : families) {
    if (text::contains(name, f.word)) {
      q += f.points;
      break;
    }
  }
  // The term is added as it stands, so a loss of quality has to arrive as a negative number.
  q += models::quant_quality_penalty(best_quant);
  switch (use_case) {
    case UseCase::Coding:
      if (text::contains_any(name, {"code", "starcoder", "wizard"})) q += 6;
      break;
    case UseCase::Reasoning:
      if (p >= 13) q += 5;
      break;
    case UseCase::Multimodal:
      if (text::contains(name, "vision") || text::contains(text::lower(m.use_case), "vision")) q += 6;
      break;
    default: break;
  }
  return std::clamp(q, 0.0, 100.0);
}

// Rewards using the memory well without filling it. 4 of 16 GB gives 60 + 80 * 0.25 = 80, 12 of 16
// gives 100, 14 of 16 gives 70 and 15.5 of 16 gives 50.
double fit_score(double required, double available) {
  // Leaving here first also keeps the division below away from zero.
  if (available <= 0 || required > available) return 0;
  const double u = required / available;
  if (u <= 0.5) return 60 + 80 * u;
  if (u <= 0.8) return 100;
  if (u <= 0.9) return 70;
  return 50;
}

// Compares the model's own maximum, not the capped context: against a target of 8192, a length of
// 4096 gives 70 and 2048 gives 30.
double context_score(std::uint32_t context_length, std::uint32_t target) {
  if (context_length >= target) return 100;
  if (context_length >= target / 2) return 70;
  return 30;
}

}  // namespace

std::string_view to_string(RunMode mode) {
  switch (mode) {
    case RunMode::Gpu: return "Gpu";
    case RunMode::MoeOffload: return "MoeOffload";
    case RunMode::CpuOffload: return "CpuOffload";
    case RunMode::CpuOnly: return "CpuOnly";
    case RunMode::TensorParallel: return "TensorParallel";
  }
  return "Gpu";
}

// A plain multiplier on the estimated speed. The two formulas that add up RAM and GPU time for
// expert offloading do not use it.
double FitProfile::speed_factor(RunMode mode) const {
  switch (mode) {
    case RunMode::Gpu: return speed_gpu;
    case RunMode::MoeOffload: return speed_moe_offload;
    case RunMode::CpuOffload: return speed_cpu_offload;
    case RunMode::CpuOnly: return speed_cpu_only;
    case RunMode::TensorParallel: return speed_tensor_parallel;
  }
  return 1.0;
}

double ddr_bandwidth_gbps() {
  const char* raw = std::getenv("KAVLO_DDR_BANDWIDTH");
  // The text check comes before parsing, so a malformed value falls back to the default just like
  // an unset one.
  if (!raw || !json::detail::is_valid_utf8(raw)) return 50.0;
  return text::parse_f64(raw).value_or(50.0);
}

// With a known GPU bandwidth, speed is bandwidth over the bytes read per token; otherwise, and
// whenever the CPU does all the work, it is a constant over the parameter count.
double estimate_tps(const LlmModel& m, std::string_view quant, const SystemSpecs& specs, RunMode mode,
                    InferenceRuntime runtime, const FitProfile& profile) {
  // A mixture-of-experts model touches only its active parameters per token, so those count when
  // they are known. The unit is billions.
  double p = (m.is_moe && m.active_parameters) ? static_cast<double>(*m.active_parameters) / 1e9 : models::params_b(m);
  // Keeps the divisions below finite for tiny models or a count of zero.
  p = std::max(p, 0.1);
  const std::optional<double> bandwidth =
      specs.gpu_name ? hardware::gpu_memory_bandwidth_gbps(*specs.gpu_name) : std::nullopt;
  const double cpu_bonus = specs.total_cpu_cores > 7 ? 1.1 : 1.0;
  double tps = 0;
  if (bandwidth && mode != RunMode::CpuOnly) {
    // Billions of parameters times bytes per parameter gives GB per token. 8 GB at 1000 GB/s and
    // an efficiency of 0.55 gives 68.75 tokens a second.
    const double size = p * models::quant_bytes_per_param(quant);
    const double e = profile.gpu_bandwidth_efficiency;
    if (mode == RunMode::MoeOffload && m.is_moe) {
      // The times of the two memories add up, so the slower one dominates: 5 GB at 50 GB/s takes
      // 0.1 s, at 550 GB/s about 0.009 s, together some 9 tokens a second.
      tps = 1.0 / (size / ddr_bandwidth_gbps() + size / (*bandwidth * e));
    } else if (mode == RunMode::Gpu && m.is_moe) {
      // Uses the whole model rather than the active part; the expert factor then lowers the result
      // further.
      const double total = models::params_b(m) * models::quant_bpp(quant);
      tps = *bandwidth / total * e * expert_factor(m.num_experts) * profile.speed_factor(RunMode::Gpu);
    } else {
      tps = *bandwidth / size * e * profile.speed_factor(mode);
    }
  } else {
    const double k = backend_constant(specs.backend, runtime);
    const double base = k / p * models::quant_speed_multiplier(quant) * cpu_bonus;
    switch (mode) {
      case RunMode::Gpu: tps = base * profile.speed_factor(RunMode::Gpu); break;
      case RunMode::MoeOffload: {
        const double size = p * models::quant_bytes_per_param(quant);
        // The byte sizes cancel in the second term, leaving p / k: the GPU share takes the time
        // the constant alone would give.
        tps = 1.0 / (size / ddr_bandwidth_gbps() + size / (k * models::quant_bytes_per_param(quant)));
        tps = std::max(tps, 0.1) * cpu_bonus;
        break;
      }
      case RunMode::CpuOffload: tps = base * profile.speed_factor(RunMode::CpuOffload); break;
      case RunMode::TensorParallel: tps = base * profile.speed_factor(RunMode::TensorParallel); break;
      case RunMode::CpuOnly:
        // Uses the CPU constant even when the backend is a GPU, because nothing runs there in this
        // mode; base would carry the GPU's constant.
        tps = (90.0 / p * models::quant_speed_multiplier(quant) * cpu_bonus) * profile.speed_factor(RunMode::CpuOnly);
        break;
    }
  }
  // The floor keeps results positive, so a value of exactly 0.1 may mean anything slower.
  return std::max(tps, 0.1);
}

// Places a model that does not fit in VRAM whole. It tries active experts in VRAM with the rest in
// RAM, then everything in RAM, and last reports a shortage. The reasons are appended to the
// caller's notes.
MemoryPath moe_offload_path(const LlmModel& m, InferenceRuntime runtime, double ram_gb, double vram_gb,
                            double full_gpu_gb, std::vector<std::string>& notes) {
  const std::uint32_t active_experts = m.active_experts.value_or(0);
  const std::uint32_t num_experts = m.num_experts.value_or(0);
  if (m.is_moe && m.active_parameters && m.parameters_raw) {
    const double active = static_cast<double>(*m.active_parameters);
    // Clamped so that an active count above the total cannot yield negative memory.
    const double inactive = std::max(static_cast<double>(*m.parameters_raw) - active, 0.0);
    std::vector<std::string_view> candidates;
    if (runtime == InferenceRuntime::Mlx) candidates.assign(std::begin(kMlxLadder), std::end(kMlxLadder));
    // The GGUF ladder follows for every runtime, so MLX falls back to it after its own two
    // entries.
    candidates.insert(candidates.end(), models::kQuantLadder.begin(), models::kQuantLadder.end());
    for (std::string_view q : candidates) {
      const double bpp = models::quant_bpp(q);
      // Adds a tenth on top and asks for at least 0.5 GB. 13 billion active parameters at 0.5
      // bytes each are 6.05 GB, or 6.66 GB with the margin.
      const double gpu_need = std::max(bpp * active / kGiB * 1.1, 0.5);
      const double ram_need = inactive * bpp / kGiB;
      // Both halves must fit at the same quantisation; room in one memory does not make up for the
      // other.
      if (gpu_need <= vram_gb && ram_need <= ram_gb) {
        notes.push_back(fmt::format("MoE: {}/{} experts active in VRAM ({:.1f} GB) at {}", active_experts, num_experts,
                                    gpu_need, q));
        notes.push_back(fmt::format("Inactive experts offloaded to system RAM ({:.1f} GB)", ram_need));
        // Only the VRAM share is returned as required, to be weighed against VRAM; the RAM share
        // and the quantisation go into the notes alone.
        return {gpu_need, RunMode::MoeOffload, vram_gb};
      }
    }
  }
  // Uses the catalogue's minimum here, with no search for a smaller quantisation.
  if (m.min_ram_gb <= ram_gb) {
    notes.emplace_back("MoE: insufficient VRAM for expert offloading");
    notes.emplace_back("Spilling entire model to system RAM");
    notes.emplace_back("Performance will be significantly reduced");
    return {m.min_ram_gb, RunMode::CpuOffload, ram_gb};
  }
  double moe = full_gpu_gb;
  if (m.is_moe && m.active_parameters) {
    moe = std::max(models::quant_bpp(m.quantization) * static_cast<double>(*m.active_parameters) / kGiB * 1.1, 0.5);
  }
  notes.emplace_back("Insufficient VRAM and system RAM");
  notes.push_back(fmt::format("Need {:.1f} GB VRAM (full) or {:.1f} GB (MoE offload) + RAM", full_gpu_gb, moe));
  // analyze_inner calls this only when the full size exceeds VRAM, so these figures lead to
  // TooTight there.
  return {full_gpu_gb, RunMode::Gpu, vram_gb};
}

// Tells whether the backend can run the model's format at all, apart from memory. analyze_inner
// does not ask, so a fit can exist for a model that is turned down here.
bool backend_compatible(const LlmModel& m, const SystemSpecs& specs) {
  if (models::is_mlx_model(m)) return specs.backend == GpuBackend::Metal && specs.unified_memory;
  if (!is_quantized_for_vllm(m)) return true;
  if (specs.backend == GpuBackend::Rocm) return true;
  if (specs.backend != GpuBackend::Cuda) return false;
  const std::string_view q = m.quantization;
  // The names must match exactly, including case; other quantisations pass on any CUDA device.
  if ((q == "GPTQ-Int4" || q == "GPTQ-Int8" || q == "AWQ-4bit" || q == "AWQ-8bit") && specs.gpu_name) {
    if (auto cc = hardware::gpu_compute_capability(*specs.gpu_name)) {
      // Demands compute capability 7.5 or higher: 7.0 fails, 7.5 and 8.0 pass. A GPU missing from
      // the table is let through below.
      return (cc->major == 7 && cc->minor >= 5) || cc->major >= 8;
    }
  }
  return true;
}

ModelFit ModelFit::analyze_with_context_limit(const LlmModel& model, const SystemSpecs& specs,
                                              std::optional<std::uint32_t> context_limit) {
  return analyze_inner(model, specs, context_limit, std::nullopt, std::nullopt);
}

// An empty runtime means choosing one from the model and the machine; an empty profile means the
// defaults. No failure is returned: a model that does not fit comes back as TooTight with its
// figures filled in.
ModelFit ModelFit::analyze_inner(const LlmModel& m, const SystemSpecs& specs,
                                 std::optional<std::uint32_t> context_limit,
                                 std::optional<InferenceRuntime> requested_runtime,
                                 const std::optional<FitProfile>& requested_profile) {
  static const FitProfile default_profile;
  const FitProfile& profile = requested_profile ? *requested_profile : default_profile;

  ModelFit fit;
  fit.model = m;
  std::vector<std::string>& notes = fit.notes;

  // Context and first estimate.
  std::uint32_t context = std::min(context_limit.value_or(8192), m.context_length);
  // The profile can only lower the context. With no limit given, a model of 131072 tokens is
  // estimated at 8192, and a profile cap of 4096 brings that to 4096.
  if (profile.context_cap && *profile.context_cap < context) context = *profile.context_cap;
  if (context < m.context_length) {
    notes.push_back(fmt::format(
        "Context capped at {} tokens for estimation (model supports up to {}; use --max-context to override)", context,
        m.context_length));
  }
  fit.use_case = models::use_case_from_model(m);
  const double default_estimate = models::estimate_memory_gb(m, m.quantization, context);
  const double full_gpu = m.min_vram_gb.value_or(m.min_ram_gb);

  // Runtime.
  InferenceRuntime runtime = InferenceRuntime::LlamaCpp;
  // A request beats the model's format, and the format beats the machine: an AWQ model gets vLLM
  // even on unified-memory Metal.
  if (requested_runtime) {
    runtime = *requested_runtime;
  } else if (is_quantized_for_vllm(m)) {
    runtime = InferenceRuntime::Vllm;
  } else if (specs.backend == GpuBackend::Metal && specs.unified_memory) {
    runtime = InferenceRuntime::Mlx;
  }
  fit.runtime = runtime;
  // Captures runtime and context by reference, so both must be settled before the first call.
  auto search_figure = [&](double budget) -> std::optional<double> {
    auto found = search(m, runtime, context, budget);
    return found ? std::optional<double>(found->memory_gb) : std::nullopt;
  };

  // Memory path.
  MemoryPath path;
  // The two kinds of machine report memory in different fields: the single pool for unified
  // memory, the total over GPUs otherwise.
  const bool unified_known = specs.unified_memory && specs.gpu_vram_gb.has_value();
  const bool discrete_known = !specs.unified_memory && specs.total_gpu_vram_gb.has_value();
  // A GPU of unknown memory size is planned for as if it were absent, since there is no budget to
  // check against.
  if (!specs.has_gpu || (!unified_known && !discrete_known)) {
    if (specs.has_gpu && !specs.unified_memory) notes.emplace_back("GPU detected but VRAM unknown");
    notes.emplace_back("CPU-only: model loaded into system RAM");
    path.run_mode = RunMode::CpuOnly;
    path.available = specs.available_ram_gb;
    if (m.is_moe) {
      notes.emplace_back("MoE architecture, but expert offloading requires a GPU");
      path.required = m.min_ram_gb;
    } else {
      // When nothing on the ladder fits, the estimate at the model's own quantisation stands in,
      // so a shortfall still shows a size. vLLM takes this figure every time, as its search is
      // always empty.
      path.required = search_figure(specs.available_ram_gb).value_or(default_estimate);
    }
  } else if (unified_known) {
    const double budget = *specs.gpu_vram_gb;
    notes.emplace_back("Unified memory: GPU and CPU share the same pool");
    path.run_mode = RunMode::Gpu;
    path.available = budget;
    if (m.is_moe) {
      notes.push_back(fmt::format("MoE: {}/{} experts active (all share unified memory pool)",
                                  m.active_experts.value_or(0), m.num_experts.value_or(0)));
      // Offloading experts gains nothing when CPU and GPU share one pool, so the full size is
      // charged.
      path.required = full_gpu;
    } else {
      path.required = search_figure(budget).value_or(default_estimate);
    }
  } else {
    const double vram = *specs.total_gpu_vram_gb;
    const double ram = specs.available_ram_gb;
    // The dense branches further down rely on the two tests here having taken every
    // mixture-of-experts model.
    if (m.is_moe && full_gpu <= vram) {
      notes.emplace_back("GPU: model loaded into VRAM");
      notes.push_back(fmt::format("MoE: all {} experts loaded in VRAM (optimal)", m.num_experts.value_or(0)));
      path = {full_gpu, RunMode::Gpu, vram};
    } else if (m.is_moe) {
      path = moe_offload_path(m, runtime, ram, vram, full_gpu, notes);
    } else if (auto on_gpu = search_figure(vram)) {
      notes.emplace_back("GPU: model loaded into VRAM");
      path = {*on_gpu, RunMode::Gpu, vram};
    } else if (auto in_ram = runtime == InferenceRuntime::Vllm ? std::nullopt : search_figure(ram)) {
      notes.emplace_back("GPU: insufficient VRAM, spilling to system RAM");
      notes.emplace_back("Performance will be significantly reduced");
      path = {*in_ram, RunMode::CpuOffload, ram};
    } else {
      notes.emplace_back("Insufficient VRAM and system RAM");
      notes.push_back(fmt::format("Need {:.1f} GB VRAM or {:.1f} GB system RAM", full_gpu, m.min_ram_gb));
      path = {default_estimate, RunMode::Gpu, vram};
    }
  }
  fit.run_mode = path.run_mode;
  fit.memory_required_gb = path.required;
  fit.memory_available_gb = path.available;

  // Fit level and utilisation.
  if (path.required > path.available) {
    fit.fit_level = FitLevel::TooTight;
  } else if (path.run_mode == RunMode::CpuOnly) {
    // Without a GPU the level never rises above Marginal, however much RAM is free.
    fit.fit_level = FitLevel::Marginal;
  } else if ((path.run_mode == RunMode::Gpu || path.run_mode == RunMode::TensorParallel) &&
             path.available >= m.recommended_ram_gb) {
    // Perfect compares the recommended size with the memory available, not with the memory
    // required, and is open only to models that run wholly on GPU.
    fit.fit_level = FitLevel::Perfect;
  } else {
    // Good needs a fifth to spare: 10 GB required calls for 12 GB available.
    fit.fit_level = path.available >= 1.2 * path.required ? FitLevel::Good : FitLevel::Marginal;
  }
  // Infinity avoids a division by zero and still sorts after every finite percentage.
  fit.utilization_pct = path.available > 0 ? path.required / path.available * 100.0
                                           : std::numeric_limits<double>::infinity();

  // Run-mode notes and offloaded size.
  switch (path.run_mode) {
    case RunMode::CpuOnly:
      notes.emplace_back("No GPU -- inference will be slow");
      if (specs.total_cpu_cores <= 3) notes.emplace_back("Low CPU core count may bottleneck inference");
      break;
    case RunMode::CpuOffload:
      if (specs.total_cpu_cores <= 3) notes.emplace_back("Low CPU core count may bottleneck inference");
      break;
    case RunMode::MoeOffload:
      if (m.is_moe && m.active_parameters && m.parameters_raw) {
        const double inactive =
            std::max(static_cast<double>(*m.parameters_raw) - static_cast<double>(*m.active_parameters), 0.0);
        // Sized at the model's own quantisation, not at the candidate the memory path settled on.
        fit.moe_offloaded_gb = inactive * models::quant_bpp(m.quantization) / kGiB;
      }
      break;
    default: break;
  }

  // Best quantisation for the hardware.
  fit.best_quant = m.quantization;
  // Searches again with the memory of the chosen path. It must run before the speed and quality
  // steps, which both read best_quant.
  if (!is_quantized_for_vllm(m)) {
    if (auto found = search(m, runtime, context, path.available)) fit.best_quant = found->quant;
  }
  if (fit.best_quant != m.quantization) {
    notes.push_back(fmt::format("Best quantization for hardware: {} (model default: {})", fit.best_quant, m.quantization));
  }

  // Speed.
  fit.estimated_tps = estimate_tps(m, fit.best_quant, specs, path.run_mode, runtime, profile);
  // The two runtimes differ only through the Metal constants, 250 against 160, which is about 56%
  // in full GPU mode. With a known bandwidth the estimates are equal and no note appears.
  if (runtime == InferenceRuntime::Mlx) {
    const double llama = estimate_tps(m, fit.best_quant, specs, path.run_mode, InferenceRuntime::LlamaCpp, profile);
    // A result at the floor is no real estimate, so a percentage based on it would mean nothing.
    if (llama > 0.1) {
      const double pct = std::round((fit.estimated_tps / llama - 1.0) * 100.0);
      if (pct > 0) {
        notes.push_back(fmt::format("MLX runtime: ~{}% faster than llama.cpp ({:.1f} vs {:.1f} tok/s)",
                                    static_cast<long long>(pct), fit.estimated_tps, llama));
      }
    }
  }

  // Sub-scores and the composite.
  const Targets targets = targets_of(fit.use_case);
  fit.score_components.quality = quality_score(m, fit.best_quant, fit.use_case);
  // Speed beyond the target earns nothing more: 20 tokens a second against 40 gives 50, while 40
  // and 80 both give 100.
  fit.score_components.speed = std::clamp(fit.estimated_tps / targets.speed_tps * 100.0, 0.0, 100.0);
  fit.score_components.fit = fit_score(path.required, path.available);
  fit.score_components.context = context_score(m.context_length, targets.context);
  // The enum value is the index, so the order of UseCase and the order of the weights table must
  // change together.
  const ScoreWeights& w = profile.weights[static_cast<std::size_t>(fit.use_case)];
  // With the general weights, parts of 80, 50, 100 and 70 give 36 + 15 + 15 + 7 = 73.
  const double raw = fit.score_components.quality * w.quality + fit.score_components.speed * w.speed +
                     fit.score_components.fit * w.fit + fit.score_components.context * w.context;
  fit.score = std::round(raw * 10.0) / 10.0;
  if (fit.estimated_tps > 0) notes.push_back(fmt::format("Baseline estimated speed: {:.1f} tok/s", fit.estimated_tps));

  // Would a compressed key/value cache make it fit?
  if (fit.fit_level == FitLevel::TooTight && specs.backend == GpuBackend::Cuda) {
    // Adds weights, compressed cache and a fixed 0.5 GB. This sets only the flag; the level stays
    // TooTight and the score is unchanged.
    fit.fits_with_kv_compression = models::quant_bpp(fit.best_quant) * models::params_b(m) +
                                       models::kv_cache_gb(m, context, models::KvQuant::Compressed) + 0.5 <=
                                   path.available;
  }
  return fit;
}

}  // namespace olv::kavlo::fit

/*
 * Feeds model records and hand-built machines to ModelFit::analyze_with_context_limit and checks
 * the run mode, fit level, quantisation, memory figures and notes that come back. machine() builds
 * the hardware side, and a test changes the few model fields its case depends on. Notes are mostly
 * compared by index, so their order matters: a context cap note comes first and moves the others
 * back by one. The backend check, the speed estimate and the memory bandwidth setting are also
 * tested directly.
 */
#include "kavlo-core/src/fit/model_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kavlo-core/src/models/quant.h"
#include "kavlo-core/tests/model_fixtures.h"

namespace olv::kavlo::fit {
namespace {

using hardware::GpuBackend;
using hardware::GpuInfo;
using hardware::SystemSpecs;
using models::LlmModel;
namespace fixtures = models::testing;

// All RAM counts as available; a test that needs less lowers the field afterwards. fill_gpu_fields
// runs after the list is moved in, since the summary fields follow from it.
SystemSpecs machine(std::vector<GpuInfo> gpus, double ram_gb = 32, std::uint64_t cores = 16) {
  SystemSpecs s;
  s.total_ram_gb = ram_gb;
  s.available_ram_gb = ram_gb;
  s.total_cpu_cores = cores;
  s.cpu_name = "Test CPU";
  s.gpus = std::move(gpus);
  s.fill_gpu_fields();
  return s;
}

SystemSpecs rtx4090() { return machine({{"NVIDIA GeForce RTX 4090", 24.0, 1, false, GpuBackend::Cuda}}); }

TEST(FitAnalysis, EmbeddingModelOnAnRtx4090) {
  auto fit = ModelFit::analyze_with_context_limit(fixtures::nomic_embed(), rtx4090(), std::nullopt);
  EXPECT_EQ(fit.fit_level, FitLevel::Perfect);
  EXPECT_EQ(fit.run_mode, RunMode::Gpu);
  EXPECT_EQ(fit.runtime, InferenceRuntime::LlamaCpp);
  EXPECT_EQ(fit.score, 71.5);
  EXPECT_EQ(fit.memory_available_gb, 24.0);
  EXPECT_EQ(fit.best_quant, "Q8_0");
  EXPECT_EQ(fit.use_case, models::UseCase::Embedding);
  // Comparing the whole list also proves that no cap note appears: the model's 2048 tokens are
  // below the default limit of 8192. The speed is 1008 / 0.136731648 * 0.55 = 4054.7, bandwidth
  // over billions of parameters at one byte each, times the 0.55 also used in the expert test
  // below.
  EXPECT_EQ(fit.notes, (std::vector<std::string>{"GPU: model loaded into VRAM",
                                                 "Best quantization for hardware: Q8_0 (model default: Q4_K_M)",
                                                 "Baseline estimated speed: 4054.7 tok/s"}));
}

TEST(FitAnalysis, ContextCapNote) {
  auto fit = ModelFit::analyze_with_context_limit(fixtures::qwen25_7b(), rtx4090(), std::nullopt);
  ASSERT_FALSE(fit.notes.empty());
  EXPECT_EQ(fit.notes.front(),
            "Context capped at 8192 tokens for estimation (model supports up to 32768; use --max-context to override)");
  LlmModel short_context = fixtures::qwen25_7b();
  short_context.context_length = 4096;
  fit = ModelFit::analyze_with_context_limit(short_context, rtx4090(), std::nullopt);
  EXPECT_EQ(fit.notes.front(), "GPU: model loaded into VRAM");
  // A limit given by the caller replaces the default of 8192 and is the figure named in the note.
  fit = ModelFit::analyze_with_context_limit(fixtures::qwen25_7b(), rtx4090(), 1000);
  EXPECT_EQ(fit.notes.front(),
            "Context capped at 1000 tokens for estimation (model supports up to 32768; use --max-context to override)");
}

TEST(FitAnalysis, AppleSiliconUsesTheWholeUnifiedPoolWithMlx) {
  SystemSpecs apple = machine({{"Apple Silicon", 16.0, 1, true, GpuBackend::Metal}}, 16);
  apple.available_ram_gb = 6;
  auto fit = ModelFit::analyze_with_context_limit(fixtures::qwen25_7b(), apple, std::nullopt);
  EXPECT_EQ(fit.runtime, InferenceRuntime::Mlx);
  EXPECT_EQ(fit.run_mode, RunMode::Gpu);
  EXPECT_EQ(fit.memory_available_gb, 16.0);
  EXPECT_EQ(fit.best_quant, "mlx-8bit");
  EXPECT_DOUBLE_EQ(fit.memory_required_gb, models::estimate_memory_gb(fixtures::qwen25_7b(), "mlx-8bit", 8192));
  EXPECT_EQ(fit.notes[1], "Unified memory: GPU and CPU share the same pool");
  // "Apple Silicon" has no bandwidth entry: the backend constants 250 (MLX) and 160 decide.
  const std::string mlx_note = "MLX runtime: ~56% faster than llama.cpp (";
  // 250 / 160 = 1.5625, hence 56 %. The note is found by its start, so its place in the list and
  // the figures in its brackets are not fixed here.
  EXPECT_TRUE(std::any_of(fit.notes.begin(), fit.notes.end(),
                          [&](const std::string& n) { return n.starts_with(mlx_note); }));
}

TEST(FitAnalysis, AwqNeedsComputeCapability75OnCuda) {
  LlmModel awq = fixtures::qwen25_7b();
  awq.format = models::ModelFormat::awq;
  awq.quantization = "AWQ-4bit";
  struct Case {
    GpuInfo gpu;
    bool compatible;
  };
  // A GTX 1080 has capability 6.1, below 7.5, and is refused, while a CUDA card of unknown
  // capability is let through. ROCm is accepted without a capability; Vulkan is not.
  const Case cases[] = {
      {{"NVIDIA GeForce GTX 1080", 8.0, 1, false, GpuBackend::Cuda}, false},
      {{"NVIDIA GeForce RTX 2080", 8.0, 1, false, GpuBackend::Cuda}, true},
      {{"NVIDIA Mystery", 8.0, 1, false, GpuBackend::Cuda}, true},
      {{"AMD Radeon RX 7900 XTX", 24.0, 1, false, GpuBackend::Rocm}, true},
      {{"Some GPU", std::nullopt, 1, false, GpuBackend::Vulkan}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backend_compatible(awq, machine({c.gpu})), c.compatible) << c.gpu.name;
  }
  EXPECT_FALSE(backend_compatible(awq, machine({})));
  // On a discrete GPU an AWQ model that is not a MoE model always ends in the shortage path.
  auto fit = ModelFit::analyze_with_context_limit(awq, machine({cases[1].gpu}), std::nullopt);
  EXPECT_EQ(fit.runtime, InferenceRuntime::Vllm);
  EXPECT_EQ(fit.best_quant, "AWQ-4bit");
  EXPECT_EQ(fit.notes[1], "Insufficient VRAM and system RAM");
  // The figures are the record's own min_vram_gb and min_ram_gb.
  EXPECT_EQ(fit.notes[2], "Need 3.9 GB VRAM or 4.3 GB system RAM");
}

TEST(FitAnalysis, CpuOnlyPathAndNotes) {
  LlmModel m = fixtures::qwen25_7b();
  // 4096 tokens stay below the default limit, so no cap note shifts the indexes checked below.
  m.context_length = 4096;
  auto fit = ModelFit::analyze_with_context_limit(m, machine({}, 32, 2), std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::CpuOnly);
  EXPECT_EQ(fit.fit_level, FitLevel::Marginal);
  ASSERT_GE(fit.notes.size(), 3u);
  EXPECT_EQ(fit.notes[0], "CPU-only: model loaded into system RAM");
  EXPECT_EQ(fit.notes[1], "No GPU -- inference will be slow");
  EXPECT_EQ(fit.notes[2], "Low CPU core count may bottleneck inference");

  // A GPU of unknown memory is analysed as CPU-only, with a note first.
  fit = ModelFit::analyze_with_context_limit(m, machine({{"Some GPU", std::nullopt, 1, false, GpuBackend::Vulkan}}),
                                             std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::CpuOnly);
  EXPECT_EQ(fit.notes[0], "GPU detected but VRAM unknown");
  EXPECT_EQ(fit.notes[1], "CPU-only: model loaded into system RAM");
  EXPECT_EQ(fit.notes[2], "No GPU -- inference will be slow");

  // With no memory at all the utilisation comes out as infinity, and the level and the fit score
  // must still be settled, at TooTight and 0.
  SystemSpecs empty = machine({}, 0);
  fit = ModelFit::analyze_with_context_limit(m, empty, std::nullopt);
  EXPECT_TRUE(std::isinf(fit.utilization_pct));
  EXPECT_EQ(fit.fit_level, FitLevel::TooTight);
  EXPECT_EQ(fit.score_components.fit, 0);
  EXPECT_FALSE(fit.fits_with_kv_compression);
}

TEST(FitAnalysis, SpillToSystemMemory) {
  LlmModel m = fixtures::qwen25_7b();
  m.context_length = 4096;
  const GpuInfo small{"NVIDIA GeForce GTX 1050", 2.0, 1, false, GpuBackend::Cuda};
  auto fit = ModelFit::analyze_with_context_limit(m, machine({small}, 32), std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::CpuOffload);
  EXPECT_EQ(fit.notes[0], "GPU: insufficient VRAM, spilling to system RAM");
  EXPECT_EQ(fit.notes[1], "Performance will be significantly reduced");
  EXPECT_EQ(fit.fit_level, FitLevel::Good);
  // Available RAM below 1.2 times the requirement: only marginal.
  const double q8 = models::estimate_memory_gb(m, "Q8_0", 4096);
  // The figure must be taken for the same quantisation and context as the analysis, Q8_0 at 4096
  // tokens: 1.1 times it covers the requirement but misses 1.2.
  fit = ModelFit::analyze_with_context_limit(m, machine({small}, q8 * 1.1), std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::CpuOffload);
  EXPECT_EQ(fit.fit_level, FitLevel::Marginal);
}

TEST(FitAnalysis, MixtureOfExpertsPaths) {
  // The record's 32768 tokens exceed the default limit, so notes[0] is the cap note and the notes
  // on the chosen path start at index 1.
  const LlmModel moe = fixtures::moe_30b();
  // Whole model in VRAM.
  auto fit = ModelFit::analyze_with_context_limit(moe, rtx4090(), std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::Gpu);
  EXPECT_EQ(fit.memory_required_gb, 15.4);
  EXPECT_EQ(fit.notes[1], "GPU: model loaded into VRAM");
  EXPECT_EQ(fit.notes[2], "MoE: all 128 experts loaded in VRAM (optimal)");
  // Exactly the VRAM still counts as fitting.
  fit = ModelFit::analyze_with_context_limit(
      moe, machine({{"NVIDIA GeForce RTX 4060", 15.4, 1, false, GpuBackend::Cuda}}), std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::Gpu);

  // Active experts in VRAM, the others in system memory.
  fit = ModelFit::analyze_with_context_limit(
      moe, machine({{"NVIDIA GeForce RTX 3070", 8.0, 1, false, GpuBackend::Cuda}}, 32), std::nullopt);
  EXPECT_EQ(fit.run_mode, RunMode::MoeOffload);
  EXPECT_EQ(fit.notes[1], "MoE: 8/128 experts active in VRAM (3.2 GB) at Q8_0");
  EXPECT_EQ(fit.notes[2], "Inactive experts offloaded to system RAM (26.4 GB)");
  ASSERT_TRUE(fit.moe_offloaded_gb);
  // The 27 billion inactive parameters, 30 less 3 active, at 0.58 bytes each: about 14.6 GiB.
  EXPECT_DOUBLE_EQ(*fit.moe_offloaded_gb, 27e9 * 0.58 / 1073741824.0);

  // Neither way fits.
  fit = ModelFit::analyze_with_context_limit(
      moe, machine({{"NVIDIA GeForce GTX 1050", 0.4, 1, false, GpuBackend::Cuda}}, 4), std::nullopt);
  // A model that fits nowhere still carries run mode Gpu, so the mode means little until the fit
  // level has been read.
  EXPECT_EQ(fit.run_mode, RunMode::Gpu);
  EXPECT_EQ(fit.fit_level, FitLevel::TooTight);
  EXPECT_EQ(fit.notes[1], "Insufficient VRAM and system RAM");
  EXPECT_EQ(fit.notes[2], "Need 15.4 GB VRAM (full) or 1.8 GB (MoE offload) + RAM");

  // Unified memory: everything shares one pool.
  fit = ModelFit::analyze_with_context_limit(moe, machine({{"Apple M3 Max", 64.0, 1, true, GpuBackend::Metal}}),
                                             std::nullopt);
  EXPECT_EQ(fit.notes[2], "MoE: 8/128 experts active (all share unified memory pool)");
  // CPU only.
  fit = ModelFit::analyze_with_context_limit(moe, machine({}), std::nullopt);
  EXPECT_EQ(fit.notes[2], "MoE architecture, but expert offloading requires a GPU");
  EXPECT_EQ(fit.memory_required_gb, 16.8);
}

TEST(FitAnalysis, ExpertFactorOfTheGpuSpeed) {
  LlmModel moe = fixtures::moe_30b();
  const SystemSpecs specs = rtx4090();
  const FitProfile profile;
  // Bandwidth over model size at 0.58 bytes for a parameter, times 0.55: 1008 / 17.4 * 0.55 = 31.9
  // tokens a second. With 8 experts the expected result is 31.9 * 0.95 = 30.3.
  const double plain = 1008.0 / (30.0 * 0.58) * 0.55;
  struct Case {
    std::optional<std::uint32_t> experts;
    double factor;
  };
  // 64 and 65 mark the edge between two bands, and a missing expert count takes a factor of its
  // own.
  for (const auto& c : {Case{8, 0.95}, Case{64, 0.73}, Case{65, 0.65}, Case{std::nullopt, 0.8}}) {
    moe.num_experts = c.experts;
    EXPECT_DOUBLE_EQ(estimate_tps(moe, "Q4_K_M", specs, RunMode::Gpu, InferenceRuntime::LlamaCpp, profile),
                     plain * c.factor);
  }
}

TEST(FitAnalysis, QualityFamilyBonuses) {
  auto quality_of = [](const char* name, const char* use_case, const char* count) {
    LlmModel m;
    m.name = name;
    m.use_case = use_case;
    m.parameter_count = count;
    m.quantization = "Q4_K_M";
    m.context_length = 4096;
    m.min_ram_gb = 1000;  // nothing fits: the model's own quantisation stays
    return ModelFit::analyze_with_context_limit(m, machine({}, 0.1), std::nullopt).score_components.quality;
  };
  // The sums read size, family, 5 off, then task. "Qwen/deepseek" holds two family names but earns
  // 2, neither the 3 of deepseek alone nor a sum: a single family bonus counts.
  EXPECT_EQ(quality_of("deepseek-ai/R-14B", "Advanced reasoning, math", "14B"), 82 + 3 - 5 + 5);
  EXPECT_EQ(quality_of("Qwen/deepseek-14B", "Advanced reasoning, math", "14B"), 82 + 2 - 5 + 5);
  // "starcoder" holds "code": a Coding model, whose name earns the coding bonus too.
  EXPECT_EQ(quality_of("x/phi-starcoder", "General purpose", "5B"), 60 + 0 - 5 + 6);
  EXPECT_EQ(quality_of("x/tiny-code", "General purpose", "0.5B"), 30 - 5 + 6);
}

TEST(FitAnalysis, CompressedCacheWouldMakeItFit) {
  // 1B parameters with a cache of 64 GB at 131072 tokens (32 layers, 32 heads of 128).
  LlmModel m;
  m.name = "Example/Long-1B";
  m.parameter_count = "1B";
  m.quantization = "Q4_K_M";
  m.context_length = 131072;
  m.use_case = "General purpose";
  m.min_ram_gb = 0.6;
  m.recommended_ram_gb = 2;
  // 32 layers * 32 heads * 128 * 2 (keys and values) * 2 bytes = 524288 bytes for a token; times
  // 131072 tokens that is 64 GiB.
  m.num_hidden_layers = 32;
  m.num_key_value_heads = 32;
  m.head_dim = 128;
  struct Case {
    double vram;
    GpuBackend backend;
    bool fits;
  };
  for (const auto& c : {Case{16, GpuBackend::Cuda, true}, Case{8, GpuBackend::Cuda, false},
                        Case{16, GpuBackend::Rocm, false}}) {
    // The limit is passed explicitly, since the default of 8192 would shrink the cache to 4 GB.
    // RAM of 0.5 GB rules out a spill to system memory. The verdict stays TooTight in each case;
    // the flag alone tells that the 16 GB CUDA card would manage with a compressed cache.
    auto fit = ModelFit::analyze_with_context_limit(m, machine({{"Some GPU", c.vram, 1, false, c.backend}}, 0.5), 131072);
    EXPECT_EQ(fit.fit_level, FitLevel::TooTight);
    EXPECT_EQ(fit.fits_with_kv_compression, c.fits) << c.vram;
  }
}

TEST(FitAnalysis, DdrBandwidthSetting) {
  ::unsetenv("KAVLO_DDR_BANDWIDTH");
  // The variable is cleared before and after, so a value from the caller's environment can't
  // change the result and later tests see the default. Text that is not a number counts as unset.
  EXPECT_EQ(ddr_bandwidth_gbps(), 50.0);
  ::setenv("KAVLO_DDR_BANDWIDTH", "abc", 1);
  EXPECT_EQ(ddr_bandwidth_gbps(), 50.0);
  ::setenv("KAVLO_DDR_BANDWIDTH", "80.5", 1);
  EXPECT_EQ(ddr_bandwidth_gbps(), 80.5);
  ::unsetenv("KAVLO_DDR_BANDWIDTH");
}

}  // namespace
}  // namespace olv::kavlo::fit

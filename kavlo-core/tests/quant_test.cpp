/*
 * Pins the per-quantisation tables and the memory estimate built on them. A model's parameter
 * count times the bytes per parameter, plus a cache term that depends on the context and a
 * constant 0.5, gives the estimate; choosing a quantisation for a budget compares such estimates.
 * The remaining tests cover the rules that read facts from a model's name. Expected numbers are
 * spelled out, so a changed table row or factor shows up here.
 */
#include "kavlo-core/src/models/quant.h"

#include <gtest/gtest.h>

#include "kavlo-core/tests/model_fixtures.h"

namespace olv::kavlo::models {
namespace {

// Lookups are case-sensitive, and each table has its own set of rows and its own default. "q4_k_m"
// falls to the defaults, which only the speed column reveals (1.0 instead of 1.15), and F32 has a
// row for bpp but not for the other three.
TEST(QuantTables, RowsAndTheDefault) {
  struct Case {
    const char* name;
    double bpp, bytes, penalty, speed;
  };
  const Case cases[] = {
      {"Q4_K_M", 0.58, 0.5, -5, 1.15}, {"q4_k_m", 0.58, 0.5, -5, 1.0},   {"F32", 4.0, 0.5, -5, 1.0},
      {"Q8_0", 1.05, 1.0, 0, 0.8},     {"Q2_K", 0.37, 0.25, -12, 1.35}, {"mlx-4bit", 0.55, 0.5, -4, 1.15},
      {"GPTQ-Int8", 1.0, 1.0, 0, 0.85}, {"IQ4_XS", 0.58, 0.5, -5, 1.0},  {"", 0.58, 0.5, -5, 1.0},
      {"BF16", 2.0, 2.0, 0, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quant_bpp(c.name), c.bpp);
    EXPECT_EQ(quant_bytes_per_param(c.name), c.bytes);
    EXPECT_EQ(quant_quality_penalty(c.name), c.penalty);
    EXPECT_EQ(quant_speed_multiplier(c.name), c.speed);
  }
}

// The suffix may be in either case and outer spaces are ignored. Text without a usable number and
// suffix counts as 7 billion, except that a bad number before "M" gives 0.
TEST(QuantTables, ParameterCount) {
  struct Case {
    const char* count;
    double billions;
  };
  const Case cases[] = {{"137M", 0.137}, {" 1.1b ", 1.1}, {"12B", 12.0}, {"12", 7.0},   {"", 7.0},
                        {"xM", 0.0},     {"xB", 7.0},     {"1.1 B", 7.0}, {"2e1B", 20.0}, {"M", 0.0}};
  for (const auto& c : cases) {
    LlmModel m;
    m.parameter_count = c.count;
    EXPECT_DOUBLE_EQ(params_b(m), c.billions) << '"' << c.count << '"';
  }
  LlmModel raw;
  raw.parameter_count = "999B";
  // A raw count wins over the text: 7615616512 / 10^9 is used and "999B" is ignored.
  raw.parameters_raw = 7615616512ULL;
  EXPECT_DOUBLE_EQ(params_b(raw), 7.615616512);
}

// With about 7.616 billion parameters, Q8_0 gives 7.616 x 1.05 + 0.219 + 0.5 = 8.715.
TEST(QuantTables, MemoryEstimatesOfQwen7B) {
  const LlmModel m = testing::qwen25_7b();
  EXPECT_DOUBLE_EQ(kv_cache_gb(m, 4096, KvQuant::F16), 0.21875);
  EXPECT_NEAR(estimate_memory_gb(m, "Q4_K_M", 4096), 5.136, 5e-4);
  EXPECT_NEAR(estimate_memory_gb(m, "Q5_K_M", 4096), 5.897, 5e-4);
  EXPECT_NEAR(estimate_memory_gb(m, "Q6_K", 4096), 6.811, 5e-4);
  EXPECT_NEAR(estimate_memory_gb(m, "Q8_0", 4096), 8.715, 5e-4);

  // Q6_K needs 6.811 and is too large for 6.0, so the next one down is taken, not the smallest.
  auto six = best_quant_for_budget(m, 6.0, 4096);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->quant, "Q5_K_M");
  EXPECT_NEAR(six->memory_gb, 5.897, 5e-4);
  EXPECT_NEAR(estimate_memory_gb(m, "Q2_K", 2048), 3.427, 5e-4);
  // Even Q2_K at the halved context of 2048 needs 3.427, so the retry fails too.
  EXPECT_FALSE(best_quant_for_budget(m, 3.0, 4096));
  EXPECT_FALSE(best_quant_for_budget(m, std::nan(""), 4096));
}

TEST(QuantTables, HalvedContextRetry) {
  // Without layer geometry the cache term grows with the context: a budget
  // between the Q2_K needs at 1024 and 2048 tokens fits only after halving.
  LlmModel m;
  // The cache term is 100 x 0.000008 x tokens, or 0.82 at 1024 and 1.64 at 2048. Q2_K thus needs
  // about 38.32 and 39.14, and the budget below lies halfway at 38.73.
  m.parameter_count = "100B";
  const double at_512 = estimate_memory_gb(m, "Q2_K", 512);
  const double at_1024 = estimate_memory_gb(m, "Q2_K", 1024);
  const double at_2048 = estimate_memory_gb(m, "Q2_K", 2048);
  EXPECT_FALSE(best_quant_for_budget(m, (at_512 + at_1024) / 2, 1024));  // below 2048: no retry
  const double budget = (at_1024 + at_2048) / 2;
  EXPECT_FALSE(best_quant_for_budget(m, budget, 2047));
  auto retried = best_quant_for_budget(m, budget, 2048);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->quant, "Q2_K");
  // The reported memory belongs to the halved context, not to the one asked for.
  EXPECT_DOUBLE_EQ(retried->memory_gb, at_1024);
  // Halving is an integer division: 2049 / 2 is 1024.
  auto odd = best_quant_for_budget(m, budget, 2049);
  ASSERT_TRUE(odd);
  EXPECT_DOUBLE_EQ(odd->memory_gb, at_1024);
}

TEST(QuantTables, ParameterBasedCacheTerm) {
  LlmModel m;
  m.parameter_count = "3.8B";
  EXPECT_NEAR(estimate_memory_gb(m, "Q4_K_M", 4096), 3.8 * 0.58 + 3.8 * 0.000008 * 4096 + 0.5, 1e-12);
  EXPECT_NEAR(estimate_memory_gb(m, "Q4_K_M", 4096), 2.829, 5e-4);
  EXPECT_NEAR(kv_cache_gb(m, 4096, KvQuant::Q4), 3.8 * 0.000008 * 4096 * 0.25, 1e-12);
  // The layout says that 10 of 40 layers can be compressed: that quarter costs 0.17, the other
  // 0.75 stays at full size.
  m.attention_layout = AttentionLayout{10, 30};
  EXPECT_NEAR(kv_cache_gb(m, 4096, KvQuant::Compressed), 3.8 * 0.000008 * 4096 * (0.25 * 0.17 + 0.75), 1e-12);
}

TEST(QuantTables, CompressedCacheWithAndWithoutLayout) {
  LlmModel m;
  m.name = "Example/Hybrid";
  m.parameter_count = "30B";
  m.num_hidden_layers = 48;
  m.num_key_value_heads = 2;
  m.head_dim = 256;
  // The full cache is 2 x 48 x 2 x 256 x 32768 values of 2 bytes, or 3 GiB, and 3 x 0.17 = 0.51.
  EXPECT_NEAR(kv_cache_gb(m, 32768, KvQuant::Compressed), 0.51, 1e-9);
  EXPECT_DOUBLE_EQ(kv_cache_gb(m, 32768, KvQuant::F16), 3.0);
  EXPECT_DOUBLE_EQ(kv_cache_gb(m, 32768, KvQuant::Q8B), 1.5);
  m.attention_layout = AttentionLayout{10, 30};
  // With a known layer count the share is 10 of 48 layers: 3 x (1 - 0.83 x 10/48) = 2.481.
  EXPECT_NEAR(kv_cache_gb(m, 32768, KvQuant::Compressed), 2.481, 5e-4);
  m.attention_layout.reset();
  m.name = "Example/QWEN3-NEXT-80B";  // the layout inferred from the name
  EXPECT_NEAR(kv_cache_gb(m, 32768, KvQuant::Compressed), 2.481, 5e-4);
}

// "-mlx" must end the name or be followed by a dash, so an "mlx-" organisation does not count.
TEST(QuantTables, NameRules) {
  struct Mlx {
    const char* name;
    bool mlx;
  };
  for (const auto& c : {Mlx{"org/Model-MLX", true}, Mlx{"org/model-mlx-4bit", true}, Mlx{"mlx-community/model", false},
                        Mlx{"org/model-mlxx", false}}) {
    LlmModel m;
    m.name = c.name;
    EXPECT_EQ(is_mlx_model(m), c.mlx) << c.name;
  }

  struct Layout {
    const char* name;
    std::optional<AttentionLayout> layout;
  };
  // "Jamba-mamba" contains two known names and must get the layout of the first, so the order of
  // the checks matters.
  const Layout layouts[] = {
      {"Qwen/QWEN3-NEXT-80B", AttentionLayout{10, 30}}, {"x/qwen3.5-next", AttentionLayout{10, 30}},
      {"ai21/Jamba-mamba", AttentionLayout{4, 28}},     {"Zyphra/Zamba2", AttentionLayout{2, 54}},
      {"state/Mamba-2.8b", AttentionLayout{0, 1}},      {"BlinkDL/rwkv-7", AttentionLayout{0, 1}},
      {"Qwen/Qwen3-Coder-Next", std::nullopt},
  };
  for (const auto& c : layouts) EXPECT_EQ(infer_attention_layout_from_name(c.name), c.layout) << c.name;

  struct Slug {
    const char* name;
    const char* slug;
  };
  // The slug drops everything up to the last slash, lowers the case and keeps letters and digits,
  // so "2.5" and "2_5" meet as "25".
  const Slug slugs[] = {{"Qwen/Qwen2.5-7B-Instruct", "qwen257binstruct"}, {"meta-llama/Llama-3.1-8B", "llama318b"},
                        {"someone/qwen2_5-7b-instruct", "qwen257binstruct"}, {"a/b/Model_Name.v2", "modelnamev2"},
                        {"org/", ""}, {"NoSlash", "noslash"}};
  for (const auto& c : slugs) EXPECT_EQ(canonical_slug(c.name), c.slug) << c.name;
}

}  // namespace
}  // namespace olv::kavlo::models

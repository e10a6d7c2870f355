#pragma once

// Sizes of a catalogue model: the quantisation tables, the parameter count,
// the memory estimate, the key/value cache and the best quantisation that
// fits a budget; and the name rules (MLX builds, hybrid attention layouts,
// canonical slugs). Memory is in GB of 2^30 bytes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kavlo-core/src/models/records.h"

namespace olv::kavlo::models {

double quant_bpp(std::string_view quant);
double quant_bytes_per_param(std::string_view quant);
double quant_quality_penalty(std::string_view quant);
double quant_speed_multiplier(std::string_view quant);

// Best quality first.
inline constexpr std::array<std::string_view, 6> kQuantLadder = {"Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M", "Q3_K_M", "Q2_K"};

struct QuantChoice {
  std::string quant;
  double memory_gb = 0;
};

double params_b(const LlmModel& m);
double estimate_memory_gb(const LlmModel& m, std::string_view quant, std::uint32_t context);
double kv_cache_gb(const LlmModel& m, std::uint32_t context, KvQuant kv);
std::optional<QuantChoice> best_quant_for_budget(const LlmModel& m, double budget_gb, std::uint32_t context);
bool is_mlx_model(const LlmModel& m);

std::optional<AttentionLayout> infer_attention_layout_from_name(std::string_view name);
std::string canonical_slug(std::string_view name);

}  // namespace olv::kavlo::models

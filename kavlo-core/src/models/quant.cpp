/*
 * Estimates the memory a model needs from its parameter count, quantisation label and context
 * length, and picks the best label that fits a budget. The estimates start from params_b and a
 * table in which unknown labels get a default row. The cache size comes from the model's shape
 * when both layer count and head dimension are known, otherwise from a rough figure per parameter.
 * The name rules ignore case and supply the attention layout when a record has none.
 */
#include "kavlo-core/src/models/quant.h"

#include <algorithm>
#include <cmath>

#include "kavlo-core/src/text.h"

namespace olv::kavlo::models {
namespace {

constexpr double kGiB = 1073741824.0;

struct QuantRow {
  std::string_view name;
  // Bytes, not bits, per parameter, multiplied by billions of parameters: F16 at 2.0 gives 14 for
  // a 7B model.
  double bpp;
  double bytes_per_param;
  double quality_penalty;
  double speed_multiplier;
};

// "F32" is known to the memory column only; the other columns give it the default row.
constexpr QuantRow kRows[] = {
    {"F16", 2.0, 2.0, 0, 0.6},        {"BF16", 2.0, 2.0, 0, 0.6},       {"Q8_0", 1.05, 1.0, 0, 0.8},
    {"Q6_K", 0.8, 0.75, -1, 0.95},    {"Q5_K_M", 0.68, 0.625, -2, 1.0}, {"Q4_K_M", 0.58, 0.5, -5, 1.15},
    {"Q4_0", 0.58, 0.5, -5, 1.15},    {"Q3_K_M", 0.48, 0.375, -8, 1.25}, {"Q2_K", 0.37, 0.25, -12, 1.35},
    {"mlx-4bit", 0.55, 0.5, -4, 1.15}, {"mlx-8bit", 1.0, 1.0, 0, 0.85},  {"AWQ-4bit", 0.5, 0.5, -3, 1.2},
    {"AWQ-8bit", 1.0, 1.0, 0, 0.85},  {"GPTQ-Int4", 0.5, 0.5, -3, 1.2}, {"GPTQ-Int8", 1.0, 1.0, 0, 0.85},
};
// Equals the Q4_K_M row except for its neutral speed of 1.0.
constexpr QuantRow kDefaultRow = {"", 0.58, 0.5, -5, 1.0};

// The match is exact and case-sensitive, so "q4_k_m" gets the default row.
const QuantRow& row_of(std::string_view quant) {
  for (const auto& row : kRows) {
    if (row.name == quant) return row;
  }
  return kDefaultRow;
}

// Heads of the key/value projection: key/value heads, else attention heads, else 8.
double kv_heads(const LlmModel& m) {
  if (m.num_key_value_heads) return *m.num_key_value_heads;
  if (m.num_attention_heads) return *m.num_attention_heads;
  return 8;
}

// A count of just "M" or "B" leaves no digits; the caller then picks its own fallback.
std::optional<double> number_before_suffix(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text::parse_f64(text);
}

}  // namespace

double quant_bpp(std::string_view quant) { return quant == "F32" ? 4.0 : row_of(quant).bpp; }
double quant_bytes_per_param(std::string_view quant) { return row_of(quant).bytes_per_param; }
double quant_quality_penalty(std::string_view quant) { return row_of(quant).quality_penalty; }
double quant_speed_multiplier(std::string_view quant) { return row_of(quant).speed_multiplier; }

// Billions of parameters. The exact count wins: 7250000000 gives 7.25. Otherwise the text decides:
// "350M" gives 0.35 and "13b" gives 13. An unreadable number before M counts as 0, while one
// before B, an empty text or another ending counts as 7.
double params_b(const LlmModel& m) {
  if (m.parameters_raw) return static_cast<double>(*m.parameters_raw) / 1e9;
  std::string count(text::trim(m.parameter_count));
  for (char& c : count) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (count.empty()) return 7.0;
  const std::string_view number = std::string_view(count).substr(0, count.size() - 1);
  if (count.back() == 'M') {
    auto v = number_before_suffix(number);
    return v ? *v / 1000.0 : 0.0;
  }
  if (count.back() == 'B') return number_before_suffix(number).value_or(7.0);
  return 7.0;
}

double estimate_memory_gb(const LlmModel& m, std::string_view quant, std::uint32_t context) {
  const double p = params_b(m);
  const double c = context;
  const double weights = quant_bpp(quant) * p;
  double kv = 0;
  if (m.num_hidden_layers && m.head_dim) {
    // The first 2 stands for keys and values, the second for two bytes per element. With 8 heads
    // of dimension 128, context 8192 and 32 layers this is exactly 1 GB; an 8B model at Q4_K_M
    // then needs 4.64 + 1 + 0.5 = 6.14.
    kv = 2.0 * kv_heads(m) * *m.head_dim * c * 2.0 * *m.num_hidden_layers / kGiB;
  } else {
    kv = p * 0.000008 * c;
  }
  return weights + kv + 0.5;
}

// F16 gives the same figure as the cache part of estimate_memory_gb; the other types scale it
// down. A layout stored in the record takes precedence over one inferred from the name.
double kv_cache_gb(const LlmModel& m, std::uint32_t context, KvQuant kv) {
  const double c = context;
  const std::optional<AttentionLayout> layout =
      m.attention_layout ? m.attention_layout : infer_attention_layout_from_name(m.name);
  if (m.num_hidden_layers && m.head_dim) {
    const double layers = *m.num_hidden_layers;
    const double elements = 2.0 * kv_heads(m) * *m.head_dim * c;
    switch (kv) {
      case KvQuant::F16: return elements * 2.0 * layers / kGiB;
      case KvQuant::Q8A:
      case KvQuant::Q8B: return elements * 1.0 * layers / kGiB;
      case KvQuant::Q4: return elements * 0.5 * layers / kGiB;
      case KvQuant::Compressed: {
        // Only full-attention layers shrink, to 0.34 bytes per element; the rest stay at 2. The
        // minimum keeps the remainder from going negative when the layout names more full layers
        // than the model has. For 40 layers with 10 full the sum is 63.4, against 80 for F16.
        const double full = layout ? std::min<double>(layers, layout->full) : layers;
        return elements * (0.34 * full + 2.0 * (layers - full)) / kGiB;
      }
    }
  }
  const double base = params_b(m) * 0.000008 * c;
  switch (kv) {
    case KvQuant::F16: return base;
    case KvQuant::Q8A:
    case KvQuant::Q8B: return base * 0.5;
    case KvQuant::Q4: return base * 0.25;
    case KvQuant::Compressed: {
      double share = 1.0;
      // Avoids dividing by zero; without a usable layout all layers count as full.
      if (layout && layout->full + layout->linear != 0) {
        share = static_cast<double>(layout->full) / (static_cast<double>(layout->full) + layout->linear);
      }
      // 0.17 is 0.34 relative to the two bytes of F16. A 10 to 30 layout gives 0.25 * 0.17 + 0.75
      // = 0.7925, the same ratio as 63.4 to 80 above.
      return base * (share * 0.17 + (1.0 - share));
    }
  }
  return base;
}

// The ladder runs from best to smallest, so the first fit is the best one. If nothing fits, a
// context of 2048 or more is halved once and the ladder walked again; memory_gb then refers to the
// halved context. The 8B example above with a budget of 6 passes over Q4_K_M at 6.14 and takes
// Q3_K_M at 5.34.
std::optional<QuantChoice> best_quant_for_budget(const LlmModel& m, double budget_gb, std::uint32_t context) {
  auto walk = [&](std::uint32_t ctx) -> std::optional<QuantChoice> {
    for (auto q : kQuantLadder) {
      const double need = estimate_memory_gb(m, q, ctx);
      if (need <= budget_gb) return QuantChoice{std::string(q), need};  // NaN never fits
    }
    return std::nullopt;
  };
  if (auto first = walk(context)) return first;
  if (context < 2048) return std::nullopt;
  return walk(context / 2);
}

bool is_mlx_model(const LlmModel& m) {
  const std::string name = text::lower(m.name);
  // Needs a dash before "mlx": "model-mlx-4bit" matches, "mlx-community/model" does not.
  return text::contains(name, "-mlx-") || name.ends_with("-mlx");
}

std::optional<AttentionLayout> infer_attention_layout_from_name(std::string_view name) {
  const std::string lower = text::lower(name);
  if (text::contains_any(lower, {"qwen3-next", "qwen3.5-next"})) return AttentionLayout{10, 30};
  if (text::contains(lower, "jamba")) return AttentionLayout{4, 28};
  if (text::contains(lower, "zamba")) return AttentionLayout{2, 54};
  // No full layers at all, so the Compressed type costs as much as F16 for these models.
  if (text::contains_any(lower, {"mamba", "rwkv"})) return AttentionLayout{0, 1};
  return std::nullopt;
}

// Drops everything up to the last slash, then case and separators, so differing spellings compare
// equal: "org/Llama-3.1_8B" becomes "llama318b".
std::string canonical_slug(std::string_view name) {
  auto slash = name.rfind('/');
  const std::string lower = text::lower(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::string out;
  out.reserve(lower.size());
  for (char c : lower) {
    if (c != '-' && c != '.' && c != '_') out.push_back(c);
  }
  return out;
}

}  // namespace olv::kavlo::models

#pragma once

// The catalogue's records: the row of the built-in catalogue (HfModelEntry),
// the model record every consumer uses (LlmModel) and their nested records.
// Both read from JSON objects or from arrays of their values in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "platform/json/read.h"

namespace olv::kavlo::models {

enum class ModelFormat { gguf, awq, gptq, mlx, safetensors };
enum class Capability { vision, tool_use };
enum class UseCase { General, Coding, Reasoning, Chat, Multimodal, Embedding };
// Element type of the attention key/value cache.
enum class KvQuant { F16, Q8A, Q8B, Q4, Compressed };

std::string_view to_string(UseCase use_case);

struct GgufSource {
  std::string repo;
  std::string provider;
  friend bool operator==(const GgufSource&, const GgufSource&) = default;
};

struct RecommendedSettings {
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<double> min_p;

  static constexpr json::Form kJsonForm{.name = "RecommendedSettings"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("temperature", r.temperature);
    f("top_p", r.top_p);
    f("top_k", r.top_k);
    f("min_p", r.min_p);
  }

  friend bool operator==(const RecommendedSettings&, const RecommendedSettings&) = default;
};

// Layers of a hybrid architecture: full (quadratic) attention and linear
// attention or state-space blocks.
struct AttentionLayout {
  std::uint32_t full = 0;
  std::uint32_t linear = 0;
  friend bool operator==(const AttentionLayout&, const AttentionLayout&) = default;
};

struct HfModelEntry {
  std::string name;
  std::string provider;
  std::string parameter_count;
  std::optional<std::uint64_t> parameters_raw;
  double min_ram_gb = 0;
  double recommended_ram_gb = 0;
  std::optional<double> min_vram_gb;
  std::string quantization;
  std::uint32_t context_length = 0;
  std::string use_case;
  bool is_moe = false;
  std::optional<std::uint32_t> num_experts;
  std::optional<std::uint32_t> active_experts;
  std::optional<std::uint64_t> active_parameters;
  std::optional<std::string> release_date;
  std::vector<GgufSource> gguf_sources;
  std::vector<Capability> capabilities;
  ModelFormat format = ModelFormat::gguf;
  std::uint64_t hf_downloads = 0;
  std::uint64_t hf_likes = 0;
  std::optional<std::uint32_t> num_attention_heads;
  std::optional<std::uint32_t> num_key_value_heads;
  std::optional<std::uint32_t> num_hidden_layers;
  std::optional<std::uint32_t> head_dim;
  std::optional<std::string> license;
  std::optional<RecommendedSettings> recommended_settings;
  std::optional<std::string> recommended_settings_source;
  std::vector<std::string> recommended_settings_notes;
};

struct LlmModel {
  std::string name;
  std::string provider;
  std::string parameter_count;
  std::optional<std::uint64_t> parameters_raw;
  double min_ram_gb = 0;
  double recommended_ram_gb = 0;
  std::optional<double> min_vram_gb;
  std::string quantization;
  std::uint32_t context_length = 0;
  std::string use_case;
  bool is_moe = false;
  std::optional<std::uint32_t> num_experts;
  std::optional<std::uint32_t> active_experts;
  std::optional<std::uint64_t> active_parameters;
  std::optional<std::string> release_date;
  std::vector<GgufSource> gguf_sources;
  std::vector<Capability> capabilities;
  ModelFormat format = ModelFormat::gguf;
  std::optional<std::uint32_t> num_attention_heads;
  std::optional<std::uint32_t> num_key_value_heads;
  std::optional<std::uint32_t> num_hidden_layers;
  std::optional<std::uint32_t> head_dim;
  std::optional<AttentionLayout> attention_layout;
  std::optional<std::string> license;
  std::optional<RecommendedSettings> recommended_settings;
  std::optional<std::string> recommended_settings_source;
  std::vector<std::string> recommended_settings_notes;

  bool has(Capability c) const;
};

json::Status read_json(json::Node n, ModelFormat& out);
json::Status read_json(json::Node n, Capability& out);
json::Status read_json(json::Node n, GgufSource& out);
json::Status read_json(json::Node n, RecommendedSettings& out);
json::Ordered write_json(const RecommendedSettings& settings);
json::Status read_json(json::Node n, AttentionLayout& out);
json::Status read_json(json::Node n, HfModelEntry& out);
json::Status read_json(json::Node n, LlmModel& out);

}  // namespace olv::kavlo::models

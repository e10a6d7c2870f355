/*
 * Defines plain value records and describes each one's JSON form in a static fields function,
 * which hands every member with its JSON name to a callable. The function is a template on the
 * record type, so one list can serve const and mutable records. The two large records share the
 * start of their list through head_fields and then add their own tails. HfModelEntry is what the
 * catalogue parser reads; LlmModel is filled from it by matching member names, so a shared member
 * must keep the same name in both.
 */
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

namespace olv::kavlo::models {

// The words below stand in the order of the enumerators, and the number in Words is their count; a
// new format means changing all three together.
enum class ModelFormat { gguf, awq, gptq, mlx, safetensors };
constexpr json::Words<5> json_words(const ModelFormat*) {
  return {"ModelFormat", {"gguf", "awq", "gptq", "mlx", "safetensors"}};
}
// Records hold these as a list, which inference may extend but never shortens.
enum class Capability { vision, tool_use };
constexpr json::Words<2> json_words(const Capability*) { return {"Capability", {"vision", "tool_use"}}; }
// Has no JSON words here: records store the use case as free text, and use_case_from_model derives
// this value from it and the name.
enum class UseCase { General, Coding, Reasoning, Chat, Multimodal, Embedding };
// Element type of the attention key/value cache.
enum class KvQuant { F16, Q8A, Q8B, Q4, Compressed };

// The view points to a string literal, so it stays valid for the whole run.
std::string_view to_string(UseCase use_case);

struct GgufSource {
  std::string repo;
  std::string provider;
  static constexpr json::Form kJsonForm{.name = "GgufSource"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // Arrays are read by position, so this order is part of the data format: swapping the two
    // lines would silently exchange two strings.
    f("repo", r.repo);
    f("provider", r.provider);
  }

  friend bool operator==(const GgufSource&, const GgufSource&) = default;
};

// Each setting is optional so that "not given" stays distinct from zero; a temperature of 0 is a
// real setting.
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
  // Read in two ways by kv_cache_gb: as a number of layers, capped at the model's own, when its
  // shape is known, and otherwise only as a share of full plus linear. Name-based layouts may
  // therefore be mere ratios, such as 0 to 1.
  std::uint32_t full = 0;
  std::uint32_t linear = 0;
  static constexpr json::Form kJsonForm{.name = "AttentionLayout"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("full", r.full);
    f("linear", r.linear);
  }

  friend bool operator==(const AttentionLayout&, const AttentionLayout&) = default;
};

// The fields both catalogue records share, in their common order up to `format`.
template <class Self, class F>
void head_fields(Self& r, F&& f) {
  // Inserting, removing or moving a field here shifts every later position in both records, their
  // separate tails included, and so changes how existing arrays are read.
  f("name", r.name);
  f("provider", r.provider);
  f("parameter_count", r.parameter_count);
  f("parameters_raw", r.parameters_raw);
  f("min_ram_gb", r.min_ram_gb);
  f("recommended_ram_gb", r.recommended_ram_gb);
  f("min_vram_gb", r.min_vram_gb);
  f("quantization", r.quantization);
  f("context_length", r.context_length);
  f("use_case", r.use_case);
  // Marked json::defaulted, as are the two lists and the format below; the plain strings and sizes
  // above are not.
  f("is_moe", r.is_moe, json::defaulted);
  f("num_experts", r.num_experts);
  f("active_experts", r.active_experts);
  f("active_parameters", r.active_parameters);
  f("release_date", r.release_date);
  f("gguf_sources", r.gguf_sources, json::defaulted);
  f("capabilities", r.capabilities, json::defaulted);
  f("format", r.format, json::defaulted);
}

// A short-lived form: parse_catalogue reads a list of these and moves each one into an LlmModel.
// The member initialisers are also the state a read starts from.
struct HfModelEntry {
  std::string name;
  std::string provider;
  // Text such as "7B" or "350M"; params_b turns to it only when parameters_raw is absent.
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
  // Neither this nor the likes has a counterpart in LlmModel, so both end with the conversion.
  std::uint64_t hf_downloads = 0;
  std::uint64_t hf_likes = 0;
  // Stands in for the key/value heads when those are missing; with neither, the cache formulas
  // assume 8.
  std::optional<std::uint32_t> num_attention_heads;
  std::optional<std::uint32_t> num_key_value_heads;
  // Useful for cache sizes only together with head_dim; if either is missing, the estimate falls
  // back to the parameter count.
  std::optional<std::uint32_t> num_hidden_layers;
  std::optional<std::uint32_t> head_dim;
  std::optional<std::string> license;
  std::optional<RecommendedSettings> recommended_settings;
  std::optional<std::string> recommended_settings_source;
  std::vector<std::string> recommended_settings_notes;

  static constexpr json::Form kJsonForm{.name = "HfModelEntry"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // f is passed as an lvalue rather than forwarded, because it is called again for the tail
    // below.
    head_fields(r, f);
    f("hf_downloads", r.hf_downloads, json::defaulted);
    f("hf_likes", r.hf_likes, json::defaulted);
    f("num_attention_heads", r.num_attention_heads);
    f("num_key_value_heads", r.num_key_value_heads);
    f("num_hidden_layers", r.num_hidden_layers);
    f("head_dim", r.head_dim);
    f("license", r.license);
    f("recommended_settings", r.recommended_settings);
    f("recommended_settings_source", r.recommended_settings_source);
    f("recommended_settings_notes", r.recommended_settings_notes, json::defaulted);
  }
};

// The record that the size estimates and classifiers work on. Its tail differs from
// HfModelEntry's, so an array written for one does not fit the other: the first value after the
// shared head is a download count there and the attention heads here.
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
  // After the catalogue conversion this holds the declared capabilities followed by the inferred
  // ones.
  std::vector<Capability> capabilities;
  ModelFormat format = ModelFormat::gguf;
  std::optional<std::uint32_t> num_attention_heads;
  std::optional<std::uint32_t> num_key_value_heads;
  std::optional<std::uint32_t> num_hidden_layers;
  std::optional<std::uint32_t> head_dim;
  // Has no source in HfModelEntry; the conversion sets it from the name. When empty, kv_cache_gb
  // tries the name again.
  std::optional<AttentionLayout> attention_layout;
  std::optional<std::string> license;
  std::optional<RecommendedSettings> recommended_settings;
  std::optional<std::string> recommended_settings_source;
  std::vector<std::string> recommended_settings_notes;

  static constexpr json::Form kJsonForm{.name = "LlmModel"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    head_fields(r, f);
    f("num_attention_heads", r.num_attention_heads);
    f("num_key_value_heads", r.num_key_value_heads);
    f("num_hidden_layers", r.num_hidden_layers);
    f("head_dim", r.head_dim);
    f("attention_layout", r.attention_layout);
    f("license", r.license);
    f("recommended_settings", r.recommended_settings);
    f("recommended_settings_source", r.recommended_settings_source);
    f("recommended_settings_notes", r.recommended_settings_notes, json::defaulted);
  }

  // Looks only at the stored list: a vision model recognisable by name alone gives false until
  // inference has run.
  bool has(Capability c) const;
};

json::Status read_json(json::Node n, ModelFormat& out);
json::Status read_json(json::Node n, Capability& out);
json::Status read_json(json::Node n, GgufSource& out);
json::Status read_json(json::Node n, RecommendedSettings& out);
json::Ordered write_json(const RecommendedSettings& settings);
json::Status read_json(json::Node n, AttentionLayout& out);
json::Status read_json(json::Node n, HfModelEntry& out);
// Takes the JSON as it stands: unlike the catalogue conversion, it infers neither capabilities nor
// attention layout.
json::Status read_json(json::Node n, LlmModel& out);

}  // namespace olv::kavlo::models

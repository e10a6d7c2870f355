#include "kavlo-core/src/models/records.h"

#include <algorithm>

namespace olv::kavlo::models {

std::string_view to_string(UseCase use_case) {
  switch (use_case) {
    case UseCase::General: return "General";
    case UseCase::Coding: return "Coding";
    case UseCase::Reasoning: return "Reasoning";
    case UseCase::Chat: return "Chat";
    case UseCase::Multimodal: return "Multimodal";
    case UseCase::Embedding: return "Embedding";
  }
  return "General";
}

bool LlmModel::has(Capability c) const {
  return std::find(capabilities.begin(), capabilities.end(), c) != capabilities.end();
}

json::Status read_json(json::Node n, ModelFormat& out) {
  return json::Variants("ModelFormat")
      .unit("gguf", out, ModelFormat::gguf)
      .unit("awq", out, ModelFormat::awq)
      .unit("gptq", out, ModelFormat::gptq)
      .unit("mlx", out, ModelFormat::mlx)
      .unit("safetensors", out, ModelFormat::safetensors)
      .read_external(n);
}

json::Status read_json(json::Node n, Capability& out) {
  return json::Variants("Capability")
      .unit("vision", out, Capability::vision)
      .unit("tool_use", out, Capability::tool_use)
      .read_external(n);
}

json::Status read_json(json::Node n, GgufSource& out) {
  return json::Struct("GgufSource").field("repo", out.repo).field("provider", out.provider).read(n);
}

OLV_JSON_FIELDS_IO(RecommendedSettings)

json::Status read_json(json::Node n, AttentionLayout& out) {
  return json::Struct("AttentionLayout").field("full", out.full).field("linear", out.linear).read(n);
}

namespace {

// The fields both records share, in their common order up to `format`.
template <class R>
json::Struct& head_fields(json::Struct& s, R& out) {
  return s.field("name", out.name)
      .field("provider", out.provider)
      .field("parameter_count", out.parameter_count)
      .field("parameters_raw", out.parameters_raw)
      .field("min_ram_gb", out.min_ram_gb)
      .field("recommended_ram_gb", out.recommended_ram_gb)
      .field("min_vram_gb", out.min_vram_gb)
      .field("quantization", out.quantization)
      .field("context_length", out.context_length)
      .field("use_case", out.use_case)
      .field("is_moe", out.is_moe)
      .defaulted()
      .field("num_experts", out.num_experts)
      .field("active_experts", out.active_experts)
      .field("active_parameters", out.active_parameters)
      .field("release_date", out.release_date)
      .field("gguf_sources", out.gguf_sources)
      .defaulted()
      .field("capabilities", out.capabilities)
      .defaulted()
      .field("format", out.format)
      .defaulted();
}

}  // namespace

json::Status read_json(json::Node n, HfModelEntry& out) {
  out = HfModelEntry{};
  json::Struct s("HfModelEntry");
  head_fields(s, out)
      .field("hf_downloads", out.hf_downloads)
      .defaulted()
      .field("hf_likes", out.hf_likes)
      .defaulted()
      .field("num_attention_heads", out.num_attention_heads)
      .field("num_key_value_heads", out.num_key_value_heads)
      .field("num_hidden_layers", out.num_hidden_layers)
      .field("head_dim", out.head_dim)
      .field("license", out.license)
      .field("recommended_settings", out.recommended_settings)
      .field("recommended_settings_source", out.recommended_settings_source)
      .field("recommended_settings_notes", out.recommended_settings_notes)
      .defaulted();
  return s.read(n);
}

json::Status read_json(json::Node n, LlmModel& out) {
  out = LlmModel{};
  json::Struct s("LlmModel");
  head_fields(s, out)
      .field("num_attention_heads", out.num_attention_heads)
      .field("num_key_value_heads", out.num_key_value_heads)
      .field("num_hidden_layers", out.num_hidden_layers)
      .field("head_dim", out.head_dim)
      .field("attention_layout", out.attention_layout)
      .field("license", out.license)
      .field("recommended_settings", out.recommended_settings)
      .field("recommended_settings_source", out.recommended_settings_source)
      .field("recommended_settings_notes", out.recommended_settings_notes)
      .defaulted();
  return s.read(n);
}

}  // namespace olv::kavlo::models

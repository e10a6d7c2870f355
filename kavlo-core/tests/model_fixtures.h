/*
 * Builds three fixed model records for the fit tests to analyse. Each call returns a fresh record,
 * so a test may change fields without touching another test. Expected notes, scores and memory
 * figures rest on these values, so a change here can break checks elsewhere.
 */
#pragma once

// Catalogue records for the tests, written out where a test depends on a value.

#include "kavlo-core/src/models/records.h"

namespace olv::kavlo::models::testing {

inline LlmModel qwen25_7b() {
  LlmModel m;
  m.name = "Qwen/Qwen2.5-7B-Instruct";
  m.provider = "Alibaba";
  m.parameter_count = "7.6B";
  m.parameters_raw = 7615616512ULL;
  m.min_ram_gb = 4.3;
  m.recommended_ram_gb = 7.1;
  m.min_vram_gb = 3.9;
  m.quantization = "Q4_K_M";
  // Above the default limit of 8192 tokens, so an unchanged record draws the context cap note.
  m.context_length = 32768;
  m.use_case = "Instruction following, chat";
  m.num_attention_heads = 28;
  m.num_key_value_heads = 4;
  m.num_hidden_layers = 28;
  m.head_dim = 128;
  m.capabilities = {Capability::tool_use};
  m.gguf_sources = {{"Qwen/Qwen2.5-7B-Instruct-GGUF", "Qwen"}};
  return m;
}

// A mixture-of-experts model: 30B parameters, 3B active, 128 experts, 8 active.
inline LlmModel moe_30b() {
  LlmModel m;
  m.name = "Example/Moe-30B-A3B";
  m.provider = "Example";
  m.parameter_count = "30B";
  m.parameters_raw = 30000000000ULL;
  m.min_ram_gb = 16.8;
  m.recommended_ram_gb = 27.9;
  m.min_vram_gb = 15.4;
  m.quantization = "Q4_K_M";
  m.context_length = 32768;
  m.use_case = "General purpose text generation";
  m.is_moe = true;
  m.num_experts = 128;
  m.active_experts = 8;
  // 30 billion less these leaves 27 billion inactive parameters, the part moved to system RAM when
  // experts are offloaded.
  m.active_parameters = 3000000000ULL;
  m.num_hidden_layers = 48;
  m.num_key_value_heads = 4;
  m.head_dim = 128;
  return m;
}

}  // namespace olv::kavlo::models::testing

namespace olv::kavlo::models::testing {

inline LlmModel nomic_embed() {
  LlmModel m;
  m.name = "nomic-ai/nomic-embed-text-v1.5";
  m.provider = "Nomic";
  m.parameter_count = "137M";
  // The speed estimate rests on this exact count: the rounded 137M would give 4046.7 instead of
  // 4054.7 tokens a second.
  m.parameters_raw = 136731648ULL;
  m.min_ram_gb = 1.0;
  m.recommended_ram_gb = 2.0;
  m.min_vram_gb = 0.5;
  m.quantization = "Q4_K_M";
  m.context_length = 2048;
  m.use_case = "Text embeddings for RAG";
  m.num_attention_heads = 12;
  m.num_key_value_heads = 12;
  m.num_hidden_layers = 12;
  m.head_dim = 64;
  m.gguf_sources = {{"nomic-ai/nomic-embed-text-v1.5-GGUF", "nomic-ai"}};
  return m;
}

}  // namespace olv::kavlo::models::testing

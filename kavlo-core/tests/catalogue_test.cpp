/*
 * Checks the built-in model catalogue and the rules for reading and classifying its records. The
 * tests go from the whole list, through its stored and compressed text and a few chosen rows, to
 * hand-written records with faults and to names with known classes. The tests of the list and of
 * single rows share one catalogue, loaded on first use, while the others make their own input or
 * read the stored text directly. Many expected values are catalogue data, so a change to
 * hf_models.json has to be carried over here.
 */
#include "kavlo-core/src/models/catalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "kavlo-core/embedded_catalogue.h"
#include "kavlo-core/src/models/quant.h"
#include "platform/json/node.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::kavlo::models {
namespace {

namespace fs = std::filesystem;

// The list is static, so it is loaded once and pointers into it stay valid for the rest of the
// run. A failed load is reported and leaves an empty list, on which the size and lookup checks of
// the tests then fail.
const std::vector<LlmModel>& builtin() {
  static const std::vector<LlmModel> models = [] {
    auto loaded = load_embedded();
    // The streamed message is evaluated only when the check fails, which is the only time error()
    // may be called.
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::vector<LlmModel>{};
  }();
  return models;
}

// The name must match exactly, including case and owner. An unknown name gives null, so tests
// assert the pointer before reading through it.
const LlmModel* find(const std::string& name) {
  for (const auto& m : builtin()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened reads
// as an empty string, which shows up as a mismatch in the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BuiltinCatalogue, OrderAndCounts) {
  const auto& models = builtin();
  // This check is fatal because the fixed positions below, up to 71, need a list of that length.
  ASSERT_EQ(models.size(), 143u);
  EXPECT_EQ(models.front().name, "nomic-ai/nomic-embed-text-v1.5");
  EXPECT_EQ(models[1].name, "BAAI/bge-large-en-v1.5");
  EXPECT_EQ(models[71].name, "Qwen/Qwen3-8B");
  EXPECT_EQ(models.back().name, "moonshotai/Kimi-K2.5");
  // The raw count is optional, and an unset optional never equals a number, so this checks
  // presence too.
  EXPECT_EQ(models.front().parameters_raw, 136731648ULL);
  EXPECT_EQ(models.back().parameters_raw, 1058589420528ULL);
  std::map<UseCase, int> classes;
  int moe = 0;
  for (std::size_t i = 0; i < models.size(); ++i) {
    // Each row's count is asserted before it is dereferenced, both in this pass and as the
    // previous row in the next one.
    ASSERT_TRUE(models[i].parameters_raw) << models[i].name;
    if (i > 0) {
      // Rows run from smallest to largest, and neighbours may have equal counts.
      EXPECT_LE(*models[i - 1].parameters_raw, *models[i].parameters_raw) << models[i].name;
    }
    EXPECT_EQ(models[i].quantization, "Q4_K_M");
    EXPECT_FALSE(models[i].license);
    // The class is worked out from each record, not read from a field. A class without models
    // would be absent from the map instead of having a zero.
    ++classes[use_case_from_model(models[i])];
    moe += models[i].is_moe ? 1 : 0;
  }
  // The six classes add up to the whole list: 77 + 16 + 7 + 38 + 3 + 2 = 143.
  EXPECT_EQ(classes, (std::map<UseCase, int>{{UseCase::General, 77},
                                             {UseCase::Coding, 16},
                                             {UseCase::Reasoning, 7},
                                             {UseCase::Chat, 38},
                                             {UseCase::Multimodal, 3},
                                             {UseCase::Embedding, 2}}));
  EXPECT_EQ(moe, 22);
}

TEST(BuiltinCatalogue, StoredTextAndItsCompression) {
  auto text = embedded_catalogue_json();
  ASSERT_TRUE(text) << text.error();
  const std::string source = read_file(fs::path(OLV_SOURCE_DIR) / "kavlo-core/data/hf_models.json");
  // The comparison is byte for byte, so even a change of white space on one side alone fails.
  EXPECT_EQ(*text, source);
  const auto doc = json::Value::parse(*text);
  int with_sources = 0, empty_sources = 0;
  for (const auto& row : doc) {
    // A missing key and an empty list are told apart: 123 rows have the key and 20 of those lists
    // are empty, which leaves 103 rows naming at least one source.
    if (!row.contains("gguf_sources")) continue;
    ++with_sources;
    empty_sources += row["gguf_sources"].empty() ? 1 : 0;
  }
  EXPECT_EQ(with_sources, 123);
  EXPECT_EQ(empty_sources, 20);

  // An independent inflater reads the stored stream back to the same bytes.
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-deflate");
  ASSERT_TRUE(dir) << dir.error();
  const std::string_view stream = embedded_catalogue_deflated();
  // The temporary stream is closed at the end of this statement, so Python finds the complete
  // file.
  std::ofstream(dir->path() / "stream.bin", std::ios::binary).write(stream.data(), stream.size());
  // The window argument -15 makes zlib expect raw deflate data, without a header or checksum. The
  // two paths are passed as arguments, so they need no quoting inside the script.
  auto run = test::run_command(
      {.argv = {"/usr/bin/python3", "-c",
                "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                "open(sys.argv[2], 'wb').write(zlib.decompress(d, -15))",
                (dir->path() / "stream.bin").string(), (dir->path() / "out.json").string()}});
  ASSERT_TRUE(run) << run.error();
  // A script failure stops the test here with its output shown, before out.json is read.
  ASSERT_EQ(run->exit_code, 0) << run->output;
  EXPECT_EQ(read_file(dir->path() / "out.json"), source);
  // The stored stream has to stay under a quarter of the source size, so storing the text with
  // little or no compression would fail.
  EXPECT_LT(stream.size(), source.size() / 4);
}

TEST(BuiltinCatalogue, TellingRows) {
  const LlmModel* nomic = find("nomic-ai/nomic-embed-text-v1.5");
  ASSERT_TRUE(nomic);
  EXPECT_EQ(nomic->provider, "Nomic");
  EXPECT_EQ(nomic->parameter_count, "137M");
  // These sizes can be compared exactly because 1, 2 and 0.5 have exact binary forms.
  EXPECT_EQ(nomic->min_ram_gb, 1.0);
  EXPECT_EQ(nomic->recommended_ram_gb, 2.0);
  EXPECT_EQ(nomic->min_vram_gb, 0.5);
  EXPECT_EQ(nomic->format, ModelFormat::gguf);
  EXPECT_EQ(nomic->context_length, 2048u);
  EXPECT_EQ(nomic->use_case, "Text embeddings for RAG");
  EXPECT_TRUE(nomic->capabilities.empty());
  EXPECT_EQ(nomic->num_hidden_layers, 12u);
  EXPECT_EQ(nomic->num_attention_heads, 12u);
  EXPECT_EQ(nomic->num_key_value_heads, 12u);
  EXPECT_EQ(nomic->head_dim, 64u);
  EXPECT_EQ(nomic->release_date, "2024-02-10");
  EXPECT_EQ(nomic->gguf_sources.size(), 1u);
  EXPECT_FALSE(nomic->recommended_settings);
  EXPECT_EQ(use_case_from_model(*nomic), UseCase::Embedding);

  const LlmModel* granite = find("ibm-granite/granite-4.0-h-tiny");
  ASSERT_TRUE(granite);
  EXPECT_EQ(granite->parameter_count, "6.9B");
  EXPECT_EQ(granite->context_length, 131072u);
  EXPECT_EQ(granite->use_case, "Lightweight, edge deployment");
  EXPECT_EQ(granite->num_hidden_layers, 40u);
  EXPECT_EQ(granite->num_attention_heads, 12u);
  EXPECT_EQ(granite->num_key_value_heads, 4u);
  EXPECT_EQ(granite->head_dim, 128u);
  EXPECT_TRUE(granite->is_moe);
  EXPECT_EQ(granite->num_experts, 64u);
  EXPECT_EQ(granite->active_experts, 6u);
  EXPECT_EQ(granite->active_parameters, 964959866ULL);
  // Zero and unset are different values: the outer two settings are present as 0, the middle two
  // are absent.
  EXPECT_EQ(granite->recommended_settings, (RecommendedSettings{0.0, std::nullopt, std::nullopt, 0.0}));
  EXPECT_EQ(granite->recommended_settings_source, "params");

  const LlmModel* phi = find("microsoft/Phi-4-mini-reasoning");
  ASSERT_TRUE(phi);
  EXPECT_EQ(phi->format, ModelFormat::gguf);
  EXPECT_TRUE(phi->capabilities.empty());
  // With none of these four fields in the row, the estimate below is expected to rest on parameter
  // count, quantisation and context alone.
  EXPECT_FALSE(phi->num_hidden_layers || phi->head_dim || phi->num_attention_heads || phi->num_key_value_heads);
  // At a context of 4096 the factor is 0.58 + 0.032768 = 0.612768, so a params_b of 4 would give
  // 2.451072 + 0.5 = 2.951072.
  EXPECT_NEAR(estimate_memory_gb(*phi, "Q4_K_M", 4096), params_b(*phi) * (0.58 + 0.000008 * 4096) + 0.5, 1e-12);

  const LlmModel* qwen35 = find("Qwen/Qwen3.5-35B-A3B");
  ASSERT_TRUE(qwen35);
  // Vectors compare in order, so vision must come before tool_use.
  EXPECT_EQ(qwen35->capabilities, (std::vector<Capability>{Capability::vision, Capability::tool_use}));
  EXPECT_EQ(qwen35->context_length, 262144u);
  EXPECT_EQ(qwen35->num_experts, 256u);
  EXPECT_EQ(qwen35->active_experts, 8u);
  EXPECT_EQ(qwen35->recommended_settings, (RecommendedSettings{1.0, 0.95, 20, 0.0}));
  EXPECT_EQ(qwen35->recommended_settings_source, "readme");
  EXPECT_EQ(qwen35->recommended_settings_notes,
            (std::vector<std::string>{
                "multiple README presets found; kept first values for temperature, top_k, top_p"}));

  const LlmModel* gemma3n = find("google/gemma-3n-E2B-it");
  ASSERT_TRUE(gemma3n);
  EXPECT_EQ(gemma3n->capabilities, (std::vector<Capability>{Capability::vision, Capability::tool_use}));

  const LlmModel* coder_next = find("Qwen/Qwen3-Coder-Next");
  ASSERT_TRUE(coder_next);
  EXPECT_FALSE(coder_next->attention_layout);
}

TEST(CatalogueRecords, ReadingRules) {
  // The object is left open on purpose: each tail adds its own fields and the closing brace. Only
  // use_case is still lacking, which is why a bare brace reports it.
  const std::string head =
      R"({"name":"a/b","provider":"P","parameter_count":"1B","min_ram_gb":1,"recommended_ram_gb":2,)"
      R"("quantization":"Q4_K_M","context_length":4096)";
  auto minimal = json::read_text<HfModelEntry>(head + R"(,"use_case":"General purpose","pipeline_tag":"x"})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_EQ(minimal->format, ModelFormat::gguf);
  EXPECT_TRUE(minimal->capabilities.empty());
  EXPECT_TRUE(minimal->gguf_sources.empty());
  EXPECT_FALSE(minimal->is_moe);
  EXPECT_EQ(minimal->hf_downloads, 0u);
  EXPECT_EQ(minimal->hf_likes, 0u);

  struct Case {
    std::string tail;
    std::string error;  // empty: reads
  };
  // A null is refused for format but accepted for release_date. A repeated field is an error even
  // when both values agree, as with context_length 4096.
  const Case cases[] = {
      {"}", "missing field `use_case`"},
      {R"(,"use_case":"u","format":"onnx"})", "unknown variant `onnx`"},
      {R"(,"use_case":"u","format":null})", "invalid type: null"},
      {R"(,"use_case":"u","format":{"awq":null}})", ""},
      {R"(,"use_case":"u","release_date":null})", ""},
      {R"(,"use_case":"u","capabilities":["vision","audio"]})", "unknown variant `audio`"},
      {R"(,"use_case":"u","use_case":"v"})", "duplicate field `use_case`"},
      {R"(,"use_case":"u","context_length":4096})", "duplicate field `context_length`"},
      {R"(,"use_case":"u","num_experts":-1})", "invalid value"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<HfModelEntry>(head + c.tail);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.tail << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.tail;
      // Only part of the message is compared, so the text around it may change freely.
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
  // A record may also be written as an array of values in field order; this one stops after three.
  auto short_array = json::read_text<HfModelEntry>(R"(["a/b","P","1B"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message().find("struct HfModelEntry with 28 elements"), std::string::npos)
      << short_array.error().message();

  auto broken = parse_catalogue("[{}]");
  ASSERT_FALSE(broken);
  // Only the leading text is fixed, and the JSON reader's own message follows it.
  EXPECT_TRUE(broken.error().starts_with("Failed to parse embedded hf_models.json: ")) << broken.error();
  EXPECT_FALSE(inflate_raw("not a deflate stream"));
}

TEST(CatalogueRecords, Classifiers) {
  struct Case {
    const char* name;
    const char* use_case;
    std::vector<Capability> declared;
    std::vector<Capability> inferred;
    UseCase use;
  };
  using enum Capability;
  // Declared capabilities keep their order and inferred ones are appended without repeats: the
  // Mistral row declares vision and gains tool_use after it. The name counts as well as the use
  // case text, so org/decoder-only is Coding although it says General purpose, and phi-4, which
  // mentions both reasoning and code, is expected as Coding.
  const Case cases[] = {
      {"google/gemma-3n-E2B-it", "Multimodal, on-device (effective 2B)", {}, {vision, tool_use}, UseCase::Multimodal},
      {"Qwen/Qwen2.5-14B-Instruct", "Instruction following, chat", {}, {tool_use}, UseCase::Chat},
      {"x/y", "General purpose", {tool_use, vision}, {tool_use, vision}, UseCase::General},
      {"meta-llama/Llama-3.1-8B", "General purpose text generation", {}, {}, UseCase::General},
      {"org/Model-VL", "General purpose", {}, {vision}, UseCase::General},
      {"org/gemma-3-x-IT", "General purpose", {}, {tool_use}, UseCase::General},
      {"BAAI/bge-large-en-v1.5", "Text embeddings for RAG", {}, {}, UseCase::Embedding},
      {"microsoft/phi-4", "Reasoning, STEM, code generation", {}, {}, UseCase::Coding},
      {"org/decoder-only", "General purpose", {}, {}, UseCase::Coding},
      {"deepseek-ai/DeepSeek-R1-Distill-Qwen-7B", "Advanced reasoning, chain-of-thought", {}, {}, UseCase::Reasoning},
      {"CohereForAI/c4ai-command-r-v01", "RAG, tool use, agents", {}, {tool_use}, UseCase::General},
      {"mistralai/Mistral-7B-Instruct-v0.3", "Instruction following, chat", {vision}, {vision, tool_use}, UseCase::Chat},
  };
  for (const auto& c : cases) {
    // A fresh record for each case leaves all other fields at their defaults, so only these three
    // can affect the result.
    LlmModel m;
    m.name = c.name;
    m.use_case = c.use_case;
    m.capabilities = c.declared;
    EXPECT_EQ(infer_capabilities(m), c.inferred) << c.name;
    EXPECT_EQ(use_case_from_model(m), c.use) << c.name;
  }
}

}  // namespace
}  // namespace olv::kavlo::models

// The onboarding list: ranking and tier picks with fixed inputs, the JSON
// body, and the command through olv-ipc on this machine with and without a
// stand-in GPU tool.

#include "src/commands/get_kavlo_onboarding_models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/json/fields.h"
#include "platform/json/write.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands::kavlo_onboarding {
namespace {

namespace fs = std::filesystem;
using kavlo::hardware::GpuBackend;
using kavlo::hardware::GpuInfo;
using kavlo::hardware::SystemSpecs;
using kavlo::models::LlmModel;
using kavlo::models::ModelDatabase;
using ordered = nlohmann::ordered_json;

// The keys in the order the interface receives them. The check through olv-ipc compares the whole
// vector, so adding, dropping or moving a key in an entry fails until this list is changed to
// match.
const std::vector<std::string> kEntryKeys = {
    "id", "name", "shortName", "parameterCount", "parametersRaw", "quantization", "contextLength", "fitLevel",
    "runMode", "score", "estimatedTps", "memoryRequiredGb", "memoryAvailableGb", "utilizationPct", "supported",
    "backendCompatible", "huggingfaceRepo", "huggingfaceUrl", "notes", "assets", "supportsVision", "supportsToolUse",
    "recommendedSettings", "recommendedSettingsSource", "recommendedSettingsNotes", "recommendationScore",
    "recommendationReasons", "popularityDownloads", "popularityLikes", "freshnessBucket", "releaseDate",
    "releaseAgeDays", "releaseAgeBucket", "trustedPublisher"};

// Free memory equals total memory here, so a test sets one number. fill_gpu_fields runs last
// because the gpus list must be in place before it is called.
SystemSpecs machine(std::vector<GpuInfo> gpus, double ram_gb) {
  SystemSpecs s;
  s.total_ram_gb = ram_gb;
  s.available_ram_gb = ram_gb;
  s.total_cpu_cores = 8;
  s.gpus = std::move(gpus);
  s.fill_gpu_fields();
  return s;
}

// A memory figure of 1000 dwarfs the 2 that model() recommends, so those entries rate a perfect
// fit and the tests can compare ranking rules alone.
SystemSpecs big_gpu() { return machine({{"NVIDIA H100", 1000.0, 1, false, GpuBackend::Cuda}}, 64); }

// Builds a catalogue entry that sets no release date or popularity, so the dates the tests expect
// are worked out from the name. The GGUF source takes what follows the first slash: "org/big-a"
// gives "acct/big-a-GGUF". A name without a slash is used whole, because npos + 1 wraps to 0.
LlmModel model(std::string name, std::uint64_t params) {
  LlmModel m;
  m.name = std::move(name);
  m.provider = "P";
  m.parameters_raw = params;
  m.parameter_count = "x";
  m.min_ram_gb = 1;
  m.recommended_ram_gb = 2;
  m.quantization = "Q4_K_M";
  m.context_length = 4096;
  m.use_case = "General purpose";
  m.gguf_sources = {{"acct/" + m.name.substr(m.name.find('/') + 1) + "-GGUF", "acct"}};
  return m;
}

// The lambdas hold their own copies, so the Sources stays usable after the arguments are gone.
// Passing the day in keeps the release ages the same whenever the test runs.
Sources fixed(SystemSpecs specs, std::vector<LlmModel> models, std::chrono::sys_days today) {
  return Sources{.detect = [specs] { return specs; },
                 .catalogue = [models]() -> std::expected<ModelDatabase, std::string> { return ModelDatabase{models}; },
                 .today = [today] { return today; },
                 .hub_url = "https://hub.example"};
}

// Uses the built-in catalogue instead of a handmade one. The lookup given to create answers
// nothing for whatever name it is asked, so no value can enter the catalogue that way.
Sources builtin(SystemSpecs specs, std::chrono::sys_days today) {
  return Sources{.detect = [specs] { return specs; },
                 .catalogue = [] { return ModelDatabase::create([](const char*) { return std::optional<std::string>(); }); },
                 .today = [today] { return today; },
                 .hub_url = "https://hub.example"};
}

// The pointer leads into r.all_models, so it must not be used after the response is reassigned or
// destroyed. Null means the name isn't listed.
const OnboardingModelEntry* find(const KavloOnboardingResponse& r, const std::string& name) {
  for (const auto& e : r.all_models) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The models go in as C, B, A, the reverse of the expected order, so a list left in catalogue
// order would fail.
TEST(KavloOnboarding, TierPicksPreferNewFamiliesThenFallBack) {
  // Sorted: A (qwen, 63 days, 7B), B (qwen, 63 days, 4B), C (gemma, 111 days, 4B).
  auto r = build_response(std::nullopt, fixed(big_gpu(),
                                              {model("google/gemma-3-c", 4'000'000'000), model("Qwen/Qwen3-b", 4'000'000'000),
                                               model("Qwen/Qwen3-a", 7'000'000'000)},
                                              date(2025, 7, 1)));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->all_models.size(), 3u);
  EXPECT_EQ(r->all_models[0].name, "Qwen/Qwen3-a");
  EXPECT_EQ(r->all_models[1].name, "Qwen/Qwen3-b");
  EXPECT_EQ(r->all_models[2].name, "google/gemma-3-c");
  // From 12 March to 1 July 2025 is 111 days: too old for the three-month bucket, young enough for
  // the six-month one.
  EXPECT_EQ(r->all_models[2].release_age_bucket, "under_6_months");
  // The three tiers take three different models; a model picked for one tier isn't offered again
  // for the next.
  ASSERT_EQ(r->recommendations.size(), 3u);
  EXPECT_EQ(r->recommendations[0].tier, "small");
  EXPECT_EQ(r->recommendations[0].model.name, "Qwen/Qwen3-a");
  EXPECT_EQ(r->recommendations[1].tier, "medium");
  EXPECT_EQ(r->recommendations[1].model.name, "Qwen/Qwen3-b");  // bucket 0 of any family before bucket 1
  EXPECT_EQ(r->recommendations[2].tier, "large");
  EXPECT_EQ(r->recommendations[2].model.name, "google/gemma-3-c");  // no size fits: the fallback

  // One supported model fills "small" only, whatever its size; none fills nothing.
  r = build_response(std::nullopt, fixed(big_gpu(), {model("meta-llama/Llama-3.3-70B", 70'000'000'000)}, date(2025, 7, 1)));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->recommendations.size(), 1u);
  EXPECT_EQ(r->recommendations[0].tier, "small");
  // With no GPU and no memory, even a model asking for 1 GB can't run. It stays in the full list,
  // marked unsupported, but is kept out of the recommendations.
  r = build_response(std::nullopt, fixed(machine({}, 0), {model("Qwen/Qwen3-a", 7'000'000'000)}, date(2025, 7, 1)));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->recommendations.empty());
  ASSERT_EQ(r->all_models.size(), 1u);
  EXPECT_FALSE(r->all_models[0].supported);
  EXPECT_EQ(r->all_models[0].fit_level, "too_tight");
  // No memory is available, so the utilization has no finite value. JSON can't express infinity,
  // which is why the body below must carry null for it.
  EXPECT_TRUE(std::isinf(r->all_models[0].utilization_pct));
  const auto body = ordered::parse(json::dump(json::to_ordered(*r)));
  EXPECT_TRUE(body["allModels"][0]["utilizationPct"].is_null());
  // The key must be there with an empty array, not null or missing, when there is nothing to
  // recommend.
  EXPECT_EQ(body["recommendations"], ordered::array());
}

// A whole entry as the interface receives it: nested records, absent
// optionals as null, the recommended settings under their catalogue keys.
TEST(KavloOnboarding, AnEntryIsWrittenWithEveryKeyInOrder) {
  OnboardingModelEntry e;
  e.id = "a/b";
  e.name = "A";
  e.parameters_raw = 7;
  e.context_length = 4096;
  e.score = 1.5;
  e.utilization_pct = 25;
  e.notes = {"n"};
  e.assets = kavlo_download::OnboardingModelAssetBundle{.model = {"https://h/m", "a--b/m.gguf"}};
  e.recommended_settings = kavlo::models::RecommendedSettings{.temperature = 0.7, .top_k = 40};
  // The writer passes a negative age through unchanged. build_response itself reports 0 for a
  // release date still ahead, as the gemma-4 case shows.
  e.release_age_days = -2;
  const TierRecommendation tier{"small", e};
  // The exact text also pins the number format: whole-valued doubles keep their decimal, as in
  // 25.0, while integers such as 4096 have none. Fields left unset above show their defaults.
  EXPECT_EQ(json::dump(json::to_ordered(tier)),
            R"({"tier":"small","model":{"id":"a/b","name":"A","shortName":"","parameterCount":"","parametersRaw":7,)"
            R"("quantization":"","contextLength":4096,"fitLevel":"","runMode":"","score":1.5,"estimatedTps":0.0,)"
            R"("memoryRequiredGb":0.0,"memoryAvailableGb":0.0,"utilizationPct":25.0,"supported":false,)"
            R"("backendCompatible":false,"huggingfaceRepo":"","huggingfaceUrl":"","notes":["n"],)"
            R"("assets":{"model":{"downloadUrl":"https://h/m","outputFile":"a--b/m.gguf"},"mmproj":null,)"
            R"("supportsVision":false,"claimsVisionSupport":false,"missingMmprojForClaimedVision":false},)"
            R"("supportsVision":false,"supportsToolUse":false,)"
            R"("recommendedSettings":{"temperature":0.7,"top_p":null,"top_k":40,"min_p":null},)"
            R"("recommendedSettingsSource":null,"recommendedSettingsNotes":[],"recommendationScore":0.0,)"
            R"("recommendationReasons":[],"popularityDownloads":null,"popularityLikes":null,"freshnessBucket":null,)"
            R"("releaseDate":null,"releaseAgeDays":-2,"releaseAgeBucket":null,"trustedPublisher":false}})");
  // append_text and to_ordered followed by dump are two routes to the same body. They must agree
  // byte for byte, so a field added to one has to appear in the other, at the same place.
  std::string text;
  json::append_text(text, tier);
  EXPECT_EQ(text, json::dump(json::to_ordered(tier)));
}

TEST(KavloOnboarding, RankingOfQwen25_7B) {
  auto r = build_response(std::nullopt, builtin(big_gpu(), date(2026, 1, 1)));
  ASSERT_TRUE(r) << r.error();
  // The size of the built-in catalogue. The two olv-ipc tests expect the same number, so all three
  // change together when models are added or removed.
  EXPECT_EQ(r->all_models.size(), 103u);
  const OnboardingModelEntry* e = find(*r, "Qwen/Qwen2.5-7B-Instruct");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->release_date, "2024-09-19");
  // 19 September 2024 to 19 September 2025 is 365 days, and 104 more reach 1 January 2026. 469 is
  // past one year and short of two, hence the bucket below.
  EXPECT_EQ(e->release_age_days, 469);
  EXPECT_EQ(e->release_age_bucket, "under_2_years");
  EXPECT_EQ(e->freshness_bucket, "maintained");
  EXPECT_EQ(e->popularity_downloads, 1000000u);
  EXPECT_EQ(e->popularity_likes, 1000u);
  EXPECT_TRUE(e->trusted_publisher);
  EXPECT_EQ(family_key(*e), "qwen");
  // The repository is the one that holds the GGUF files, not the model's own name, and the URL is
  // hub_url, a slash and this repository.
  EXPECT_EQ(e->huggingface_repo, "unsloth/Qwen2.5-7B-Instruct-GGUF");
  EXPECT_EQ(e->huggingface_url, "https://hub.example/unsloth/Qwen2.5-7B-Instruct-GGUF");
  // Not everything that earns points gives a reason: tool use, for one, adds 4 to the score below
  // but isn't named here.
  EXPECT_EQ(e->recommendation_reasons,
            (std::vector<std::string>{"good_fit", "popular", "released_under_2_years", "trusted", "chat_tuned",
                                      "good_quantization"}));
  // score + perfect 24 + Q4_K_M 16 + supported 35 + compatible 10 + trusted 14 + chat 22 + tools 4
  // + maintained 9 + popular 18 + size 12.
  EXPECT_DOUBLE_EQ(e->recommendation_score, e->score + 24 + 16 + 35 + 10 + 14 + 22 + 4 + 9 + 18 + 12);

  // This name holds both "deepseek" and "Qwen". The family key settles on qwen, whoever published
  // the model.
  const OnboardingModelEntry* distill = find(*r, "deepseek-ai/DeepSeek-R1-Distill-Qwen-7B");
  ASSERT_TRUE(distill);
  EXPECT_EQ(distill->release_date, "2025-01-20");
  EXPECT_EQ(distill->freshness_bucket, "newer");
  EXPECT_EQ(distill->popularity_downloads, 1000000u);
  EXPECT_EQ(family_key(*distill), "qwen");
  // Recency comes before the score: among supported entries every dated one sorts before the undated ones.
  bool undated = false;
  // Supported entries sort ahead of the rest, so the loop can stop at the first unsupported one.
  // Once an undated entry has been seen, the flag stays set and a dated one after it fails.
  for (const auto& entry : r->all_models) {
    if (!entry.supported) break;
    if (!entry.release_date) undated = true;
    EXPECT_FALSE(undated && entry.release_date) << entry.name;
  }
}

TEST(KavloOnboarding, SizeAdjustmentAndWordRules) {
  auto r = build_response(std::nullopt, fixed(big_gpu(),
                                              {model("org/big-a", 14'000'000'000), model("org/big-b", 32'000'000'000),
                                               model("org/big-c", 32'000'000'001), model("org/granite-latest", 0)},
                                              date(2025, 7, 1)));
  ASSERT_TRUE(r) << r.error();
  // Subtracting the entry's own score leaves just what the ranking adds. A missing model gives
  // -1000, so the gaps checked below come out near a thousand, or 0 if both are missing, and never
  // 12.
  auto base = [&](const std::string& name) {
    const auto* e = find(*r, name);
    return e ? e->recommendation_score - e->score : -1000.0;
  };
  // 14 billion parameters rank 12 points above 32 billion. A single parameter over 32 billion
  // costs a further 12, so that limit is inclusive.
  EXPECT_NEAR(base("org/big-a") - base("org/big-b"), 12, 1e-9);
  EXPECT_NEAR(base("org/big-c") - base("org/big-b"), -12, 1e-9);
  // The word rules match inside longer words: "granite" holds "it" and "latest" holds "test". The
  // additions come to 107 - 18 = 89, with nothing for size, since the parameter count is 0.
  const auto* latest = find(*r, "org/granite-latest");
  ASSERT_TRUE(latest);
  // "latest" holds "test" (discouraged) and "it" (a chat signal).
  EXPECT_NEAR(latest->recommendation_score - latest->score, 24 + 16 + 35 + 10 + 22 - 18, 1e-9);
  // The 18 points taken off leave no trace in the reasons, which name only what speaks for the
  // model.
  EXPECT_EQ(latest->recommendation_reasons, (std::vector<std::string>{"good_fit", "chat_tuned", "good_quantization"}));
  // Family and release date are looked up separately: granite is a known family here, yet the name
  // yields no date.
  EXPECT_EQ(latest->release_age_bucket, "unknown");
  EXPECT_EQ(family_key(*latest), "granite");

  // The short name is what follows the last slash, so a trailing slash gives an empty string and
  // "a/b/c" gives "c".
  EXPECT_EQ(short_name("org/"), "");
  EXPECT_EQ(short_name("a/b/c"), "c");
  // Lower case scores like upper case. Of the formats below, BF16 is marked down and one that no
  // rule covers neither gains nor loses.
  EXPECT_EQ(quantization_score("q5_k_m"), 16);
  EXPECT_EQ(quantization_score("IQ4_XS"), 8);
  EXPECT_EQ(quantization_score("BF16"), -12);
  EXPECT_EQ(quantization_score("AWQ-4bit"), 0);
}

TEST(KavloOnboarding, FutureReleaseAndGemmaFamilies) {
  auto r = build_response(std::nullopt, fixed(big_gpu(),
                                              {model("google/gemma-4-x", 4'000'000'000), model("x/gemma3-y", 4'000'000'000),
                                               model("google/gemma-3-z", 4'000'000'000)},
                                              date(2025, 7, 1)));
  ASSERT_TRUE(r);
  const auto* g4 = find(*r, "google/gemma-4-x");
  ASSERT_TRUE(g4);
  EXPECT_EQ(g4->release_date, "2026-02-01");
  // The release lies seven months after the test's day. The age stops at 0 instead of going
  // negative, which puts the model in the youngest bucket and earns the very recent reason.
  EXPECT_EQ(g4->release_age_days, 0);
  EXPECT_EQ(g4->release_age_bucket, "under_3_months");
  EXPECT_FALSE(g4->freshness_bucket);
  EXPECT_NE(std::find(g4->recommendation_reasons.begin(), g4->recommendation_reasons.end(), "very_recent_release"),
            g4->recommendation_reasons.end());
  // The spelling without a hyphen is enough for the release date but not for the freshness bucket,
  // which google/gemma-3-z does get.
  const auto* g3 = find(*r, "x/gemma3-y");
  ASSERT_TRUE(g3);
  EXPECT_EQ(g3->release_date, "2025-03-12");
  EXPECT_FALSE(g3->freshness_bucket);
  EXPECT_EQ(find(*r, "google/gemma-3-z")->freshness_bucket, "recent");
}

TEST(KavloOnboarding, TaskFailuresAnswerAJoinError) {
  Sources broken = fixed(big_gpu(), {}, date(2025, 7, 1));
  broken.catalogue = []() -> std::expected<ModelDatabase, std::string> {
    return std::unexpected(std::string("Failed to parse embedded hf_models.json: bad"));
  };
  // Two kinds of failure must look alike to the caller: an error returned by the catalogue, and an
  // exception thrown by detection, which answer has to catch. Both become a plain JSON string with
  // the same prefix.
  auto out = answer(std::nullopt, broken);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), json::Ordered("Failed to join kavlo analysis task: Failed to parse embedded hf_models.json: bad"));
  // The catalogue is still broken at this point, yet the detection message is the one reported.
  broken.detect = []() -> SystemSpecs { throw std::runtime_error("probe exploded"); };
  out = answer(std::nullopt, broken);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), json::Ordered("Failed to join kavlo analysis task: probe exploded"));
}

// olv-ipc on this machine, with the user's home in a private folder.
class OnboardingThroughIpc : public ::testing::Test {
 protected:
  // The bin folder starts empty; only the test that wants a GPU tool puts one there. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-ipc");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    fs::create_directories(dir_->path() / "bin");
  }

  // path_prefix is glued straight onto PATH, so it must end in a colon or be empty. The hub
  // address is given with a trailing slash, and the URLs expected later show a single slash after
  // the host.
  ordered call(const std::string& path_prefix) {
    const std::string ipc = (fs::path(OLV_BINARY_DIR) / "bin/olv-ipc").string();
    const char* path = std::getenv("PATH");
    auto run = test::run_command(
        {.argv = {ipc, "--data-dir", (dir_->path() / "data").string(), "call", "get_kavlo_onboarding_models", "{}"},
         .env = {{"HOME", (dir_->path() / "home").string()},
                 {"PATH", path_prefix + (path ? path : "/usr/bin:/bin")},
                 {"OLV_HUB_URL", "https://hub.example/"}}});
    // ASSERT can't be used in a function that returns a value, so a failure returns a null JSON
    // value and the caller's is_object check ends the test.
    EXPECT_TRUE(run) << run.error();
    if (!run) return {};
    EXPECT_EQ(run->exit_code, 0) << run->output.substr(0, 2000);
    // The reply may follow other output. Skipping 3 characters drops "ok " and keeps the brace,
    // and the body ends at the newline, or at the end of the output if there is none.
    const auto at = run->output.find("ok {");
    EXPECT_NE(at, std::string::npos) << run->output.substr(0, 2000);
    if (at == std::string::npos) return {};
    std::string body = run->output.substr(at + 3);
    body = body.substr(0, body.find('\n'));
    return ordered::parse(body);
  }

  // The result points into body, so the caller must keep body alive while using it.
  static const ordered* entry(const ordered& body, const std::string& name) {
    for (const auto& e : body["allModels"]) {
      if (e["name"] == name) return &e;
    }
    return nullptr;
  }

  std::optional<test::TempDir> dir_;
};

TEST_F(OnboardingThroughIpc, WithAStandInGpuTool) {
  const fs::path tool = dir_->path() / "bin/nvidia-smi";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is run. Its 24576 is in MiB and becomes the 24.0 expected below.
  std::ofstream(tool) << "#!/bin/sh\necho 'Default, 24576, NVIDIA GeForce RTX 4090'\n";
  // Without the execute permission the script couldn't be started as a program.
  fs::permissions(tool, fs::perms::owner_all);
  // The folder goes in front of PATH, so this script is found before a real nvidia-smi.
  const ordered body = call((dir_->path() / "bin").string() + ":");
  ASSERT_TRUE(body.is_object());
  ASSERT_EQ(body["allModels"].size(), 103u);
  for (const auto& e : body["allModels"]) {
    std::vector<std::string> keys;
    for (const auto& item : e.items()) keys.push_back(item.key());
    ASSERT_EQ(keys, kEntryKeys) << e["name"];
    EXPECT_TRUE(e["assets"].is_null());
  }
  // Only an upper bound, one model for each of the three tiers.
  EXPECT_LE(body["recommendations"].size(), 3u);
  const ordered* nomic = entry(body, "nomic-ai/nomic-embed-text-v1.5");
  ASSERT_TRUE(nomic);
  EXPECT_EQ((*nomic)["fitLevel"], "perfect");
  EXPECT_EQ((*nomic)["runMode"], "gpu");
  EXPECT_EQ((*nomic)["score"], 71.5);
  EXPECT_EQ((*nomic)["memoryAvailableGb"], 24.0);
  EXPECT_EQ((*nomic)["huggingfaceUrl"], "https://hub.example/nomic-ai/nomic-embed-text-v1.5-GGUF");
  EXPECT_EQ((*nomic)["notes"], ordered::array({"GPU: model loaded into VRAM",
                                               "Best quantization for hardware: Q8_0 (model default: Q4_K_M)",
                                               "Baseline estimated speed: 4054.7 tok/s"}));
}

TEST_F(OnboardingThroughIpc, WithoutAGpu) {
  const ordered body = call("");
  ASSERT_TRUE(body.is_object());
  ASSERT_EQ(body["allModels"].size(), 103u);
  const ordered* nomic = entry(body, "nomic-ai/nomic-embed-text-v1.5");
  ASSERT_TRUE(nomic);
  // The model that was perfect on the GPU drops to marginal once it has to run on the CPU.
  EXPECT_EQ((*nomic)["runMode"], "cpuonly");
  EXPECT_EQ((*nomic)["fitLevel"], "marginal");
  // The size is asserted first because the next lines index the array. Further notes may follow
  // and aren't checked.
  ASSERT_GE((*nomic)["notes"].size(), 2u);
  EXPECT_EQ((*nomic)["notes"][0], "CPU-only: model loaded into system RAM");
  EXPECT_EQ((*nomic)["notes"][1], "No GPU -- inference will be slow");
}

}  // namespace
}  // namespace olv::commands::kavlo_onboarding

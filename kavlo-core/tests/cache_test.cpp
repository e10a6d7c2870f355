/*
 * Exercises the cache reader and the catalogue merge on real files in a temporary directory. The
 * fixture keeps a map in place of the process environment, with HOME pointing into that directory,
 * and its writer and reader helpers both work through that home. The merge test also loads the
 * real built-in catalogue, so its counts and positions depend on that data.
 */
#include "kavlo-core/src/update/cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tools/testing/temp_dir.h"

namespace olv::kavlo::update {
namespace {

namespace fs = std::filesystem;
using models::LlmModel;
using models::ModelDatabase;

// Builds one record with the fields a reader requires. The extra text is raw JSON that starts with
// its own comma, and the name is not escaped, which lets a test put an invalid byte in it.
std::string model_json(const std::string& name, const std::string& extra = "") {
  return R"({"name":")" + name +
         R"(","provider":"P","parameter_count":"7B","min_ram_gb":4,"recommended_ram_gb":7,)"
         R"("quantization":"Q4_K_M","context_length":4096,"use_case":"General purpose")" +
         extra + "}";
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-cache");
    // A fatal failure in SetUp keeps the test body from running with dir_ unset.
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    vars_["HOME"] = home().string();
  }

  fs::path home() const { return dir_->path() / "home"; }
  void write_cache(const std::string& text) {
    fs::create_directories(home() / ".kavlo");
    // Opening the file replaces its old content, and the temporary stream closes at the end of the
    // statement, so the next read sees the full text.
    std::ofstream(home() / ".kavlo/hf_models_cache.json", std::ios::binary) << text;
  }
  EnvLookup env() const {
    // The lambda holds a copy of vars_, so a later change to the map needs a new env() call to be
    // seen.
    return [vars = vars_](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  std::vector<std::string> cached_names() const {
    std::vector<std::string> names;
    for (const auto& m : load_cache(env())) names.push_back(m.name);
    return names;
  }

  std::optional<test::TempDir> dir_;
  std::map<std::string, std::string> vars_;
};

TEST_F(CacheTest, VersionTwoOnly) {
  write_cache(R"({"version":2,"models":[)" + model_json("new/Model-A") + "]}");
  EXPECT_EQ(cached_names(), std::vector<std::string>{"new/Model-A"});
  // The models are the same as above, so the version alone accounts for the empty result.
  write_cache(R"({"version":1,"models":[)" + model_json("new/Model-A") + "]}");
  EXPECT_TRUE(cached_names().empty());
}

TEST_F(CacheTest, AnyFaultDiscardsTheWholeFile) {
  // The first two cases hold a complete record before the fault, which shows that nothing is
  // salvaged from a damaged file.
  const std::string cases[] = {
      R"({"version":2,"models":[)" + model_json("new/A") + R"(,{"name":"new/B"}]})",  // a record lacks use_case
      R"({"version":2,"models":[)" + model_json("new/A"),                            // cut short
      R"({"models":[]})",
      R"({"version":2})",
      "{\"version\":2,\"models\":[" + model_json("new/\xff") + "]}",  // not UTF-8
      R"({"version":2,"models":[)" + model_json("new/A", R"(,"format":"onnx")") + "]}",
  };
  for (const auto& text : cases) {
    write_cache(text);
    EXPECT_TRUE(cached_names().empty()) << text;
  }
}

TEST_F(CacheTest, WhereTheFileIsLookedFor) {
  EXPECT_EQ(cache_dir(env()), home() / ".kavlo");
  vars_.erase("HOME");
  vars_["USERPROFILE"] = "/profile";
  EXPECT_EQ(cache_dir(env()), fs::path("/profile/.kavlo"));
  // USERPROFILE is still set here, so this also shows that an empty HOME wins over it.
  vars_["HOME"] = "";
  EXPECT_EQ(cache_dir(env()), fs::path(".kavlo"));  // an empty HOME stays, relative
  vars_.clear();
  EXPECT_EQ(cache_dir(env()), std::nullopt);
  EXPECT_TRUE(load_cache(env()).empty());
}

TEST_F(CacheTest, MergeKeepsBuiltinModelsFirstAndDropsTheirSlugs) {
  // The first two names match a built-in slug despite another owner, case or punctuation and are
  // dropped. The last two differ from each other only in owner, case and one punctuation mark, yet
  // both stay, so 143 + 2 = 145.
  write_cache(R"({"version":2,"models":[)" + model_json("someone/qwen2_5-7b-instruct") + "," +
              model_json("Qwen/Qwen2.5-7B-Instruct") + "," +
              model_json("x/llava-vision-new", R"(,"hf_downloads":5,"pipeline_tag":"t")") + "," +
              model_json("y/LLAVA-VISION.new", R"(,"attention_layout":{"full":3,"linear":9})") + "]}");
  auto db = ModelDatabase::create(env());
  ASSERT_TRUE(db) << db.error();
  ASSERT_EQ(db->models.size(), 145u);
  EXPECT_EQ(db->models[142].name, "moonshotai/Kimi-K2.5");
  EXPECT_EQ(db->models[143].name, "x/llava-vision-new");
  EXPECT_EQ(db->models[144].name, "y/LLAVA-VISION.new");
  // Cached records are taken as they are: no inferred capabilities.
  EXPECT_TRUE(db->models[143].capabilities.empty());
  EXPECT_EQ(db->models[144].attention_layout, (models::AttentionLayout{3, 9}));
  // The built-in record of the dropped names stays, with its inferred capabilities.
  const auto qwen = std::find_if(db->models.begin(), db->models.end(),
                                 [](const LlmModel& m) { return m.name == "Qwen/Qwen2.5-7B-Instruct"; });
  ASSERT_NE(qwen, db->models.end());
  // The provider tells the two records apart, since model_json writes "P".
  EXPECT_EQ(qwen->provider, "Alibaba");
  EXPECT_TRUE(qwen->has(models::Capability::tool_use));

  vars_.clear();
  db = ModelDatabase::create(env());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->models.size(), 143u);
}

}  // namespace
}  // namespace olv::kavlo::update

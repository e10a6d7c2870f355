/*
 * Checks the summed size of split GGUF files against real files in a temporary folder, and the
 * internal model list, which the whole process shares, through its add, remove and list functions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "src/utils/internal_model_registry.h"
#include "src/utils/model_footprint.h"
#include "tools/testing/temp_dir.h"

namespace olv::utils {
namespace {

namespace fs = std::filesystem;

class Footprint : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = test::TempDir::create(OLV_TEST_TMP, "footprint");
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
  }
  fs::path file(const std::string& name, std::size_t size) {
    fs::path p = *dir_ / name;
    // The temporary stream closes at the end of this statement, so all the bytes are in the file
    // before its size is asked for.
    std::ofstream(p) << std::string(size, 'x');
    return p;
  }
  std::optional<test::TempDir> dir_;
};

TEST_F(Footprint, SumsEveryShardOfThePrefix) {
  auto first = file("m-00001-of-00002.gguf", 3);
  auto second = file("m-00002-of-00002.gguf", 4);
  EXPECT_EQ(gguf_total_footprint_bytes(first), 7u);
  EXPECT_EQ(gguf_total_footprint_bytes(second), 7u);
  // The prefix is the same though the total differs, so this file counts: 3 + 4 + 10 = 17. The
  // other prefix and the upper-case extension add nothing.
  file("m-00003-of-00004.gguf", 10);
  file("other-00001-of-00002.gguf", 100);
  file("m-00001-of-00002.GGUF", 100);
  EXPECT_EQ(gguf_total_footprint_bytes(first), 17u);
  // Names that are not shard names keep their own size.
  EXPECT_EQ(gguf_total_footprint_bytes(file("m.gguf", 5)), 5u);
  EXPECT_EQ(gguf_total_footprint_bytes(file("m-of-00002.gguf", 6)), 6u);
  EXPECT_EQ(gguf_total_footprint_bytes(file("m-x1-of-00002.gguf", 8)), 8u);
  EXPECT_EQ(gguf_total_footprint_bytes(file("m-00001-of-00002.bin", 9)), 9u);
  EXPECT_FALSE(gguf_total_footprint_bytes(*dir_ / "missing.gguf"));
}

TEST(InternalModelRegistry, UpsertRemoveAndByteOrderedList) {
  // The list outlives a single test, so it is emptied first, and the test removes its own entries
  // at the end.
  for (const auto& e : list_internal_models()) remove_internal_model(e.model_id);
  EXPECT_TRUE(list_internal_models().empty());
  upsert_internal_model({"b", "abc", "loading", {"vision"}});
  upsert_internal_model({"a", "ab", "loading", {}});
  upsert_internal_model({"c", "Abc", "loaded", {}});
  // A known id replaces its entry, so three remain, and removing an unknown id changes nothing.
  upsert_internal_model({"b", "abc", "loaded", {"vision", "ocr"}});
  remove_internal_model("nope");
  auto list = list_internal_models();
  ASSERT_EQ(list.size(), 3u);
  // Byte order puts "A" (0x41) before "a" (0x61), and "ab" before the longer "abc".
  EXPECT_EQ(list[0].display_name, "Abc");
  EXPECT_EQ(list[1].display_name, "ab");
  EXPECT_EQ(list[2], (InternalModelLibraryEntry{"b", "abc", "loaded", {"vision", "ocr"}}));
  EXPECT_EQ(json::dump(write_json(list[2])),
            R"({"modelId":"b","displayName":"abc","loadingStatus":"loaded","attributes":["vision","ocr"]})");
  for (const auto& e : list) remove_internal_model(e.model_id);
  EXPECT_TRUE(list_internal_models().empty());
}

}  // namespace
}  // namespace olv::utils

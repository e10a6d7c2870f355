/*
 * Checks that the table of compressed web files gives back the bytes that were packed into it.
 * Most tests build an AssetTable over the fixture entries and compare lookups with the files on
 * disk. Others write an entry's raw data to a file and let the brotli tool decode it, or go the
 * other way and feed the tool's output to a table made by hand. The tests that need the tool are
 * skipped where it is missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "platform/shell/asset_table.h"
#include "platform/shell/tests/fixture_assets.h"
#include "platform/shell/tests/helpers.h"
#include "ui/embedded_assets.h"

namespace fs = std::filesystem;
using olv::shell::AssetTable;
using olv::shell::EmbeddedAsset;

namespace {

const fs::path kFixtures = fs::path(OLV_SOURCE_DIR) / "platform/shell/tests/fixtures/web";

// Returns what the command wrote to standard output. The result is also empty when the pipe cannot
// be opened, so a caller that needs output checks for that.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace

TEST(AssetTable, HoldsEveryFileOnceSortedWithItsContent) {
  AssetTable table(olv::shell::testing::fixture_assets());
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(kFixtures))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kFixtures).generic_string());

  // A vector keeps duplicate keys that a set would merge. Comparing its size with the set from
  // disk is what catches a file listed twice.
  std::vector<std::string> keys;
  for (const auto& entry : table.entries()) keys.emplace_back(entry.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
  EXPECT_EQ(keys.size(), on_disk.size());
  for (const auto& key : keys) {
    auto content = table.get(key);
    ASSERT_TRUE(content) << key;
    // The leading slash is cut off because joining a path with an absolute one discards the left
    // side, which would drop kFixtures.
    EXPECT_EQ(*content, olv::shell::testing::read_file(kFixtures / key.substr(1))) << key;
  }
}

TEST(AssetTable, LooksUpByExactKeyWithLeadingSlashAdded) {
  AssetTable table(olv::shell::testing::fixture_assets());
  // Needed before the comparison below, as two failed lookups would also compare equal.
  ASSERT_TRUE(table.get("/index.html"));
  EXPECT_EQ(table.get("index.html"), table.get("/index.html"));
  EXPECT_EQ(table.get("sub/with space.css"), olv::shell::testing::read_file(kFixtures / "sub/with space.css"));
  // An empty file is found and has empty content, which differs from the empty optional of a
  // missing key.
  EXPECT_EQ(table.get("/empty.txt"), std::string());
  // Lookup does not fold case, merge slashes or turn a directory or "/" into an index page.
  for (const char* missing : {"/missing.html", "/INDEX.HTML", "//index.html", "/sub", "/sub/", "", "/"})
    EXPECT_FALSE(table.get(missing)) << missing;
}

TEST(AssetTable, KnowsMimeTypes) {
  AssetTable table(olv::shell::testing::fixture_assets());
  EXPECT_EQ(table.mime("/index.html"), "text/html");
  EXPECT_EQ(table.mime("/sub/app.js"), "text/javascript");
  EXPECT_EQ(table.mime("/sub/with space.css"), "text/css");
  EXPECT_EQ(table.mime("/sub/deeper/data.json"), "application/json");
  EXPECT_EQ(table.mime("/empty.txt"), "text/plain");
  EXPECT_FALSE(table.mime("/nope"));
}

TEST(AssetTable, DataIsStandardBrotli) {
  // The brotli command-line tool, an independent decoder, reads every entry.
  if (std::system("command -v brotli >/dev/null 2>&1") != 0) GTEST_SKIP() << "brotli tool not installed";
  fs::path dir = fs::path(OLV_TEST_TMP) / "shell-brotli" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  AssetTable table(olv::shell::testing::fixture_assets());
  for (const auto& entry : table.entries()) {
    fs::path packed = dir / "entry.br";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool reads it.
    std::ofstream(packed, std::ios::binary).write(reinterpret_cast<const char*>(entry.data), entry.size);
    EXPECT_EQ(run("brotli -d -c " + packed.string()), *table.get(entry.key)) << entry.key;
  }
}

TEST(AssetTable, LargeEntryRoundTripsAndCorruptDataGivesNothing) {
  if (std::system("command -v brotli >/dev/null 2>&1") != 0) GTEST_SKIP() << "brotli tool not installed";
  fs::path dir = fs::path(OLV_TEST_TMP) / "shell-brotli" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  // The fixed seed gives the same text on each run. Eight equally likely letters carry about 3
  // bits each, so the 307200 bytes still need roughly 115000 when packed, and cutting that in half
  // loses real content.
  std::mt19937 rng(7);
  std::string big(300 * 1024, '\0');
  for (auto& c : big) c = static_cast<char>('a' + rng() % 8);
  std::ofstream(dir / "big.txt", std::ios::binary) << big;
  std::string packed = run("brotli -c -q 5 " + (dir / "big.txt").string());
  ASSERT_FALSE(packed.empty());
  // Points into `packed`, which must stay alive and unchanged while the tables below use it.
  auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());

  const EmbeddedAsset good[] = {{"/big.txt", "text/plain", bytes, packed.size()}};
  EXPECT_EQ(AssetTable(good).get("big.txt"), big);

  // A stream that ends early yields no value at all, not the part decoded so far.
  const EmbeddedAsset truncated[] = {{"/big.txt", "text/plain", bytes, packed.size() / 2}};
  EXPECT_FALSE(AssetTable(truncated).get("/big.txt"));

  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  const EmbeddedAsset corrupt[] = {{"/x", "text/plain", junk, sizeof junk}};
  EXPECT_FALSE(AssetTable(corrupt).get("/x"));

  // The stream itself is complete here, but bytes left over after its end also make the lookup
  // fail.
  std::string trailing = packed + "extra";
  const EmbeddedAsset padded[] = {
      {"/big.txt", "text/plain", reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()}};
  EXPECT_FALSE(AssetTable(padded).get("/big.txt"));
}

TEST(AssetTable, InterfaceTableServesTheStartPage) {
  AssetTable table(olv::ui::embedded_assets());
  auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Olv Tramel"), std::string::npos);
  // Compressed in the program: the page's text is not stored as it is.
  for (const auto& entry : table.entries()) {
    // The length is passed explicitly because compressed data may contain zero bytes.
    std::string_view raw(reinterpret_cast<const char*>(entry.data), entry.size);
    EXPECT_EQ(raw.find("<!doctype html>"), std::string_view::npos) << entry.key;
  }
}

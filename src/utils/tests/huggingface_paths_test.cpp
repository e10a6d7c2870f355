/*
 * Checks how a URL and a file name become a path below a models folder, how owner and repository
 * names are cleaned, and which of several existing copies is chosen. The first tests only compare
 * values, while the last one creates real files in a temporary folder.
 */
#include "src/utils/huggingface_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tools/testing/temp_dir.h"

namespace olv::utils {
namespace {

// Dereferences the result without a check, so tests may pass only URLs that parse.
url::Url parse(std::string_view text) { return *url::parse(text); }

TEST(HuggingfacePaths, PlacesHubFilesInTheRepositoryFolderAndNothingOutsideTheModelsFolder) {
  const std::filesystem::path m = "/m";
  const url::Url hub = parse("https://huggingface.co/QuantOwner/Some-Model-GGUF/resolve/main/q4/model.gguf");
  const url::Url other = parse("https://example.com/QuantOwner/Some-Model-GGUF/model.gguf");
  struct Case {
    const url::Url* url;
    const char* file;
    std::filesystem::path expected;
  };
  // The hub URL adds an Owner--Repo folder, and only once when the name already starts with it.
  // "..", "." and a leading slash are dropped, not resolved: a/./b/../c.gguf gives a/b/c.gguf,
  // where resolving would give a/c.gguf.
  const Case cases[] = {
      {&hub, "q4/model.gguf", "/m/QuantOwner--Some-Model-GGUF/q4/model.gguf"},
      {&hub, "QuantOwner--Some-Model-GGUF/model.gguf", "/m/QuantOwner--Some-Model-GGUF/model.gguf"},
      {&hub, "../x.gguf", "/m/QuantOwner--Some-Model-GGUF/x.gguf"},
      {&hub, "/etc/x.gguf", "/m/QuantOwner--Some-Model-GGUF/etc/x.gguf"},
      {&other, "../../x.gguf", "/m/x.gguf"},
      {&other, "a/./b/../c.gguf", "/m/a/b/c.gguf"},
  };
  for (const Case& c : cases) EXPECT_EQ(local_huggingface_output_path(m, *c.url, c.file), c.expected) << c.file;

  // A single path segment names no repository, so no folder is added.
  EXPECT_EQ(local_huggingface_output_path(m, parse("https://huggingface.co/single"), "a.gguf"), std::filesystem::path("/m/a.gguf"));
  EXPECT_EQ(local_huggingface_output_path(m, parse("http://127.0.0.1/o/r/a.gguf"), "a.gguf", "127.0.0.1"),
            std::filesystem::path("/m/a.gguf"));
}

TEST(HuggingfacePaths, SanitisesOwnerAndRepository) {
  EXPECT_EQ(sanitize_path_segment("a:b|c*d?e\"f<g>h\\i/j"), "a_b_c_d_e_f_g_h_i_j");
  // An empty segment becomes "model", which also stands in for the missing repository in the next
  // check.
  EXPECT_EQ(sanitize_path_segment(""), "model");
  EXPECT_EQ(huggingface_repo_dir(parse("https://huggingface.co/own%7C/")), "own%7C--model");
  EXPECT_EQ(huggingface_repo_dir(parse("https://huggingface.co/a:b/c|d/x")), "a_b--c_d");
}

TEST(HuggingfacePaths, StripsALeadingRepositoryFolder) {
  const url::Url hub = parse("https://huggingface.co/Owner/Repo/resolve/main/a.gguf");
  EXPECT_EQ(strip_huggingface_repo_prefix(hub, "Owner--Repo/a.gguf"), "a.gguf");
  EXPECT_EQ(strip_huggingface_repo_prefix(hub, "Repo/a.gguf"), "a.gguf");
  // A folder that is neither Owner--Repo nor Repo stays, and under another host even Repo stays,
  // as the next check shows.
  EXPECT_EQ(strip_huggingface_repo_prefix(hub, "Other/a.gguf"), "Other/a.gguf");
  EXPECT_EQ(strip_huggingface_repo_prefix(parse("https://example.com/Owner/Repo/a"), "Repo/a.gguf"), "Repo/a.gguf");
}

TEST(HuggingfacePaths, FindsAnExistingFileAtAnOlderPlace) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "hub-paths");
  ASSERT_TRUE(dir);
  const std::filesystem::path m = dir->path();
  const url::Url hub = parse("https://huggingface.co/Owner/Repo/resolve/main/a.gguf");
  auto touch = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  // With no file present the answer is the Owner--Repo place. Each touch then adds a copy at a
  // place of higher rank: the models folder, Repo, Owner--Repo. The earlier copies remain, so the
  // checks show the ranking and not mere existence.
  EXPECT_EQ(existing_or_huggingface_output_path(m, hub, "a.gguf"), m / "Owner--Repo/a.gguf");
  touch(m / "a.gguf");
  EXPECT_EQ(existing_or_huggingface_output_path(m, hub, "a.gguf"), m / "a.gguf");
  touch(m / "Repo/a.gguf");
  EXPECT_EQ(existing_or_huggingface_output_path(m, hub, "a.gguf"), m / "Repo/a.gguf");
  touch(m / "Owner--Repo/a.gguf");
  EXPECT_EQ(existing_or_huggingface_output_path(m, hub, "a.gguf"), m / "Owner--Repo/a.gguf");
}

}  // namespace
}  // namespace olv::utils

/*
 * Checks the markdown made from archives: a file-tree listing, then a section for each file. Some
 * tests convert whole fixture files, others call FileTree::render and should_skip_file directly to
 * reach names and budgets that are easier to give in code.
 */
#include <gtest/gtest.h>

#include "document-page-renderer/quillet/archives.h"
#include "document-page-renderer/quillet/tests/fixtures.h"

namespace quillet::archives {
namespace {

TEST(QuilletArchives, ZipSkipsForksAndTheMacFolder) {
  EXPECT_EQ(convert_text(fixture("set.zip")),
            "```file-tree\n├── b.csv\n└── docs/\n    └── a.md\n```\n\n"
            "# File: b.csv\n\n| k | v |\n|---|---|\n| 1 | 2 |\n\n\n"
            "# File: docs/a.md\n\n# A\n\n\n");
}

// The names a zip leaves out are kept in a tar: both the __MACOSX folder and the "._" file are
// listed, and the latter has its own section.
TEST(QuilletArchives, TarListsEveryRegularFile) {
  std::string md = convert_text(fixture("set.tar"));
  EXPECT_TRUE(md.starts_with("```file-tree\n├── __MACOSX/\n│   └── note.txt\n├── b.csv\n└── docs/\n"
                             "    ├── ._a.md\n    └── a.md\n```\n\n"))
      << md;
  EXPECT_NE(md.find("# File: docs/._a.md\n\nfork\n\n"), std::string::npos);
}

TEST(QuilletArchives, ZipInsideTarIsListedInItsSection) {
  std::string md = convert_text(fixture("nested.tar"));
  EXPECT_NE(md.find("# File: inner.zip\n\n```file-tree\n├── b.csv\n"), std::string::npos) << md;
  EXPECT_NE(md.find("# File: top.md\n\ntop\n\n"), std::string::npos);
}

// One member that is not UTF-8 fails the whole archive, whereas an archive without members is no
// failure and gives an empty listing.
TEST(QuilletArchives, Failures) {
  EXPECT_EQ(convert_text(fixture("binary_member.zip")), "ERR: Failed to parse document: Invalid UTF-8");
  EXPECT_TRUE(convert_text(fixture("locked.zip")).starts_with("ERR: Failed to parse archive: ")) << convert_text(fixture("locked.zip"));
  EXPECT_EQ(convert_text(fixture("deep.zip")), "ERR: Failed to parse archive: archive nesting too deep");
  EXPECT_EQ(convert_text(fixture("empty.zip")), "```file-tree\n```\n\n");
}

// The "._" must begin the last path component, so "a/b._c" stays, and the folder name must match
// with its underscores.
TEST(QuilletArchives, SkipRules) {
  EXPECT_TRUE(should_skip_file("__MACOSX/x"));
  EXPECT_TRUE(should_skip_file("a/._b"));
  EXPECT_TRUE(should_skip_file("._b"));
  EXPECT_FALSE(should_skip_file("a/b._c"));
  EXPECT_FALSE(should_skip_file("MACOSX/x"));
}

// An empty path component is drawn as a "/" entry: "/abs" splits into an empty name and "abs",
// which hangs below it.
TEST(QuilletArchives, TreeOfEmptyComponents) {
  std::map<std::string, std::string> files{{"/abs", "x"}, {"a//b", "y"}};
  CallContext ctx;
  EXPECT_EQ(FileTree::render(files, ctx)->substr(0, 70),
            std::string("```file-tree\n├── /\n│   └── abs\n└── a/\n    └── /\n        └── b\n```\n\n").substr(0, 70));
}

// A name deeper than the drawn depth ends in one entry holding the rest of
// it, and the listing's own text counts against the budget.
TEST(QuilletArchives, DeepNamesAreDrawnToABoundedDepth) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "d" + std::to_string(i) + "/";
  deep += "leaf.txt";
  CallContext ctx;
  auto md = FileTree::render({{deep, "x"}}, ctx);
  ASSERT_TRUE(md);
  std::string expected = "```file-tree\n";
  std::string prefix;
  // The loop draws d0 to d62, one per level, and the last level takes everything from "d63/" on.
  // That literal fits a kMaxDrawnDepth of 64, so the two must change together.
  for (int i = 0; i < FileTree::kMaxDrawnDepth - 1; ++i) {
    expected += prefix + "└── d" + std::to_string(i) + "/\n";
    prefix += "    ";
  }
  expected += prefix + "└── " + deep.substr(deep.find("d63/")) + "\n```\n\n";
  EXPECT_EQ(md->substr(0, expected.size()), expected);

  CallContext small;
  // The indentation alone, four more spaces at each level, comes to about 8,000 bytes and so
  // passes this budget. The message names 1 GiB whatever budget the context carries.
  small.budget = 1000;
  auto over = FileTree::render({{deep, "x"}}, small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "Failed to parse archive: archive listing is larger than 1 GiB");
}

}  // namespace
}  // namespace quillet::archives

/*
 * Checks how a file's extension selects its converter, what comes out when none applies, and that
 * decompression stops at the budget. Most cases convert fixture files and compare the whole
 * result; the table of converters is also asked directly.
 */
#include <gtest/gtest.h>

#include "document-page-renderer/quillet/convert.h"
#include "document-page-renderer/quillet/tests/fixtures.h"

namespace quillet {
namespace {

// Case is ignored in the extension. A .gz or .xz is unpacked and converted by the name inside, so
// t.csv.gz gives a table, while plain.gz has no inner extension and gets a bare fence. A folder
// answers with the same error as a missing file.
TEST(QuilletConvert, FallbacksByExtension) {
  struct Case {
    const char* file;
    std::string expected;
  } cases[] = {
      {"notes.TXT", "```txt\nhello\n```"},
      {"README", "```\nhello\n```"},
      {"page.HTML", "<p>caf\xc3\xa9 &amp; <b>x</b></p>\n"},
      {"photo.JPG", "![Image](" + fixture("photo.JPG") + ")"},
      {"song.mp3", "<audio controls src=\"" + fixture("song.mp3") + "\"></audio>"},
      {"report.pdf", "[pdf File](" + fixture("report.pdf") + ")"},
      {"deck.ppt", "ERR: Failed to parse document: Invalid UTF-8"},
      {"empty.weird", "```weird\n\n```"},
      {"t.csv.gz", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
      {"t.csv.xz", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
      {"plain.gz", "```\njust text\n```"},
      {"folder.csv", "ERR: Either the file is unreadable or it doesn't exist: " + fixture("folder.csv")},
      {"missing.md", "ERR: Either the file is unreadable or it doesn't exist: " + fixture("missing.md")},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_text(fixture(c.file)), c.expected) << c.file;
}

TEST(QuilletConvert, ConverterTableTakesTheLowerCasedExtensionOnly) {
  EXPECT_EQ(lowered_extension("dir.x/Photo.JPEG"), "jpeg");
  // A leading dot starts a hidden name, not an extension.
  EXPECT_EQ(lowered_extension(".bashrc"), "");
  EXPECT_EQ(lowered_extension("noext"), "");
  // Lowering reaches beyond ASCII: Ä becomes ä.
  EXPECT_EQ(lowered_extension("DATA.ÄXLS"), "äxls");
  EXPECT_TRUE(std::holds_alternative<Converter::Other>(Converter::from_path("a.htm", "htm").kind));
  EXPECT_TRUE(std::holds_alternative<Converter::Sheets>(Converter::from_path("a.ods", "ods").kind));
  EXPECT_TRUE(std::holds_alternative<Converter::OpenDocument>(Converter::from_path("a.odp", "odp").kind));
  EXPECT_TRUE(std::holds_alternative<Converter::Binary>(Converter::from_path("a.sqlite", "sqlite").kind));
  EXPECT_EQ(binary_fallback("report.pdf", "pdf"), "[pdf File](report.pdf)");
}

TEST(QuilletConvert, DecompressionStopsAtTheBudget) {
  // 10 GiB of zeros behind 10 MB of gzip.
  auto r = convert(fixture("zeros.txt.gz"));
  // The display text stays general; the payload alone tells that the budget was the cause.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to read file");
  EXPECT_EQ(r.error().payload, "decompressed content exceeds 1 GiB");
}

}  // namespace
}  // namespace quillet

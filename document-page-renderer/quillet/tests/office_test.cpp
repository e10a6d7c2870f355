#include <gtest/gtest.h>

#include "document-page-renderer/quillet/tests/fixtures.h"
#include "tools/testing/process.h"

namespace quillet {
namespace {

TEST(QuilletOffice, WordDocument) {
  EXPECT_EQ(convert_text(fixture("doc.docx")),
            "\nAlpha\n\nBeta\n\n**x** \n\n## T\n\n### H\n\n  * item  \nTom & Jerry\n\n"
            "\n\n\n\n\n\n\n\n| a | b |\n|---|---|\n| c | d |\n\n");
  EXPECT_EQ(convert_text(fixture("bad.docx")),
            "ERR: Failed to parse document: Error at position 41: expected </w:body>, found </w:p>");
}

TEST(QuilletOffice, Presentation) {
  EXPECT_EQ(convert_text(fixture("deck.pptx")),
            "## Slide number 1\nSlide A   \nText one   \n\n\n## Slide number 2\nSlide B   \n| x | y |\n|---|---|\n"
            "| 1 | 2 |");
}

TEST(QuilletOffice, OpenDocumentText) {
  EXPECT_EQ(convert_text(fixture("doc.odt")),
            "\n### Head\n\nPara\n\n * one  \n * two  \n\n\n\n\n\n| c1 | c2 |\n|---|---|\n\n");
}

// The converters match names by namespace: the same documents with their
// namespaces bound to other prefixes convert the same.
TEST(QuilletOffice, NamespacesBoundToOtherPrefixes) {
  const std::pair<const char*, const char*> pairs[] = {
      {"prefixed.docx", "doc.docx"}, {"prefixed.pptx", "deck.pptx"}, {"prefixed.odt", "doc.odt"}};
  for (const auto& [prefixed, usual] : pairs) EXPECT_EQ(convert_text(fixture(prefixed)), convert_text(fixture(usual))) << prefixed;
}

// A document part that begins with a document type declaring entities (the
// "billion laughs", and one harmless entity): no entity is expanded, the one
// referred to reads as nothing, and the other paragraphs are as written, in
// the converter and in the Word reader alike, within the usual budget.
TEST(QuilletOffice, ADocumentTypeNeverCostsTheOtherText) {
  const std::string paragraphs = "First paragraph plain.\n\nSecond  paragraph.\n\nThird paragraph.";
  for (const char* file : {"dtd-entity.docx", "dtd-laughs.docx"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(convert_text(fixture(file)), "\n\n\n" + paragraphs + "\n\n");
    auto markdown = olv::test::run_command(
        {{std::string(OLV_BINARY_DIR) + "/bin/olv-doc", "markdown", fixture(file)}, {}, {}});
    ASSERT_TRUE(markdown) << markdown.error();
    EXPECT_EQ(markdown->exit_code, 0) << markdown->output;
    EXPECT_EQ(markdown->output, paragraphs + "\n");
  }
}

}  // namespace
}  // namespace quillet

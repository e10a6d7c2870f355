#include <gtest/gtest.h>

#include "document-page-renderer/quillet/tests/fixtures.h"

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

}  // namespace
}  // namespace quillet

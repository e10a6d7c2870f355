/*
 * Checks how a package opened from a file or from memory names its parts, types them, links them
 * and refuses archives it cannot take. A fixture goes through Package::open or from_bytes, and the
 * result is tested before it is dereferenced, so a failed open stops the test with its error.
 * Relationship targets come back as absolute part names that can be handed straight to part(), and
 * resolve_target is also tested alone on plain strings.
 */
#include <gtest/gtest.h>

#include "document-page-renderer/markdown_converters/dovrex/opc/package.h"
#include "document-page-renderer/tests/doc_fixtures.h"

namespace olv::dovrex::opc {
namespace {

using doc::testing::fixture;

TEST(Package, ReadsContentTypesAndRelationships) {
  auto pkg = Package::open(fixture("python-docx.docx"));
  ASSERT_TRUE(pkg) << pkg.error().full();
  auto main = pkg->main_document_part();
  ASSERT_TRUE(main) << main.error().full();
  EXPECT_EQ(*main, "/word/document.xml");
  EXPECT_EQ(pkg->content_type("/word/document.xml"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  // Part names compare without regard to letter case, so both spellings must find one type.
  EXPECT_EQ(pkg->content_type("/WORD/DOCUMENT.XML"), pkg->content_type("/word/document.xml"));
  EXPECT_EQ(pkg->content_type("/word/none.rels"), "application/vnd.openxmlformats-package.relationships+xml");
  // A part with no declared type yields an empty string rather than an error.
  EXPECT_EQ(pkg->content_type("/word/unknown.bin"), "");

  auto rels = pkg->relationships(*main);
  ASSERT_TRUE(rels) << rels.error().full();
  // The flags prove the loop met both kinds; without them an empty list would pass unnoticed.
  bool styles = false, link = false;
  for (const auto& r : *rels) {
    if (r.type.ends_with("/styles")) {
      styles = true;
      EXPECT_FALSE(r.external);
      EXPECT_EQ(r.target, "/word/styles.xml");
      EXPECT_NE(pkg->part(r.target), nullptr);
    }
    if (r.type.ends_with("/hyperlink")) {
      link = true;
      EXPECT_TRUE(r.external);
      // An external target is kept as written, not resolved against /word.
      EXPECT_EQ(r.target, "https://example.com/docs");
    }
  }
  EXPECT_TRUE(styles);
  EXPECT_TRUE(link);
  // A part without relationships is a success with an empty list, not a failure.
  auto none = pkg->relationships("/word/styles.xml");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Package, TargetsResolveAgainstTheSourceFolder) {
  struct Case {
    const char* source;
    const char* target;
    const char* part;
  };
  // From /word/document.xml the base is /word, so ../customXml/item1.xml gives
  // /customXml/item1.xml. Surplus ".." steps stop at the package root, and %20 is decoded to a
  // space.
  const Case cases[] = {
      {"/word/document.xml", "media/image1.png", "/word/media/image1.png"},
      {"/word/document.xml", "../customXml/item1.xml", "/customXml/item1.xml"},
      {"/word/document.xml", "/word/styles.xml", "/word/styles.xml"},
      {"/word/document.xml", "./theme/../theme/theme1.xml", "/word/theme/theme1.xml"},
      {"/word/document.xml", "../../../../etc/passwd", "/etc/passwd"},
      {"/word/document.xml", "media/a%20b.png", "/word/media/a b.png"},
      {"/", "word/document.xml", "/word/document.xml"},
      {"", "docProps/core.xml", "/docProps/core.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_target(c.source, c.target), c.part) << c.source << " + " << c.target;
}

// Broken and hostile archives end in an error, never a crash or an
// unbounded allocation.
TEST(Package, BrokenAndHostileArchivesFailClearly) {
  struct Case {
    const char* file;
    // Entry count first, then total inflated bytes: 8 << 20 is the 8388608 in the message.
    Limits limits;
    const char* error_start;
  };
  const Case cases[] = {
      {"truncated.docx", {}, "failed to "},
      {"bad.docx", {}, "failed to "},
      // The headers declare 4 GiB: refused before inflating anything.
      {"inflates-4gib.docx", {}, "ZIP archive inflates past 1073741824 bytes at /word/document.xml"},
      // The headers claim 100 bytes; the inflated bytes are counted.
      {"lying-size.docx", {20000, 8 << 20}, "ZIP archive inflates past 8388608 bytes at /word/document.xml"},
      {"python-docx.docx", {3, 1 << 30}, "ZIP archive has more than 3 entries"},
  };
  for (const auto& c : cases) {
    auto pkg = Package::open(fixture(c.file), c.limits);
    ASSERT_FALSE(pkg) << c.file;
    EXPECT_TRUE(pkg.error().message().starts_with(c.error_start)) << c.file << ": " << pkg.error().full();
  }
}

TEST(Package, ReadsFromMemoryAsFromAFile) {
  const std::string bytes = doc::testing::read_file(fixture("pandoc.docx"));
  auto pkg = Package::from_bytes(bytes);
  ASSERT_TRUE(pkg) << pkg.error().full();
  EXPECT_NE(pkg->part("/word/document.xml"), nullptr);
  // A ZIP's directory stands at its end, so the first half alone cannot be opened.
  EXPECT_FALSE(Package::from_bytes(std::string_view(bytes).substr(0, bytes.size() / 2)));
}

}  // namespace
}  // namespace olv::dovrex::opc

/*
 * Turns fixture PDFs and DOCX files into Markdown and checks the text, first through the converter
 * functions and then through the built olv-doc program. Conversions are held to exact lines or
 * phrases and, in several tests, to the word order of an outside tool, pdftotext or pandoc. In
 * those comparisons the outside tool's text is the reference, so words it has and the Markdown
 * lacks lower the score, while extra words in the Markdown do not. The program tests start the
 * binary under OLV_BINARY_DIR and judge it by exit code and output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/tests/doc_fixtures.h"
#include "tools/testing/temp_dir.h"

namespace olv::page_renderer {
namespace {

using doc::testing::fixture;
using doc::testing::run_ok;
using doc::testing::words_in_order;

// Finds whole lines: the match has to start the text or follow a newline, and a newline has to
// come after it. So "# Alpha heading" is not found in "## Alpha heading", and a last line without
// its newline is not found either.
bool has_line(const std::string& text, const std::string& line) {
  return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ConvertPdf, KeepsThePeersWordsInOrderWithHeadings) {
  for (const char* name : {"report.pdf", "lo-fonts.pdf"}) {
    auto converted = convert_pdf(fixture(name));
    ASSERT_TRUE(converted) << converted.error().full();
    const std::string peer = run_ok({"pdftotext", fixture(name).string(), "-"});
    // A share of 0.99 lets one word in a hundred of the peer's text be missing or out of place,
    // which leaves room for small differences in reading order.
    EXPECT_GE(words_in_order(peer, converted->markdown), 0.99) << name << "\n" << converted->markdown;
  }
  auto report = convert_pdf(fixture("report.pdf"));
  ASSERT_TRUE(report);
  const std::string& md = report->markdown;
  EXPECT_TRUE(md.starts_with("# Section 1 Overview\n\n")) << md;
  EXPECT_TRUE(has_line(md, "# Section 3 Overview")) << md;
  // Six lines of a block join into one paragraph; paragraphs and pages are
  // apart by a blank line.
  EXPECT_EQ(md.find("\n\n\n"), std::string::npos);
  std::size_t paragraphs = 0;
  // Stepping by two past each hit counts every blank line once, which holds because the check
  // above rules out three newlines in a row. Eighteen blocks have 17 gaps between them, so a blank
  // line left at the very end would make 18 and fail.
  for (std::size_t at = 0; (at = md.find("\n\n", at)) != std::string::npos; at += 2) ++paragraphs;
  EXPECT_EQ(paragraphs, 3u * 6u - 1u) << md;

  auto lo = convert_pdf(fixture("lo-fonts.pdf"));
  ASSERT_TRUE(lo);
  EXPECT_TRUE(lo->markdown.starts_with("# Embedded Fonts Title\n\n")) << lo->markdown.substr(0, 200);

  // A table's cells are blocks of their own, side by side: a row reads as one
  // line, in the peer's word order.
  auto table = convert_pdf(fixture("layout-long.pdf"));
  ASSERT_TRUE(table) << table.error().full();
  EXPECT_TRUE(has_line(table->markdown, "alpha bravo charlie")) << table->markdown.substr(0, 3000);
  EXPECT_GE(words_in_order(run_ok({"pdftotext", fixture("layout-long.pdf").string(), "-"}), table->markdown), 0.99);

  auto bad = convert_pdf(fixture("truncated.pdf"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to convert PDF " + fixture("truncated.pdf").string() + " to Markdown");
  // The outer message names the conversion; entry 1 of the chain is the cause below it, here the
  // loading step.
  EXPECT_TRUE(bad.error().chain().at(1).starts_with("failed to load PDF "));
}

// A word broken at a line end reads whole, without its hyphen, as the peer
// reads it.
TEST(ConvertPdf, JoinsWordsBrokenAtALineEnd) {
  auto converted = convert_pdf(fixture("hyphens.pdf"));
  ASSERT_TRUE(converted) << converted.error().full();
  // Whole word lists are compared here, so an extra word fails as well as a missing one. A hyphen
  // left in place would split its word in two, since words() cuts at anything that is not a
  // letter, a digit or a byte from 0x80 up.
  EXPECT_EQ(doc::testing::words(converted->markdown),
            doc::testing::words(run_ok({"pdftotext", fixture("hyphens.pdf").string(), "-"})));
  // words() ignores how words are spaced, so this phrase checks that the joined lines read on with
  // single spaces.
  EXPECT_NE(converted->markdown.find("long description of the hyphenated words"), std::string::npos)
      << converted->markdown;
}

TEST(ConvertDocx, PythonDocxFile) {
  auto converted = convert_docx(fixture("python-docx.docx"));
  ASSERT_TRUE(converted) << converted.error().full();
  const std::string& md = converted->markdown;
  for (const char* line : {"# Alpha heading", "- item one", "- item two", "1. first step", "## Beta heading",
                           "| a | b |", "| --- | --- |", "| c | d |"}) {
    EXPECT_TRUE(has_line(md, line)) << line << "\n" << md;
  }
  EXPECT_NE(md.find("Plain words then **bold words** and *italic words* and a [link text](https://example.com/docs) end."),
            std::string::npos)
      << md;
  // The picture is an asset the markdown refers to.
  ASSERT_EQ(converted->assets.size(), 1u);
  const auto& asset = converted->assets[0];
  EXPECT_EQ(asset.content_type, "image/png");
  // The asset has the same bytes as the source picture, so the conversion hands images on without
  // encoding them again.
  EXPECT_EQ(asset.data, doc::testing::read_file(fixture("picture.png")));
  EXPECT_TRUE(has_line(md, "![](" + asset.name + ")")) << md;
  EXPECT_TRUE(asset.name.starts_with("media/")) << asset.name;
  const std::string peer = run_ok({"pandoc", "-t", "plain", fixture("python-docx.docx").string()});
  EXPECT_GE(words_in_order(peer, md), 0.98) << md;
}

TEST(ConvertDocx, PandocFile) {
  auto converted = convert_docx(fixture("pandoc.docx"));
  ASSERT_TRUE(converted) << converted.error().full();
  const std::string& md = converted->markdown;
  // The two leading spaces of the nested item count, because has_line matches from the start of a
  // line.
  for (const char* line : {"# Gamma heading", "## Delta heading", "- first item", "  - nested item", "1. one",
                           "| h1 | h2 |", "| x | y |", "[^1]: The note text."}) {
    EXPECT_TRUE(has_line(md, line)) << line << "\n" << md;
  }
  EXPECT_NE(md.find("Some *emphasis* and **strong** text with a [link](https://example.org/page)."), std::string::npos) << md;
  // The note mark has to follow the full stop directly, with no space before it.
  EXPECT_NE(md.find("follows.[^1]"), std::string::npos) << md;
  const std::string peer = run_ok({"pandoc", "-t", "plain", fixture("pandoc.docx").string()});
  EXPECT_GE(words_in_order(peer, md), 0.98) << md;
}

// Broken and hostile packages end in an error or a result, never a crash.
TEST(ConvertDocx, BrokenAndHostilePackages) {
  for (const char* name : {"bad.docx", "truncated.docx", "inflates-4gib.docx", "nested-tables.docx"}) {
    auto r = convert_docx(fixture(name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "failed to convert DOCX " + fixture(name).string() + " to Markdown");
    // Two entries mean the conversion's own message and at least one cause under it.
    EXPECT_GE(r.error().chain().size(), 2u);
  }
  auto cycle = convert_docx(fixture("style-cycle.docx"));
  ASSERT_TRUE(cycle) << cycle.error().full();
  EXPECT_NE(cycle->markdown.find("Alpha heading"), std::string::npos);
  EXPECT_NE(cycle->markdown.find("cycled item"), std::string::npos) << cycle->markdown;
}

TEST(OlvDoc, CommandsPrintExactlyTheirResult) {
  const std::string tool = std::string(OLV_BINARY_DIR) + "/bin/olv-doc";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    // args is the lambda's own copy, so putting the program in front leaves the caller's list
    // alone. EXPECT is used because ASSERT returns without a value and cannot stand in a function
    // that returns a result.
    auto r = olv::test::run_command({args, {}, {}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : olv::test::CommandResult{};
  };
  auto md = run({"markdown", fixture("pandoc.docx").string()});
  EXPECT_EQ(md.exit_code, 0);
  // Equality with the library's string shows that the program adds nothing, not even a final
  // newline.
  EXPECT_EQ(md.output, convert_docx(fixture("pandoc.docx"))->markdown);

  auto pages = run({"pages", fixture("report.pdf").string()});
  EXPECT_EQ(pages.exit_code, 0);
  EXPECT_EQ(pages.output, "3\n");

  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "olvdoc");
  ASSERT_TRUE(tmp);
  const auto png = (*tmp / "p.png").string();
  // Page arguments count from zero, so 2 is the last of three pages. At 72 dpi a point is a pixel,
  // which gives 612 by 792 for US Letter.
  auto render = run({"render", fixture("report.pdf").string(), "2", "--dpi", "72", "--out", png});
  EXPECT_EQ(render.exit_code, 0);
  EXPECT_EQ(render.output, "page 2 612 792\n");
  EXPECT_TRUE(doc::testing::read_file(png).starts_with("\x89PNG"));

  struct Failure {
    std::vector<std::string> args;
    std::string first_line;
  };
  // m.pdf is not created in the fresh directory, so it fails on access before a conversion starts.
  // Page index 3 is reported as page 4, since messages count from one.
  const Failure failures[] = {
      {{"markdown", (*tmp / "m.pdf").string()}, "failed to access input document " + (*tmp / "m.pdf").string()},
      {{"markdown", fixture("bad.docx").string()}, "failed to convert DOCX " + fixture("bad.docx").string() + " to Markdown"},
      {{"render", fixture("report.pdf").string(), "3", "--out", png}, "Requested page 4 is outside the rendered document"},
      {{"pages", fixture("pandoc.md").string()}, "unsupported file extension: .md"},
  };
  for (const auto& f : failures) {
    auto r = run(f.args);
    EXPECT_EQ(r.exit_code, 1) << f.first_line;
    // Only the first line is compared, as causes may follow it; without a newline find gives npos
    // and substr takes the whole output.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), f.first_line);
  }
}

// A copy of the program without its office module still reads PDFs, and an
// office document fails with the step's text and why.
TEST(OlvDoc, WithoutItsOfficeModuleReadsPdfsAndRefusesTheRest) {
  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "olvdoc-alone");
  ASSERT_TRUE(tmp);
  const auto tool = *tmp / "olv-doc";
  // The copy stands alone in a new directory, so a module looked up beside the program is not
  // there.
  std::filesystem::copy_file(std::string(OLV_BINARY_DIR) + "/bin/olv-doc", tool);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool.string());
    auto r = olv::test::run_command({args, {}, {}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : olv::test::CommandResult{};
  };
  auto pages = run({"pages", fixture("report.pdf").string()});
  EXPECT_EQ(pages.exit_code, 0);
  EXPECT_EQ(pages.output, "3\n");

  const std::string docx = fixture("pandoc.docx").string();
  auto md = run({"markdown", docx});
  EXPECT_EQ(md.exit_code, 1);
  // The worker's own line on standard error comes first.
  EXPECT_NE(md.output.find("\nfailed to convert DOCX " + docx + " to Markdown\n"), std::string::npos) << md.output;
  EXPECT_NE(md.output.find("the document worker cannot load its office formats (olv-office-formats.so)"),
            std::string::npos)
      << md.output;
}

}  // namespace
}  // namespace olv::page_renderer

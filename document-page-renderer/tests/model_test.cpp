/*
 * Checks the reader that turns word-processing, math and theme XML into typed structs, and the
 * plain text drawn from those structs. Most tests write a body fragment as a string, wrap it with
 * document(), run it through parse() and then inspect the CT_Document, usually by way of
 * paragraph(). Tests that expect a failure call parse_document directly, because parse() reports
 * any error as a test failure. Equation tests reduce the result further, to the paragraph text
 * that equation_text() returns. The last test reads a whole .docx fixture instead, and no test
 * depends on state left by another.
 */
#include <gtest/gtest.h>

#include <string>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/math.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/parse.h"
#include "document-page-renderer/tests/doc_fixtures.h"

namespace olv::dovrex::oxml {
namespace {

// The reader compares this URI, not the prefix in front of a name, so the tests bind it to "w",
// "q" and "x" in turn.
constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A document whose body is `body`, with the main vocabulary bound to the
// prefix "w" and the usual drawing and compatibility vocabularies.
std::string document(const std::string& body, const std::string& prefix = "w") {
  // Only the main vocabulary's prefix varies; the others are fixed. Passing one of those, such as
  // "m", would declare the same xmlns attribute twice and the XML would not be well formed. With a
  // prefix other than "w", the body must use that prefix too, since "w" is then unbound.
  return "<?xml version=\"1.0\"?><" + prefix + ":document xmlns:" + prefix + "=\"" + W +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
         " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
         " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
         " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
         " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
         " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
         " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><" +
         prefix + ":body>" + body + "</" + prefix + ":body></" + prefix + ":document>";
}

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. After a failed
// parse the test therefore goes on with a default CT_Document, and it is the caller's own checks
// on the body that stop it.
CT_Document parse(const std::string& xml) {
  auto d = parse_document(xml, "/word/document.xml");
  EXPECT_TRUE(d) << (d ? "" : d.error().full());
  return d ? std::move(*d) : CT_Document{};
}

// The reference points into `d`, so the document has to outlive it; a temporary document is good
// only within the same full expression. A bad index or a block that is not a paragraph throws,
// from at() or std::get, which gtest reports as a failure.
const CT_P& paragraph(const CT_Document& d, std::size_t i = 0) { return std::get<CT_P>(d.body.at(i)); }

// Copies out the field items in document order, run by run, skipping text, breaks and other
// content. Which run a field came from is lost, so tests can only check order and values.
std::vector<RunField> fields(const CT_P& p) {
  std::vector<RunField> out;
  for (const auto& r : p.runs) {
    for (const auto& item : r.content) {
      if (const auto* f = std::get_if<RunField>(&item)) out.push_back(*f);
    }
  }
  return out;
}

TEST(Model, NamesAreMatchedByNamespaceNotPrefix) {
  const auto d = parse(document("<q:p><q:r><q:t>same</q:t></q:r></q:p>", "q"));
  ASSERT_EQ(d.body.size(), 1u);
  EXPECT_EQ(paragraph(d).text(), "same");

  // "w" bound to another vocabulary is not the main one.
  const std::string foreign = "<?xml version=\"1.0\"?><x:document xmlns:x=\"" + std::string(W) +
                              "\" xmlns:w=\"urn:other\"><x:body><w:p><w:r><w:t>no</w:t></w:r></w:p>"
                              "<x:p xmlns:x=\"" + W + "\"><x:r><x:t>yes</x:t></x:r></x:p></x:body></x:document>";
  // Here "w" means urn:other, so w:p is not a paragraph although its name looks right. It still
  // takes a place in the body as a CT_OtherBlock, which is why the genuine paragraph is at index
  // 1.
  const auto f = parse(foreign);
  ASSERT_EQ(f.body.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CT_OtherBlock>(f.body[0]));
  EXPECT_EQ(paragraph(f, 1).text(), "yes");
}

TEST(Model, RunContentAndParagraphText) {
  const auto d = parse(document(
      "<w:p><w:r><w:t xml:space=\"preserve\">a </w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t>"
      "<w:br w:type=\"page\"/><w:br w:type=\"column\"/><w:footnoteReference w:id=\"2\"/>"
      "<w:endnoteReference w:id=\"-1\"/></w:r><w:r><w:t> </w:t></w:r></w:p>"));
  const auto& p = paragraph(d);
  // The first run gives "a ", a tab, "b", a newline and "c", then one newline each for the page
  // and column breaks. Note references add nothing. The final space is the whole second run, kept
  // even though its w:t has no xml:space attribute.
  EXPECT_EQ(p.text(), "a \tb\nc\n\n ");
  const auto& items = p.runs.at(0).content;
  // Each child of the run becomes an item of its own: three texts, a tab, three breaks and two
  // note references. The fixed indexes below rely on that order.
  ASSERT_EQ(items.size(), 9u);
  // A w:br without a type is a text-wrapping break.
  EXPECT_EQ(std::get<RunBreak>(items[3]).type, BreakType::text_wrapping);
  EXPECT_EQ(std::get<RunBreak>(items[5]).type, BreakType::page);
  EXPECT_EQ(std::get<RunBreak>(items[6]).type, BreakType::column);
  EXPECT_EQ(std::get<RunFootnoteRef>(items[7]).id, 2);
  // Note ids are signed, so -1 has to survive as it is.
  EXPECT_EQ(std::get<RunEndnoteRef>(items[8]).id, -1);
}

TEST(Model, PageFieldsAreOneItemAndOtherFieldsKeepTheirResult) {
  const auto d = parse(document(
      // Simple fields.
      "<w:p><w:fldSimple w:instr=\" PAGE \\* MERGEFORMAT \"><w:r><w:t>4</w:t></w:r></w:fldSimple>"
      "<w:fldSimple w:instr=\"AUTHOR\"><w:r><w:t>Ann</w:t></w:r></w:fldSimple></w:p>"
      // Complex fields spread over runs.
      "<w:p><w:r><w:t>Page </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText> NUM</w:instrText></w:r><w:r><w:instrText>PAGES </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t> of </w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>DATE</w:instrText>"
      "<w:fldChar w:fldCharType=\"separate\"/><w:t>today</w:t><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"));
  // The stored result "4" of the PAGE field is left out of the text, while AUTHOR keeps its result
  // "Ann" as ordinary text beside the field item.
  EXPECT_EQ(paragraph(d, 0).text(), "Ann");
  auto f0 = fields(paragraph(d, 0));
  ASSERT_EQ(f0.size(), 2u);
  // The kind is recognised despite the surrounding spaces and the switch that follows PAGE in the
  // instruction.
  EXPECT_EQ(f0[0].kind, FieldKind::page_number);
  EXPECT_EQ(f0[1].kind, FieldKind::other);
  EXPECT_EQ(f0[1].instruction, "AUTHOR");

  // "Page " and " of " meet with nothing between them, since the page count's stored "7" is
  // dropped; hence the two spaces. The DATE field's result "today" stays.
  EXPECT_EQ(paragraph(d, 1).text(), "Page  of today");
  auto f1 = fields(paragraph(d, 1));
  ASSERT_EQ(f1.size(), 2u);
  EXPECT_EQ(f1[0].kind, FieldKind::page_count);
  // The instruction arrives in two runs, " NUM" and "PAGES ". The pieces have to be joined before
  // the kind can be decided, and the outer spaces are trimmed.
  EXPECT_EQ(f1[0].instruction, "NUMPAGES");
  // This field begins, separates and ends inside a single run, so field state has to be followed
  // item by item and not just from run to run.
  EXPECT_EQ(f1[1].kind, FieldKind::other);
}

TEST(Model, WrappersAreReadThroughAndRemovedContentIsNot) {
  const auto d = parse(document(
      "<w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent>"
      "<w:p><w:customXml><w:smartTag><w:r><w:t>one </w:t></w:r></w:smartTag></w:customXml>"
      "<w:ins><w:r><w:t>two </w:t></w:r></w:ins><w:del><w:r><w:delText>gone</w:delText><w:t>gone</w:t></w:r></w:del>"
      "<w:moveFrom><w:r><w:t>moved</w:t></w:r></w:moveFrom>"
      "<w:sdt><w:sdtContent><w:r><w:t>three </w:t></w:r></w:sdtContent></w:sdt>"
      "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:r><w:t>shape</w:t></w:r></mc:Choice>"
      "<mc:Fallback><w:r><w:t>fallback </w:t></w:r></mc:Fallback></mc:AlternateContent>"
      "<mc:AlternateContent><mc:Choice Requires=\"wp\"><w:r><w:t>choice</w:t></w:r></mc:Choice>"
      "<mc:Fallback><w:r><w:t>other</w:t></w:r></mc:Fallback></mc:AlternateContent>"
      "</w:p></w:sdtContent></w:sdt>"));
  // The block-level w:sdt leaves no block of its own: its paragraph is placed straight in the
  // body.
  ASSERT_EQ(d.body.size(), 1u);
  // Inserted text stays, while w:del and w:moveFrom vanish whole, including a plain w:t inside the
  // deletion. An mc:Choice is taken only if the reader understands what it requires: "wps" is
  // refused, so "fallback" is read, and "wp" is accepted, so "choice" is read and "other" is not.
  EXPECT_EQ(paragraph(d).text(), "one two three fallback choice");
}

TEST(Model, ParagraphAndRunProperties) {
  const auto d = parse(document(
      "<w:p><w:pPr><w:pStyle w:val=\"Body\"/><w:keepNext/><w:widowControl w:val=\"0\"/>"
      "<w:spacing w:before=\"120\" w:after=\"240.0\" w:line=\"360\" w:lineRule=\"auto\"/>"
      "<w:ind w:start=\"720\" w:hanging=\"360\"/><w:jc w:val=\"end\"/><w:bidi/>"
      "<w:tabs><w:tab w:val=\"decimal\" w:pos=\"4320\" w:leader=\"middleDot\"/></w:tabs>"
      "<w:shd w:val=\"clear\" w:fill=\"FFFF00\"/><w:framePr w:dropCap=\"drop\" w:lines=\"3\"/>"
      "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"4\"/></w:numPr>"
      "<w:pBdr><w:top w:val=\"double\" w:sz=\"4\" w:space=\"1\" w:color=\"auto\"/></w:pBdr>"
      "<w:rPr><w:b/></w:rPr></w:pPr>"
      "<w:r><w:rPr><w:rStyle w:val=\"Strong\"/><w:rFonts w:ascii=\"Arial\" w:asciiTheme=\"minorHAnsi\"/>"
      "<w:color w:val=\"FF0000\" w:themeColor=\"accent2\"/><w:sz w:val=\"24\"/><w:position w:val=\"-4\"/>"
      "<w:spacing w:val=\"10\"/><w:vertAlign w:val=\"superscript\"/><w:i w:val=\"false\"/><w:caps/>"
      "<w:webHidden/><w:u/><w:highlight w:val=\"darkCyan\"/></w:rPr><w:t>x</w:t></w:r></w:p>"));
  const auto& ppr = *paragraph(d).p_pr;
  EXPECT_EQ(ppr.p_style, "Body");
  // An on/off element without w:val means true; widowControl below shows that "0" turns one off.
  EXPECT_EQ(ppr.keep_next, true);
  EXPECT_EQ(ppr.widow_control, false);
  // The source says "240.0": a decimal form is accepted where an integer is stored.
  EXPECT_EQ(ppr.spacing_after, 240);
  EXPECT_EQ(ppr.spacing_line_rule, "auto");
  // The input uses w:start, which is stored in the same field as a left indent. In the same way
  // the alignment "end" below compares equal to ST_Jc::right.
  EXPECT_EQ(ppr.ind_left, 720);
  EXPECT_EQ(ppr.ind_hanging, 360);
  EXPECT_EQ(ppr.jc, ST_Jc::right);
  EXPECT_EQ(ppr.bidi, true);
  ASSERT_TRUE(ppr.tabs);
  // CT_TabStop is compared whole, so position, alignment and leader must all match; the same holds
  // for the border edge further down.
  EXPECT_EQ(ppr.tabs->at(0), (CT_TabStop{4320, ST_TabJc::decimal, ST_TabLeader::middle_dot}));
  EXPECT_EQ(ppr.shd->fill, "FFFF00");
  EXPECT_EQ(ppr.frame_drop_cap, "drop");
  EXPECT_EQ(ppr.frame_lines, 3);
  EXPECT_EQ(ppr.num_id, 4u);
  EXPECT_EQ(ppr.ilvl, 1u);
  EXPECT_EQ(ppr.p_bdr->top, (CT_BorderEdge{ST_Border::double_, 4u, 1u, "auto"}));
  // These are the properties inside w:pPr. They are held apart from those of the runs, as the last
  // check of this test confirms.
  EXPECT_EQ(ppr.r_pr->b, true);

  const auto& rpr = *paragraph(d).runs.at(0).r_pr;
  EXPECT_EQ(rpr.r_style, "Strong");
  EXPECT_EQ(rpr.fonts_ascii, "Arial");
  // The literal font and the theme font are both kept when both are given, and so are the two
  // forms of colour. The reader does not choose between them at this stage.
  EXPECT_EQ(rpr.fonts_ascii_theme, "minorHAnsi");
  EXPECT_EQ(rpr.color_val, "FF0000");
  EXPECT_EQ(rpr.color_theme, "accent2");
  EXPECT_EQ(rpr.sz, 24u);
  EXPECT_EQ(rpr.position, -4);
  EXPECT_EQ(rpr.spacing, 10);
  EXPECT_EQ(rpr.vert_align, "superscript");
  EXPECT_EQ(rpr.i, false);
  EXPECT_EQ(rpr.caps, true);
  // The input has w:webHidden, not w:vanish; both end in the one flag.
  EXPECT_EQ(rpr.vanish, true);
  // A w:u with no value counts as a single underline, not as none.
  EXPECT_EQ(rpr.u, ST_Underline::single);
  EXPECT_EQ(rpr.highlight, ST_HighlightColor::dark_cyan);
  // A property that is absent stays unset instead of becoming false, which merging depends on. It
  // also shows that the bold set in the paragraph's own w:rPr is not copied to its runs.
  EXPECT_EQ(rpr.b, std::nullopt);
}

TEST(Model, MergeKeepsUnsetAndReplacesSet) {
  CT_PPr base;
  base.jc = ST_Jc::center;
  base.spacing_before = 10;
  base.r_pr = CT_RPr{};
  base.r_pr->b = true;
  base.r_pr->sz = 20;
  base.bidi = true;
  CT_PPr over;
  over.spacing_before = 30;
  over.r_pr = CT_RPr{};
  over.r_pr->sz = 28;
  // Values set in `over` win and unset ones leave `base` alone: spacing_before goes from 10 to 30,
  // while jc and bidi stay. The nested r_pr is merged field by field rather than replaced, so sz
  // goes from 20 to 28 and bold survives.
  base.merge_from(over);
  EXPECT_EQ(base.jc, ST_Jc::center);
  EXPECT_EQ(base.bidi, true);
  EXPECT_EQ(base.spacing_before, 30);
  EXPECT_EQ(base.r_pr->b, true);
  EXPECT_EQ(base.r_pr->sz, 28u);
}

// Pins the integer behind each name listed, so reordering an enumeration or inserting a value in
// its middle fails here even if all the names still parse.
TEST(Model, EnumerationIndexes) {
  EXPECT_EQ(parse_jc("center"), ST_Jc::center);
  // Five different names share one value, so the original spelling cannot be recovered from the
  // enumeration.
  for (auto s : {"both", "justify", "lowKashida", "mediumKashida", "highKashida"}) EXPECT_EQ(static_cast<int>(*parse_jc(s)), 3) << s;
  EXPECT_EQ(static_cast<int>(*parse_jc("distribute")), 4);
  EXPECT_EQ(static_cast<int>(*parse_jc("start")), 5);
  EXPECT_EQ(static_cast<int>(*parse_jc("end")), 6);
  // An unknown alignment gives no value at all, unlike the tab, underline and border parsers
  // below, which return a plain enumerator and have no way to say "unset".
  EXPECT_EQ(parse_jc("bogus"), std::nullopt);

  const std::pair<const char*, int> tab_jc[] = {{"start", 0}, {"center", 1}, {"end", 2}, {"decimal", 3}, {"bar", 4}, {"clear", 5}, {"num", 6}};
  for (auto [s, v] : tab_jc) EXPECT_EQ(static_cast<int>(parse_tab_jc(s)), v) << s;
  const std::pair<const char*, int> leader[] = {{"none", 0}, {"dot", 1}, {"hyphen", 2}, {"underscore", 3}, {"heavy", 4}, {"middleDot", 5}};
  for (auto [s, v] : leader) EXPECT_EQ(static_cast<int>(parse_tab_leader(s)), v) << s;
  const std::pair<const char*, int> underline[] = {{"none", 0}, {"single", 1}, {"words", 2}, {"double", 3}, {"thick", 4},
                                                   {"dotted", 5}, {"dash", 6}, {"dotDash", 7}, {"dotDotDash", 8}, {"wave", 9}};
  for (auto [s, v] : underline) EXPECT_EQ(static_cast<int>(parse_underline(s)), v) << s;
  const std::pair<const char*, int> highlight[] = {{"black", 0}, {"darkYellow", 9}, {"lightGray", 11}, {"none", 13}, {"white", 15}, {"yellow", 16}};
  for (auto [s, v] : highlight) EXPECT_EQ(static_cast<int>(*parse_highlight(s)), v) << s;
  // "weird" stands for any unknown name here: it gives 0, the same value as "page".
  const std::pair<const char*, int> from_h[] = {{"page", 0}, {"weird", 0}, {"margin", 1}, {"column", 2}, {"character", 3},
                                                {"leftMargin", 4}, {"rightMargin", 5}, {"insideMargin", 6}, {"outsideMargin", 7}};
  for (auto [s, v] : from_h) EXPECT_EQ(static_cast<int>(parse_relative_from_h(s)), v) << s;
  const std::pair<const char*, int> from_v[] = {{"page", 0}, {"margin", 1}, {"paragraph", 2}, {"line", 3}, {"topMargin", 4},
                                                {"bottomMargin", 5}, {"insideMargin", 6}, {"outsideMargin", 7}};
  for (auto [s, v] : from_v) EXPECT_EQ(static_cast<int>(parse_relative_from_v(s)), v) << s;
  // "nil" and "none" both become 0, so a border explicitly removed looks the same either way.
  const std::pair<const char*, int> border[] = {{"nil", 0}, {"none", 0}, {"single", 1}, {"thick", 2}, {"double", 3},
                                                {"dotted", 4}, {"dashed", 5}, {"dotDash", 6}, {"dotDotDash", 7}};
  for (auto [s, v] : border) EXPECT_EQ(static_cast<int>(parse_border(s)), v) << s;
  // Styles outside the table get values above 7, which keeps them apart from the listed ones. The
  // exact numbers are left open.
  EXPECT_GT(static_cast<int>(parse_border("triple")), 7);
  EXPECT_GT(static_cast<int>(parse_border("inset")), 7);
  // Alignment names arrive as element text, so whitespace around them is trimmed before matching.
  EXPECT_EQ(parse_align_h(" center\n"), 1);
  EXPECT_EQ(parse_align_h("outside"), 4);
  // 5 is the result for text that names no known alignment, including the empty string in the
  // vertical case.
  EXPECT_EQ(parse_align_h("middle"), 5);
  EXPECT_EQ(parse_align_v("bottom"), 2);
  EXPECT_EQ(parse_align_v(""), 5);
}

TEST(Model, AnchoredAndInlineDrawings) {
  const auto d = parse(document(
      "<w:p><w:r><w:drawing><wp:anchor distT=\"1\" distB=\"2\" distL=\"3\" distR=\"4\" behindDoc=\"1\">"
      "<wp:positionH relativeFrom=\"column\"><wp:posOffset>12700</wp:posOffset></wp:positionH>"
      "<wp:positionV relativeFrom=\"paragraph\"><wp:align> bottom </wp:align></wp:positionV>"
      "<wp:extent cx=\"635000\" cy=\"317500\"/><wp:wrapTopAndBottom/><wp:docPr id=\"1\" name=\"p\" descr=\"A chart\"/>"
      "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId9\"/></pic:blipFill></pic:pic>"
      "</a:graphicData></a:graphic></wp:anchor></w:drawing>"
      "<w:drawing><wp:inline><wp:extent cx=\"10\" cy=\"20\"/><a:graphic><a:graphicData/></a:graphic></wp:inline>"
      "</w:drawing></w:r></w:p>"));
  const auto& items = paragraph(d).runs.at(0).content;
  // Two drawings in one run are two items, in document order.
  ASSERT_EQ(items.size(), 2u);
  // The outer std::get picks the drawing item; the dereference reaches the variant that tells an
  // anchored drawing from an inline one. std::get throws if the reader chose the other kind.
  const auto& a = std::get<CT_Anchor>(*std::get<RunDrawing>(items[0]).drawing);
  EXPECT_EQ(a.embed, "rId9");
  EXPECT_EQ(a.cx, 635000);
  EXPECT_EQ(a.cy, 317500);
  // The four distances are 1, 2, 3 and 4, so the sum of 10 shows that all were read, though not
  // which went where.
  EXPECT_EQ(a.dist_t + a.dist_b + a.dist_l + a.dist_r, 10);
  EXPECT_EQ(a.position_h.pos_offset, 12700);
  // The horizontal position gives an offset and no alignment, so align holds 5, the same value
  // parse_align_h returns for an unknown name. The vertical one is the reverse: " bottom " is
  // trimmed and read as 2, and the offset stays unset.
  EXPECT_EQ(a.position_h.align, 5);
  EXPECT_EQ(a.position_h.relative_from, ST_RelativeFromH::column);
  EXPECT_EQ(a.position_v.pos_offset, std::nullopt);
  EXPECT_EQ(a.position_v.align, 2);
  EXPECT_EQ(a.position_v.relative_from, ST_RelativeFromV::paragraph);
  EXPECT_TRUE(a.behind_doc);
  EXPECT_EQ(a.wrap, WrapType::top_and_bottom);
  EXPECT_EQ(a.descr, "A chart");
  const auto& i = std::get<CT_Inline>(*std::get<RunDrawing>(items[1]).drawing);
  // An empty graphicData leaves the picture reference unset, yet the drawing is kept with its
  // extent.
  EXPECT_EQ(i.embed, std::nullopt);
  EXPECT_EQ(i.cx, 10);
}

TEST(Model, TablesAndTheirProperties) {
  const auto d = parse(document(
      "<w:tbl><w:tblPr><w:tblInd w:w=\"108\" w:type=\"dxa\"/><w:tblBorders><w:insideH w:val=\"single\" w:sz=\"4\"/>"
      "</w:tblBorders><w:tblCellMar><w:left w:w=\"115\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr>"
      "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>"
      "<w:tr><w:trPr><w:tblHeader/><w:trHeight w:val=\"400\"/></w:trPr>"
      "<w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/><w:shd w:fill=\"CCCCCC\"/>"
      "<w:vAlign w:val=\"center\"/></w:tcPr><w:p/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>in</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></w:tr>"
      "<w:tr><w:tc><w:tcPr><w:vMerge/><w:vAlign w:val=\"bottom\"/></w:tcPr><w:p/></w:tc>"
      "<w:tc><w:tcPr><w:vMerge w:val=\"continue\"/><w:tcBorders><w:top w:val=\"nil\"/></w:tcBorders></w:tcPr><w:p/></w:tc></w:tr>"
      "</w:tbl>"));
  const auto& t = std::get<CT_Tbl>(d.body.at(0));
  EXPECT_EQ(t.grid->cols.size(), 2u);
  EXPECT_EQ(t.grid->cols[1].w, 3000);
  EXPECT_EQ(t.tbl_pr->ind->w, 108);
  EXPECT_EQ(t.tbl_pr->ind->type, "dxa");
  EXPECT_EQ(t.tbl_pr->borders->inside_h->style, ST_Border::single);
  EXPECT_EQ(t.tbl_pr->cell_mar->left, 115);
  // Only the left margin was given. The others stay unset instead of becoming 0, so a missing
  // margin can be told from an explicit zero.
  EXPECT_EQ(t.tbl_pr->cell_mar->top, std::nullopt);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_TRUE(t.rows[0].tr_pr->tbl_header);
  EXPECT_EQ(t.rows[0].tr_pr->height, 400);
  const auto& first = t.rows[0].cells.at(0);
  EXPECT_EQ(first.tc_pr->grid_span, 2u);
  // "restart" opens a vertical merge and so is not a continuation. In the second row both the bare
  // w:vMerge and the explicit "continue" count as one.
  EXPECT_FALSE(first.tc_pr->v_merge_continue);
  EXPECT_EQ(first.tc_pr->shd->fill, "CCCCCC");
  EXPECT_EQ(first.tc_pr->v_align, 1);
  // A cell holds blocks just as the body does: here an empty paragraph followed by a nested table.
  // The empty paragraph is kept, so the table is at index 1.
  ASSERT_EQ(first.content.size(), 2u);
  EXPECT_EQ(std::get<CT_P>(std::get<CT_Tbl>(first.content[1].value).rows[0].cells[0].content[0].value).text(), "in");
  EXPECT_TRUE(t.rows[1].cells[0].tc_pr->v_merge_continue);
  EXPECT_EQ(t.rows[1].cells[0].tc_pr->v_align, 2);
  EXPECT_TRUE(t.rows[1].cells[1].tc_pr->v_merge_continue);
  // The border edge exists with the style none, which differs from an edge that was never
  // mentioned.
  EXPECT_EQ(t.rows[1].cells[1].tc_pr->borders->top->style, ST_Border::none);
}

// ---- equations -------------------------------------------------------------------

std::string mr(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }

// The text of a paragraph holding one equation with `inner` in it.
std::string equation_text(const std::string& inner) {
  // The parsed document is a temporary that dies at the end of this statement, so the text is
  // returned by value and never as a reference into it.
  return paragraph(parse(document("<w:p><m:oMath>" + inner + "</m:oMath></w:p>"))).text();
}

TEST(Model, EquationsReadAsTheirLinearText) {
  struct Case {
    std::string omml;
    std::string text;
  };
  // Limits shared by the sum and by the integral that hides them. The lower limit is three runs,
  // "i", "=" and "1", and so reads as "(i=1)"; the single "n" needs no brackets.
  const std::string sum_limits = "<m:sub>" + mr("i") + mr("=") + mr("1") + "</m:sub><m:sup>" + mr("n") + "</m:sup>";
  // In "x_(i+1)=x12^2.5", i+1 contains an operator and is bracketed, while x12 and 2.5 each pass
  // as one operand. After an n-ary operator or a function name, a compound argument is wrapped in
  // 〖 〗 instead, as in 〖x_i〗, and a lone f or x is left bare.
  const Case cases[] = {
      // Operands of more than one letter or number are bracketed.
      {"<m:f><m:num>" + mr("a") + mr("+") + mr("b") + "</m:num><m:den>" + mr("2") + "</m:den></m:f>", "(a+b)/2"},
      {"<m:f><m:fPr><m:type m:val=\"noBar\"/></m:fPr><m:num>" + mr("n") + "</m:num><m:den>" + mr("k") +
           "</m:den></m:f>",
       "n\u00A6k"},
      {"<m:sSubSup><m:e>" + mr("x") + "</m:e><m:sub>" + mr("i") + "</m:sub><m:sup>" + mr("2") + "</m:sup></m:sSubSup>",
       "x_i^2"},
      {"<m:sSub><m:e>" + mr("x") + "</m:e><m:sub>" + mr("i") + mr("+") + mr("1") + "</m:sub></m:sSub>" + mr("=") +
           "<m:sSup><m:e>" + mr("x12") + "</m:e><m:sup>" + mr("2.5") + "</m:sup></m:sSup>",
       "x_(i+1)=x12^2.5"},
      {"<m:sPre><m:sub>" + mr("1") + "</m:sub><m:sup>" + mr("2") + "</m:sup><m:e>" + mr("C") + "</m:e></m:sPre>",
       "_1^2 C"},
      // A space ends a fraction before what would extend its denominator.
      {"<m:f><m:num>" + mr("1") + "</m:num><m:den>" + mr("2") + "</m:den></m:f><m:d><m:e>" + mr("α") + mr("+") +
           mr("β") + "</m:e></m:d>" + "<m:sSup><m:e>" + mr("y") + "</m:e><m:sup>" + mr("2") + "</m:sup></m:sSup>" +
           mr("+1"),
       "1/2 (α+β)y^2+1"},
      // N-ary operators: an integral unless told, limits unless hidden.
      {"<m:nary><m:naryPr><m:chr m:val=\"∑\"/></m:naryPr>" + sum_limits + "<m:e><m:sSub><m:e>" + mr("x") +
           "</m:e><m:sub>" + mr("i") + "</m:sub></m:sSub></m:e></m:nary>",
       "∑_(i=1)^n▒〖x_i〗"},
      {"<m:nary><m:naryPr><m:subHide m:val=\"1\"/><m:supHide/></m:naryPr>" + sum_limits + "<m:e>" + mr("f") +
           "</m:e></m:nary>",
       "∫▒f"},
      // Delimiters with their own characters, none, or the defaults.
      {"<m:d><m:e>" + mr("a") + "</m:e><m:e>" + mr("b") + "</m:e></m:d>", "(a|b)"},
      {"<m:d><m:dPr><m:begChr m:val=\"[\"/><m:sepChr m:val=\";\"/><m:endChr m:val=\"\"/></m:dPr><m:e>" + mr("a") +
           "</m:e><m:e>" + mr("b") + "</m:e></m:d>",
       "[a;b"},
      // Functions, with a limit below as their name.
      {"<m:func><m:fName>" + mr("sin") + "</m:fName><m:e>" + mr("x") + "</m:e></m:func>", "sin\u2061x"},
      {"<m:func><m:fName><m:limLow><m:e>" + mr("lim") + "</m:e><m:lim>" + mr("n→∞") +
           "</m:lim></m:limLow></m:fName><m:e><m:sSub><m:e>" + mr("a") + "</m:e><m:sub>" + mr("n") +
           "</m:sub></m:sSub></m:e></m:func>",
       "lim┬(n→∞)\u2061〖a_n〗"},
      {"<m:limUpp><m:e>" + mr("x") + "</m:e><m:lim>" + mr("2") + "</m:lim></m:limUpp>", "x┴2"},
      // Radicals with and without their degree.
      {"<m:rad><m:radPr><m:degHide m:val=\"on\"/></m:radPr><m:deg/><m:e>" + mr("a") + mr("+") + mr("b") +
           "</m:e></m:rad>",
       "√(a+b)"},
      {"<m:rad><m:deg>" + mr("3") + "</m:deg><m:e>" + mr("x") + "</m:e></m:rad>", "√(3&x)"},
      // Accents, bars, boxes and braces.
      {"<m:acc><m:e>" + mr("a") + "</m:e></m:acc>" + "<m:acc><m:accPr><m:chr m:val=\"\u20D7\"/></m:accPr><m:e>" +
           mr("v") + "</m:e></m:acc>",
       "a\u0302 v\u20D7"},
      {"<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr><m:e>" + mr("a") + mr("+") + mr("b") + "</m:e></m:bar>" +
           "<m:bar><m:e>" + mr("x") + "</m:e></m:bar>",
       "¯(a+b)▁x"},
      {"<m:box><m:e>" + mr("a") + mr("=") + "</m:e></m:box><m:borderBox><m:e>" + mr("b") + mr("+") + mr("c") +
           "</m:e></m:borderBox><m:groupChr><m:e>" + mr("d") + "</m:e></m:groupChr>",
       "a=▭(b+c)⏟d"},
      // Arrays of equations and matrices.
      {"<m:eqArr><m:e>" + mr("x") + mr("&=1") + "</m:e><m:e>" + mr("y") + mr("&=2") + "</m:e></m:eqArr>",
       "█(x&=1@y&=2)"},
      {"<m:m><m:mr><m:e>" + mr("a") + "</m:e><m:e>" + mr("b") + "</m:e></m:mr><m:mr><m:e>" + mr("c") + "</m:e><m:e>" +
           mr("d") + "</m:e></m:mr></m:m>",
       "■(a&b@c&d)"},
      // A phantom that is not shown takes room only; properties and what a
      // tracked change removed are not text; plain runs are.
      {"<m:phant><m:phantPr><m:show m:val=\"0\"/></m:phantPr><m:e>" + mr("gone") + "</m:e></m:phant>" +
           "<m:phant><m:e>" + mr("p") + "</m:e></m:phant>",
       "p"},
      {"<m:r><m:rPr><m:t>no</m:t></m:rPr><m:t>a</m:t></m:r><w:del>" + mr("b") + "</w:del><w:ins>" + mr("c") +
           "</w:ins><w:r><w:t>d</w:t></w:r>",
       "acd"},
  };
  // The markup is streamed as the failure message, since the loop alone would not show which entry
  // went wrong.
  for (const auto& c : cases) EXPECT_EQ(equation_text(c.omml), c.text) << c.omml;

  // Deeper than the bound, the plain text of what lies below.
  std::string deep;
  // 5000 levels lie far past the bound, so this also shows that deep math is flattened instead of
  // being reported as an error.
  for (int i = 0; i < 5000; ++i) deep += "<m:d><m:e>";
  deep += mr("x");
  for (int i = 0; i < 5000; ++i) deep += "</m:e></m:d>";
  const std::string flattened = equation_text(deep);
  // Parentheses are written for kMaxMathDepth + 1 levels, and every delimiter below adds only the
  // text inside it, here "x". Each opened parenthesis is still closed.
  EXPECT_EQ(flattened, std::string(kMaxMathDepth + 1, '(') + "x" + std::string(kMaxMathDepth + 1, ')'));
}

// A math run in its m:rPr's style, the mathematical alphanumerics whose
// letters still make one operand; normal text (m:nor) and text runs stay as
// written, in structures and past the nesting bound alike.
TEST(Model, StyledMathLettersReadAsTheirCharacters) {
  // Builds a math run whose `properties` go into m:rPr ahead of its text, where the reader looks
  // for alphabet and style.
  auto styled = [](const std::string& properties, const std::string& text) {
    return "<m:r><m:rPr>" + properties + "</m:rPr><m:t>" + text + "</m:t></m:r>";
  };
  const std::string script = "<m:scr m:val=\"script\"/>";
  struct Case {
    std::string omml;
    std::string text;
  };
  // Script turns "Tx" into 𝒯𝓍, and adding bold turns T into 𝓣. The subscript 𝒶𝒷 stays one operand
  // and so has no brackets. m:nor set to "0" lets the styling apply again, and w:b on a text run
  // changes no characters. With the unknown alphabet "hand", bold italic still applies to x, but
  // the digit 9 is unchanged.
  const Case cases[] = {
      {styled(script, "Tx") + styled(script + "<m:sty m:val=\"b\"/>", "T"), "𝒯𝓍𝓣"},
      {"<m:sSub><m:e>" + mr("x") + "</m:e><m:sub>" + styled(script, "ab") + "</m:sub></m:sSub>", "x_𝒶𝒷"},
      {styled("<m:nor/>" + script, "T") + styled("<m:nor m:val=\"0\"/>" + script, "T") +
           "<w:r><w:rPr><w:b/></w:rPr><w:t>T</w:t></w:r>",
       "T𝒯T"},
      // An alphabet this reader does not know is roman.
      {styled("<m:scr m:val=\"hand\"/><m:sty m:val=\"bi\"/>", "x9"), "𝒙9"},
  };
  for (const auto& c : cases) EXPECT_EQ(equation_text(c.omml), c.text) << c.omml;

  std::string deep;
  // The nesting has to exceed kMaxMathDepth + 1 for the flattened path to be reached; if that
  // bound were raised to 200 or more, this loop would need more levels.
  for (int i = 0; i < 200; ++i) deep += "<m:d><m:e>";
  // Both runs lie below the bound. The first becomes ℝ and the second, marked as normal text,
  // stays R, so flattening must still look at each run's properties.
  deep += styled("<m:scr m:val=\"double-struck\"/>", "R") + styled("<m:nor/><m:scr m:val=\"double-struck\"/>", "R");
  for (int i = 0; i < 200; ++i) deep += "</m:e></m:d>";
  EXPECT_EQ(equation_text(deep), std::string(kMaxMathDepth + 1, '(') + "ℝR" + std::string(kMaxMathDepth + 1, ')'));
}

TEST(Model, EquationsAreRunsOfTheirParagraph) {
  // One run in the equation's font, between the paragraph's own runs.
  const auto inline_math = parse(document(
      "<w:p><w:r><w:t xml:space=\"preserve\">so </w:t></w:r><m:oMath><m:r><w:rPr><w:rFonts w:ascii=\"Cambria Math\"/>"
      "<w:i/></w:rPr><m:t>x</m:t></m:r>" + mr("=1") + "</m:oMath><w:r><w:t>.</w:t></w:r></w:p>"));
  const auto& p = paragraph(inline_math);
  // The equation's two math runs become one run of the paragraph, placed between "so " and ".", so
  // the paragraph text can be formed from its runs in order.
  ASSERT_EQ(p.runs.size(), 3u);
  EXPECT_EQ(std::get<RunMath>(p.runs[1].content.at(0)).text, "x=1");
  // Taken from the first math run; the second, "=1", has no properties and does not clear them.
  EXPECT_EQ(p.runs[1].r_pr->fonts_ascii, "Cambria Math");
  EXPECT_EQ(p.text(), "so x=1.");
  // The first run's properties in document order: a function's name before its argument.
  const auto function = parse(document(
      "<w:p><m:oMath>" + mr("") + "<m:func><m:funcPr><m:ctrlPr><w:rPr><w:rFonts w:ascii=\"Control\"/></w:rPr>"
      "</m:ctrlPr></m:funcPr><m:fName><m:r><w:rPr><w:rFonts w:ascii=\"Name\"/></w:rPr><m:t>cos</m:t></m:r></m:fName>"
      "<m:e><m:r><w:rPr><w:rFonts w:ascii=\"Argument\"/></w:rPr><m:t>x</m:t></m:r></m:e></m:func></m:oMath></w:p>"));
  // The leading empty run has no properties and is passed over, and the font in m:ctrlPr is not
  // used. The name is read before the argument, so "Name" wins over "Argument".
  EXPECT_EQ(paragraph(function).runs.at(0).r_pr->fonts_ascii, "Name");

  // Display equations stand on lines of their own.
  struct Case {
    std::string body;
    std::string text;
  };
  // A display block with two equations, each of which needs its own line.
  const std::string two = "<m:oMathPara><m:oMathParaPr/><m:oMath>" + mr("x") + "</m:oMath><m:oMath>" + mr("y") +
                          "</m:oMath></m:oMathPara>";
  // Newlines only separate: "Before", x, y and "after" give three, and a block that opens the
  // paragraph has none in front. An empty run after the block adds no trailing newline either.
  const Case cases[] = {
      {"<w:p><w:r><w:t>Before</w:t></w:r>" + two + "<w:r><w:t>after</w:t></w:r></w:p>", "Before\nx\ny\nafter"},
      {"<w:p>" + two + "</w:p>", "x\ny"},
      {"<w:p><w:r><w:t>Before</w:t></w:r>" + two + "<w:r/></w:p>", "Before\nx\ny"},
      // In the body, out of any paragraph, and under another prefix.
      {two, "x\ny"},
      {"<w:p><q:oMath xmlns:q=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><q:r><q:t>z</q:t>"
       "</q:r></q:oMath></w:p>",
       "z"},
      // Math is a vocabulary this reader understands.
      {"<w:p><mc:AlternateContent><mc:Choice Requires=\"m\"><m:oMath>" + mr("chosen") +
           "</m:oMath></mc:Choice><mc:Fallback><w:r><w:t>picture</w:t></w:r></mc:Fallback></mc:AlternateContent></w:p>",
       "chosen"},
  };
  for (const auto& c : cases) {
    const auto d = parse(document(c.body));
    // One block is expected even where the equations stand directly in the body, so the reader has
    // to supply a paragraph for them. The assertion also guards the lookup below.
    ASSERT_EQ(d.body.size(), 1u) << c.body;
    EXPECT_EQ(paragraph(d).text(), c.text) << c.body;
  }
}

TEST(Model, NestingPastTheBoundsIsAnError) {
  std::string tables;
  // One level more than allowed, the smallest input that must be refused. It is parsed directly,
  // since parse() would count the expected error as a failure.
  for (int i = 0; i < kMaxTableDepth + 1; ++i) tables += "<w:tbl><w:tr><w:tc>";
  tables += "<w:p/>";
  for (int i = 0; i < kMaxTableDepth + 1; ++i) tables += "</w:tc></w:tr></w:tbl>";
  auto deep = parse_document(document(tables), "/word/document.xml");
  ASSERT_FALSE(deep);
  // The 64 is written out here, so changing kMaxTableDepth means changing this text as well.
  EXPECT_EQ(deep.error().message(), "tables nest deeper than 64 levels in /word/document.xml");

  std::string ok;
  // Exactly at the bound the document must still parse, which together with the case above fixes
  // the limit on both sides.
  for (int i = 0; i < kMaxTableDepth; ++i) ok += "<w:tbl><w:tr><w:tc>";
  ok += "<w:p/>";
  for (int i = 0; i < kMaxTableDepth; ++i) ok += "</w:tc></w:tr></w:tbl>";
  EXPECT_TRUE(parse_document(document(ok), "/word/document.xml"));

  std::string wrappers = "<w:p>";
  for (int i = 0; i < 5000; ++i) wrappers += "<w:smartTag>";
  for (int i = 0; i < 5000; ++i) wrappers += "</w:smartTag>";
  wrappers += "</w:p>";
  // Wrappers leave no trace in the model, yet their depth is bounded too. Unlike deep math, which
  // is flattened, this is an error; its wording is not checked.
  EXPECT_FALSE(parse_document(document(wrappers), "/word/document.xml"));

  auto broken = parse_document("<w:document", "/word/document.xml");
  ASSERT_FALSE(broken);
  // Only the start of the message is fixed, up to and including the part name; the detail after it
  // is free to change.
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse XML part /word/document.xml: ")) << broken.error().message();
}

TEST(Model, ThemeAndSectionAndBackground) {
  auto theme = parse_theme(
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"x\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1></a:clrScheme>"
      "<a:fontScheme name=\"f\"><a:majorFont><a:latin typeface=\"Major\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Minor\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>",
      "/word/theme/theme1.xml");
  ASSERT_TRUE(theme) << theme.error().full();
  // For a system colour the value comes from lastClr, not from the name "windowText" in val.
  EXPECT_EQ(theme->colors.get("dk1"), "000000");
  // "text1" is not in the XML: it is another name for dk1, resolved by the lookup.
  EXPECT_EQ(theme->colors.get("text1"), "000000");
  EXPECT_EQ(theme->colors.get("accent1"), "4F81BD");
  // A colour the scheme does not define gives no value rather than a default.
  EXPECT_EQ(theme->colors.get("accent6"), std::nullopt);
  EXPECT_EQ(theme->major_latin, "Major");
  EXPECT_EQ(theme->minor_latin, "Minor");

  // Written out in full because w:background stands beside w:body, and document() can only fill
  // the body.
  const std::string doc_xml = "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + std::string(W) +
                              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                              "<w:background w:color=\"FFFF00\"/><w:body><w:p/><w:sectPr>"
                              "<w:headerReference w:type=\"first\" r:id=\"rId3\"/><w:footerReference r:id=\"rId4\"/>"
                              "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:left=\"1800\"/><w:titlePg/>"
                              "</w:sectPr></w:body></w:document>";
  const auto d = parse(doc_xml);
  ASSERT_TRUE(d.background);
  // The background is kept as XML text and not as parsed fields, so the check searches for the
  // attribute as written.
  EXPECT_NE(d.background->find("w:color=\"FFFF00\""), std::string::npos);
  ASSERT_TRUE(d.sect_pr);
  // The w:sectPr inside the body goes to sect_pr and is not counted as a block, leaving just the
  // empty paragraph.
  EXPECT_EQ(d.body.size(), 1u);
  EXPECT_EQ(d.sect_pr->header_refs.at(0), (CT_HdrFtrRef{"rId3", HdrFtrType::first}));
  // The reference has no w:type and is taken as the default kind.
  EXPECT_EQ(d.sect_pr->footer_refs.at(0), (CT_HdrFtrRef{"rId4", HdrFtrType::default_}));
  EXPECT_EQ(d.sect_pr->pg_w, 11906);
  EXPECT_EQ(d.sect_pr->mar_left, 1800);
  // w:right was not given, so the margin stays unset for later code to decide.
  EXPECT_EQ(d.sect_pr->mar_right, std::nullopt);
  EXPECT_EQ(d.sect_pr->title_pg, true);
}

// The style sheet, theme and properties of python3-docx's own template.
TEST(Model, PythonDocxTemplate) {
  // The local name `document` hides the helper function of the same name for the rest of this
  // test.
  auto document = dovrex::Document::open(doc::testing::fixture("python-docx.docx"));
  ASSERT_TRUE(document) << document.error().full();
  auto styles = document->read_styles();
  ASSERT_TRUE(styles) << styles.error().full();
  const CT_Style* h1 = styles->get_by_id("Heading1");
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->name, "heading 1");
  ASSERT_TRUE(h1->r_pr);
  EXPECT_EQ(h1->r_pr->sz, 28u);
  EXPECT_EQ(h1->r_pr->b, true);
  // The style holds only the name of a theme slot, not a font. The typeface itself comes from the
  // theme, which is read separately below.
  EXPECT_EQ(h1->r_pr->fonts_ascii_theme, "majorHAnsi");
  EXPECT_EQ(h1->r_pr->color_theme, "accent1");
  // An unknown id gives a null pointer, not an error, so callers have to test the result before
  // using it.
  EXPECT_EQ(styles->get_by_id("NoSuchStyle"), nullptr);

  auto theme = document->read_theme();
  // There are two layers to check: whether the read succeeded, and whether it produced a theme.
  // The core properties below follow the same pattern.
  ASSERT_TRUE(theme && *theme);
  EXPECT_EQ((*theme)->major_latin, "Calibri");
  EXPECT_EQ((*theme)->minor_latin, "Cambria");
  EXPECT_EQ((*theme)->colors.get("accent1"), "4F81BD");

  auto core = document->read_core_properties();
  ASSERT_TRUE(core && *core);
  EXPECT_EQ((*core)->creator, "python-docx");
}

}  // namespace
}  // namespace olv::dovrex::oxml

/*
 * Checks the layer between raw document parts and layout: how styles inherit, how list markers are
 * counted and formatted, and what an opened DOCX hands to the layout engine. The style and
 * numbering tests build their structures in memory, and the Facade tests read generated fixtures.
 * Style lookups give the same answer however often they are made, but markers advance a
 * NumberingState, so the order of calls in the numbering tests is part of what they expect.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/numbering.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"
#include "document-page-renderer/tests/doc_fixtures.h"

namespace olv::dovrex {
namespace {

using namespace oxml;

CT_Style style(std::string id, std::optional<std::string> based_on, std::string type = "paragraph") {
  CT_Style s;
  s.style_id = std::move(id);
  s.based_on = std::move(based_on);
  s.type = std::move(type);
  return s;
}

std::vector<std::string> ids(const std::vector<const CT_Style*>& chain) {
  std::vector<std::string> out;
  for (const auto* s : chain) out.push_back(s->style_id);
  return out;
}

TEST(Styles, ChainsStopAtCyclesAndUnknownIds) {
  CT_Styles styles;
  // A and B name each other as parent, C enters that loop from outside, D names a parent that is
  // not there and E has none. From C the chain goes C, A, B and stops where A would come again.
  styles.styles = {style("A", "B"), style("B", "A"), style("C", "A"), style("D", "Missing"), style("E", std::nullopt)};
  EXPECT_EQ(ids(collect_style_chain("A", styles)), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ids(collect_style_chain("C", styles)), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(ids(collect_style_chain("D", styles)), (std::vector<std::string>{"D"}));
  EXPECT_EQ(ids(collect_style_chain("E", styles)), (std::vector<std::string>{"E"}));
  // An unknown starting id gives an empty chain, not an error.
  EXPECT_TRUE(collect_style_chain("Nope", styles).empty());
  // Properties resolve through a cycle without looping.
  styles.styles[0].p_pr = CT_PPr{};
  styles.styles[0].p_pr->jc = ST_Jc::center;
  EXPECT_EQ(resolve_paragraph_properties("A", styles).jc, ST_Jc::center);
}

TEST(Styles, OverlaysGoFromDefaultsThroughTheChainDown) {
  CT_Styles styles;
  styles.default_p_pr = CT_PPr{};
  // No style below states a spacing, so 160 has to come through from the defaults, while the
  // alignment beside it is overridden by Heading1.
  styles.default_p_pr->spacing_after = 160;
  styles.default_p_pr->jc = ST_Jc::left;
  styles.default_r_pr = CT_RPr{};
  styles.default_r_pr->sz = 22;
  styles.default_r_pr->fonts_ascii = "Base";

  CT_Style normal = style("Normal", std::nullopt);
  // This flag makes Normal the style used when a paragraph names none, which the last two checks
  // rely on.
  normal.is_default = true;
  normal.r_pr = CT_RPr{};
  normal.r_pr->color_val = "111111";
  CT_Style heading = style("Heading1", "Normal");
  heading.p_pr = CT_PPr{};
  heading.p_pr->jc = ST_Jc::center;
  heading.r_pr = CT_RPr{};
  heading.r_pr->sz = 32;
  heading.r_pr->b = true;
  CT_Style strong = style("Strong", "Emph", "character");
  strong.r_pr = CT_RPr{};
  // A stated false differs from no value: it has to switch off the bold set by both Emph and
  // Heading1. Strong also stands before its parent in the list, so lookup cannot depend on order.
  strong.r_pr->b = false;
  CT_Style emph = style("Emph", std::nullopt, "character");
  emph.r_pr = CT_RPr{};
  emph.r_pr->i = true;
  emph.r_pr->b = true;
  styles.styles = {normal, heading, strong, emph};

  const CT_PPr p = resolve_paragraph_properties("Heading1", styles);
  EXPECT_EQ(p.jc, ST_Jc::center);
  EXPECT_EQ(p.spacing_after, 160);
  EXPECT_EQ(resolve_paragraph_properties(std::nullopt, styles).jc, ST_Jc::left);

  const CT_RPr r = resolve_run_properties("Heading1", "Strong", styles);
  // Each value shows its layer: size 32 from Heading1 over the default 22, the font from the
  // defaults, the colour from Normal and italic from Emph.
  EXPECT_EQ(r.sz, 32u);
  EXPECT_EQ(r.fonts_ascii, "Base");
  EXPECT_EQ(r.color_val, "111111");
  EXPECT_EQ(r.i, true);
  EXPECT_EQ(r.b, false);  // the run style itself overrides its parent and the paragraph style
  // Without a paragraph style the default paragraph style's chain applies.
  EXPECT_EQ(resolve_run_properties(std::nullopt, std::nullopt, styles).color_val, "111111");
  EXPECT_EQ(resolve_run_properties(std::nullopt, std::nullopt, styles).sz, 22u);
}

TEST(Numbering, CountersAdvanceAndDeeperLevelsRestart) {
  NumberingState state;
  // The arguments are list, level and start value. The first use of a level returns the start, and
  // later ones add one.
  EXPECT_EQ(state.advance(1, 0, 1), 1);
  EXPECT_EQ(state.advance(1, 0, 1), 2);
  EXPECT_EQ(state.advance(1, 1, 1), 1);
  EXPECT_EQ(state.advance(1, 0, 1), 3);
  // Level 0 moved on to 3 just before, so level 1 begins again at 1 instead of going on to 2.
  EXPECT_EQ(state.advance(1, 1, 1), 1);
  EXPECT_EQ(state.advance(2, 1, 5), 5);  // another list keeps its own counters
  EXPECT_EQ(state.advance(1, 1, 1), 2);
}

CT_Lvl level(std::uint32_t ilvl, std::string fmt, std::string text, std::int32_t start = 1) {
  CT_Lvl l;
  l.ilvl = ilvl;
  l.num_fmt = std::move(fmt);
  l.lvl_text = std::move(text);
  l.start = start;
  return l;
}

TEST(Numbering, MarkersFormatEveryLevelInItsOwnFormat) {
  CT_Numbering numbering;
  CT_AbstractNum a;
  a.abstract_num_id = 7;
  a.levels = {level(0, "upperRoman", "%1."), level(1, "lowerLetter", "%1.%2)"), level(2, "bullet", "\xE2\x80\xA2"),
              level(3, "none", ""), level(4, "decimal", "(%5)", 3)};
  a.levels[0].r_pr = CT_RPr{};
  a.levels[0].r_pr->b = true;
  numbering.abstract_nums = {a};
  CT_Num num;
  num.num_id = 1;
  num.abstract_num_id = 7;
  CT_Num restarted = num;
  restarted.num_id = 2;
  // Both lists share abstract definition 7, but list 2 starts level 0 at 10, hence "X." at the
  // end. Its counter is its own, untouched by the calls made for list 1.
  restarted.overrides = {CT_LvlOverride{0, 10, std::nullopt}};
  numbering.nums = {num, restarted};

  NumberingState state;
  // Every call advances the shared state, so a line added, removed or moved among the checks below
  // changes the markers that follow.
  auto text = [&](std::uint32_t id, std::uint32_t ilvl) {
    auto m = generate_marker(id, ilvl, numbering, state);
    return m ? m->text : std::string("<none>");
  };
  EXPECT_EQ(text(1, 0), "I.");
  // This direct call counts too: it takes II, which is why the next sub-item reads "II.a)".
  EXPECT_EQ(generate_marker(1, 0, numbering, state)->r_pr.b, true);  // II.
  EXPECT_EQ(text(1, 1), "II.a)");
  EXPECT_EQ(text(1, 1), "II.b)");
  EXPECT_EQ(text(1, 2), "\xE2\x80\xA2");
  EXPECT_EQ(text(1, 3), "<none>");
  // "%5" stands for the fifth level, index 4, whose start value is 3.
  EXPECT_EQ(text(1, 4), "(3)");
  EXPECT_EQ(text(1, 0), "III.");
  EXPECT_EQ(text(1, 1), "III.a)");
  // Level 7 is not defined in the list and list 9 does not exist; both give no marker.
  EXPECT_EQ(text(1, 7), "<none>");
  EXPECT_EQ(text(9, 0), "<none>");
  EXPECT_EQ(text(2, 0), "X.");

  const std::tuple<int, const char*, const char*> formats[] = {
      {4, "decimal", "4"}, {27, "lowerLetter", "aa"}, {28, "upperLetter", "BB"}, {1994, "upperRoman", "MCMXCIV"},
      {9, "lowerRoman", "ix"}, {0, "lowerRoman", "0"}, {5, "decimalZero", "5"}};
  for (auto [v, f, want] : formats) EXPECT_EQ(format_number(v, f), want) << f << " " << v;
}

TEST(Facade, LayoutInputOfAPythonDocxFile) {
  auto document = Document::open(doc::testing::fixture("python-docx.docx"));
  ASSERT_TRUE(document) << document.error().full();
  auto in = document->build_layout_input();
  ASSERT_TRUE(in) << in.error().full();
  EXPECT_FALSE(in->document.body.empty());
  EXPECT_NE(in->styles.get_by_id("ListBullet"), nullptr);
  EXPECT_TRUE(in->numbering);
  EXPECT_TRUE(in->theme);
  EXPECT_TRUE(in->core_properties);
  // The count is asserted first because the next line reads the first entry, which an empty map
  // does not have.
  ASSERT_EQ(in->hyperlinks.size(), 1u);
  EXPECT_EQ(in->hyperlinks.begin()->second, "https://example.com/docs");
  ASSERT_EQ(in->images.size(), 1u);
  EXPECT_EQ(in->images.begin()->second.content_type, "image/png");
  EXPECT_EQ(in->images.begin()->second.data, doc::testing::read_file(doc::testing::fixture("picture.png")));
  EXPECT_TRUE(in->fonts.empty());
}

TEST(Facade, EmbeddedFontsOpenInFreeType) {
  auto document = Document::open(doc::testing::fixture("lo-fonts.docx"));
  ASSERT_TRUE(document) << document.error().full();
  auto in = document->build_layout_input();
  ASSERT_TRUE(in) << in.error().full();
  // With no fonts the loop below would pass without testing anything.
  ASSERT_FALSE(in->fonts.empty());
  FT_Library ft = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  for (const auto& font : in->fonts) {
    FT_Face face = nullptr;
    const auto* data = reinterpret_cast<const FT_Byte*>(font.data.data());
    // FreeType reads a memory face straight from this buffer without copying it, so font.data has
    // to outlive the face, which is released inside the loop.
    EXPECT_EQ(FT_New_Memory_Face(ft, data, static_cast<FT_Long>(font.data.size()), 0, &face), 0) << font.name;
    if (face) {
      EXPECT_STRNE(face->family_name, "");
      FT_Done_Face(face);
    }
  }
  FT_Done_FreeType(ft);

  // The first key is not a GUID at all, and the second has only ten digits in its last group, 15
  // bytes in place of 16.
  EXPECT_FALSE(deobfuscate_font(std::string(64, 'x'), "{not-a-guid}"));
  EXPECT_FALSE(deobfuscate_font(std::string(64, 'x'), "{01014A78-CABC-4EF0-12AC-5CD89AEFDE}"));
  // The key's bytes, last pair first, over the first 32 bytes only.
  auto clear = deobfuscate_font(std::string(40, '\0'), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  ASSERT_TRUE(clear);
  EXPECT_EQ(static_cast<unsigned char>((*clear)[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*clear)[15]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>((*clear)[16]), 0xFF);
  EXPECT_EQ((*clear)[32], '\0');
}

}  // namespace
}  // namespace olv::dovrex

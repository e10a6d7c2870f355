/*
 * Tests document layout from the bottom up: fonts and shaping, line breaking, pagination, then
 * paragraphs, tables and drawing, and at the end whole documents through the engine, the renderer
 * and olv-doc. The lower tests build their input in memory and state results in points, while many
 * inputs are in twips, twenty to the point. Outside judges are hb-shape for glyphs, a PDF of the
 * same document for the page count and tesseract for rendered text. Expected families, glyph
 * numbers and widths hold only with the pinned fonts, so the font configuration is set at program
 * start, ahead of the test bodies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/draw.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/paragraph.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/table.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/line_break.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/paginator.h"
#include "document-page-renderer/markdown_converters/dovrex/raster/render.h"
#include "document-page-renderer/page_renderer/document_renderer.h"
#include "document-page-renderer/tests/doc_fixtures.h"
#include "platform/json/parse.h"
#include "tools/testing/temp_dir.h"

namespace olv::dovrex::layout {
namespace {

using doc::testing::fixture;

// The fonts are pinned before fontconfig is first used in this process (and
// in the programs it starts).
const bool fonts_pinned = [] {
  // The last argument, 1, replaces a value already in the environment. Programs started later
  // inherit the setting, so olv-doc sees the same fonts unless a test gives it another file.
  setenv("FONTCONFIG_FILE", OLV_SOURCE_DIR "/document-page-renderer/tests/fixtures/fonts.conf", 1);
  // The OCR peer on one thread: its thread pool only fights a loaded machine.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  return true;
}();

// Takes a fixture through opening, layout input and layout in one call. A layout error is recorded
// as a test failure and comes back as a default result, which holds no laid-out pages.
LayoutResult lay_out(const std::string& name) {
  auto document = Document::open(fixture(name));
  EXPECT_TRUE(document) << name;
  auto input = document->build_layout_input();
  EXPECT_TRUE(input) << name;
  auto result = layout_document(*input);
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
  return result ? std::move(*result) : LayoutResult{};
}

// Copies the elements of one kind off a page and keeps their order, which is the order they are
// drawn in. The copies stay valid after the page is gone.
template <class T>
std::vector<T> elements_of(const PageFrame& page) {
  std::vector<T> out;
  for (const auto& e : page.elements) {
    if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
  }
  return out;
}

// Gives the first text element whose whole text matches. Words keep their trailing space as
// elements, so callers ask for "Alpha " and not "Alpha". The pointer leads into the page and is
// good only while the page lives.
const TextElement* text_named(const PageFrame& page, std::string_view text) {
  for (const auto& e : page.elements) {
    if (auto* t = std::get_if<TextElement>(&e); t && t->text == text) return t;
  }
  return nullptr;
}

// ---- fonts ---------------------------------------------------------------------

TEST(Fonts, ResolvesSubstitutesByTheFacesOwnFamily) {
  FontManager fonts;
  auto calibri = fonts.resolve_font(std::string("Calibri"), false, false);
  ASSERT_TRUE(calibri);
  // A repeated request has to return the id already given, so a font is not loaded again for each
  // run that uses it.
  EXPECT_EQ(fonts.resolve_font(std::string("Calibri"), false, false).value(), *calibri);
  auto bold = fonts.resolve_font(std::string("Calibri"), true, false);
  ASSERT_TRUE(bold);
  EXPECT_NE(*bold, *calibri);
  // A family no face records falls through to the generic tail.
  auto made_up = fonts.resolve_font(std::string("No Such Family 1234"), false, false);
  ASSERT_TRUE(made_up);
  auto data = fonts.all_font_data();
  // Four requests leave three entries: the second Calibri shares the first one, bold has its own,
  // and the made-up family gets an entry of its own although it also ends in Carlito.
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].family, "Carlito");
  EXPECT_TRUE(data[1].bold);
  EXPECT_EQ(data[2].family, "Carlito");

  // Only three fonts are loaded, so id 7 was never given out; both calls answer with an error
  // naming the id.
  EXPECT_EQ(fonts.shape_text(7, "x", 12).error().text(), "font not found: FontId(7) not loaded");
  EXPECT_EQ(fonts.metrics(7, 12).error().text(), "font not found: FontId(7) not loaded");
  auto empty = fonts.shape_text(*calibri, "", 12);
  // Empty text is a success with no glyphs and no width, so callers need no special case for empty
  // runs.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->glyph_ids.empty());
  EXPECT_EQ(empty->width, 0);
  auto metrics = fonts.metrics(*calibri, 12);
  ASSERT_TRUE(metrics);
  EXPECT_GT(metrics->ascent, 0);
  EXPECT_GT(metrics->descent, 0);
  // The same 2048 units per em are passed to shaper_tool below to turn font units into points.
  EXPECT_EQ(metrics->units_per_em, 2048);
}

struct ShaperOutput {
  std::vector<std::uint16_t> ids;
  std::vector<double> advances;  // in points
};

// The glyphs the shaper's own tool gives for `text` in `file` at `size`.
ShaperOutput shaper_tool(const std::string& file, const std::string& text, double size, double units_per_em) {
  // Without glyph names and clusters the tool prints plain numbers, glyph index and advance joined
  // by a plus sign, which is the form the expression below can read.
  const std::string out = doc::testing::run_ok({"hb-shape", "--no-glyph-names", "--no-clusters", file, text});
  // Group 1 is the glyph index and group 2 the advance; an offset between them is matched and
  // dropped. From "43@10,0+1276" it takes 43 and 1276.
  std::regex glyph(R"((\d+)(?:@-?\d+,-?\d+)?\+(-?\d+))");
  ShaperOutput shaped;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), glyph); it != std::sregex_iterator(); ++it) {
    shaped.ids.push_back(static_cast<std::uint16_t>(std::stoi((*it)[1])));
    // The tool's advances are in font units: 1024 units at 12 pt with 2048 to the em make 6 pt.
    shaped.advances.push_back(std::stoi((*it)[2]) * size / units_per_em);
  }
  return shaped;
}

// hb-shape takes a file while FontManager takes a family name, so these paths have to lead to the
// same faces that the pinned configuration picks for those names.
constexpr const char* carlito_file = "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf";
constexpr const char* dejavu_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(Fonts, ShapingMatchesTheShapersOwnTool) {
  FontManager fonts;
  auto id = fonts.resolve_font(std::string("Carlito"), false, false);
  ASSERT_TRUE(id);
  auto shaped = fonts.shape_text(*id, "Hello", 12);
  ASSERT_TRUE(shaped);
  const ShaperOutput tool = shaper_tool(carlito_file, "Hello", 12, 2048);
  // Five glyphs for five letters shows that the tool's output was really parsed before it is used
  // as the reference.
  ASSERT_EQ(tool.ids.size(), 5u);
  EXPECT_EQ(shaped->glyph_ids, tool.ids);
  ASSERT_EQ(shaped->advances.size(), tool.advances.size());
  for (std::size_t i = 0; i < tool.advances.size(); ++i) EXPECT_DOUBLE_EQ(shaped->advances[i], tool.advances[i]);
}

TEST(Fonts, CharactersTheFontLacksComeFromAnInstalledFaceThatHasThem) {
  FontManager fonts;
  auto carlito = fonts.resolve_font(std::string("Carlito"), false, false);
  ASSERT_TRUE(carlito);
  // Turns a font id back into its family through the list of loaded fonts; an id that is not in
  // the list gives an empty string.
  auto family_of = [&](std::uint32_t id) {
    for (const auto& f : fonts.all_font_data()) {
      if (f.id == id) return f.family;
    }
    return std::string();
  };
  using Runs = std::vector<std::pair<std::string, std::string>>;  // text, family
  struct Case {
    std::string font;
    std::string text;
    Runs runs;
  };
  // Each case lists its runs in text order. Cuts come from two causes: a character the font lacks,
  // and a change of direction, which cuts even when both sides use one font.
  const Case cases[] = {
      {"Carlito", "abc مرحبا def", {{"abc ", "Carlito"}, {"مرحبا", "DejaVu Sans"}, {" def", "Carlito"}}},
      // A mark stays with the character before it, whichever font has it.
      {"Carlito", "e\u0301", {{"e\u0301", "Carlito"}}},
      {"Carlito", "\u10D0\u0301b", {{"\u10D0\u0301", "DejaVu Sans"}, {"b", "Carlito"}}},
      // No installed face has it: the font's own missing glyph.
      {"Carlito", "\u4E16", {{"\u4E16", "Carlito"}}},
      // One font, two writing systems: shaped apart, the space between
      // going with the left-to-right text; Greek in Latin text is not cut.
      {"DejaVu Sans", "abc مرحبا", {{"abc ", "DejaVu Sans"}, {"مرحبا", "DejaVu Sans"}}},
      {"DejaVu Sans", "مرحبا، abc", {{"مرحبا", "DejaVu Sans"}, {"، abc", "DejaVu Sans"}}},
      {"DejaVu Sans", "مرحبا بالعالم", {{"مرحبا بالعالم", "DejaVu Sans"}}},
      {"Carlito", "\u03b1-helix", {{"\u03b1-helix", "Carlito"}}},
  };
  for (const auto& c : cases) {
    auto font = fonts.resolve_font(c.font, false, false);
    ASSERT_TRUE(font);
    Runs got;
    for (const auto& run : fonts.font_runs(*font, c.text)) {
      // begin and end are byte positions in the UTF-8 text. Since the expected pieces add up to
      // the whole text, a cut inside a character or a dropped byte shows as a difference.
      got.emplace_back(c.text.substr(run.begin, run.end - run.begin), family_of(run.font_id));
    }
    EXPECT_EQ(got, c.runs) << c.text;
  }
  // The fallback face was loaded once (and DejaVu Sans asked for by name
  // is a font of its own).
  const std::size_t loaded = fonts.all_font_data().size();
  // The three are Carlito, the face found as fallback for it, and DejaVu Sans asked for by name.
  EXPECT_EQ(loaded, 3u);
  fonts.font_runs(*carlito, "\u0628");
  EXPECT_EQ(fonts.all_font_data().size(), loaded);

  // Each run is shaped in its own face: the Arabic right to left, as the
  // shaper's tool does it; the acute composes with its letter.
  auto shaped = fonts.shape_runs(*carlito, "abc مرحبا", 12);
  ASSERT_TRUE(shaped);
  ASSERT_EQ(shaped->size(), 2u);
  // The reference shapes the Arabic word by itself in the DejaVu file, so equal glyphs show that
  // the Latin text before it had no influence.
  const ShaperOutput arabic = shaper_tool(dejavu_file, "مرحبا", 12, 2048);
  EXPECT_EQ((*shaped)[1].shaped.glyph_ids, arabic.ids);
  EXPECT_EQ((*shaped)[1].shaped.advances, arabic.advances);
  auto acute = fonts.shape_runs(*carlito, "e\u0301", 12);
  ASSERT_TRUE(acute);
  EXPECT_EQ((*acute)[0].shaped.glyph_ids, shaper_tool(carlito_file, "\u00E9", 12, 2048).ids);
  auto dejavu = fonts.resolve_font(std::string("DejaVu Sans"), false, false);
  auto mixed = fonts.shape_runs(*dejavu, "abc مرحبا", 12);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[1].shaped.glyph_ids, arabic.ids);
  auto missing = fonts.shape_runs(*carlito, "\u4E16", 12);
  ASSERT_TRUE(missing);
  // Glyph 0 is the font's missing-glyph slot.
  EXPECT_EQ((*missing)[0].shaped.glyph_ids, (std::vector<std::uint16_t>{0}));
}

TEST(Colors, FromHex) {
  struct Case {
    std::string text;
    Color want;
  };
  // Leading # signs are skipped, fewer than six digits give black, and whatever follows the sixth
  // is ignored. A pair that is no number counts as 0, so "zz00FFextra" has red 0, green 0 and blue
  // 255. A sign is accepted within a pair, so "+F" is 15.
  for (const auto& c : std::vector<Case>{{"FF0000", {1, 0, 0, 1}},
                                         {"##00ff00", {0, 1, 0, 1}},
                                         {"4F81BD", {0x4F / 255.0, 0x81 / 255.0, 0xBD / 255.0, 1}},
                                         {"abc", {0, 0, 0, 1}},
                                         {"zz00FFextra", {0, 0, 1, 1}},
                                         {"+F0000", {1.0 * 0xF / 255, 0, 0, 1}},
                                         {"#1a2B3c", {26 / 255.0, 43 / 255.0, 60 / 255.0, 1}},
                                         {"12345", {0, 0, 0, 1}},
                                         {"GG0000", {0, 0, 0, 1}}}) {
    EXPECT_EQ(Color::from_hex(c.text), c.want) << c.text;
  }
}

TEST(Headings, LevelsFromStyleIdsAndNames) {
  oxml::CT_Styles styles;
  auto named = [](std::string id, std::string name) {
    oxml::CT_Style s;
    s.style_id = std::move(id);
    s.name = std::move(name);
    return s;
  };
  // "Title" gets its level from its name. "HeadingX" has a usable name too, but its id begins with
  // Heading and so decides alone, and it gets none.
  styles.styles = {named("Title", "heading 3"), named("HeadingX", "heading 1"), named("Big", "heading 10")};
  struct Case {
    std::string id;
    std::optional<std::uint32_t> want;
  };
  // Levels run from 1 to 9, so 0 and 10 are refused, as is a number with text after it. "Heading2"
  // is not in the style sheet at all: its id is enough.
  for (const auto& c : std::vector<Case>{{"Heading2", 2u},
                                         {"Heading+9", 9u},
                                         {"Title", 3u},
                                         {"Heading", std::nullopt},
                                         {"HeadingX", std::nullopt},
                                         {"Heading0", std::nullopt},
                                         {"Heading10", std::nullopt},
                                         {"Heading1x", std::nullopt},
                                         {"Big", std::nullopt},
                                         {"Normal", std::nullopt}}) {
    EXPECT_EQ(heading_level(c.id, StyleSheet(styles)), c.want) << c.id;
  }
}

// ---- line breaking -------------------------------------------------------------------

// A text item whose every character is one glyph `advance` wide.
InlineItem text_item(std::string text, double advance = 5, double ascent = 8, double descent = 2) {
  TextSegment s;
  s.text = std::move(text);
  // One glyph is made for each byte, so these items are meant for ASCII text. Clusters stay empty,
  // unlike in segments that come from the shaper.
  for (std::size_t i = 0; i < s.text.size(); ++i) {
    s.glyph_ids.push_back(static_cast<std::uint16_t>(i + 1));
    s.advances.push_back(advance);
  }
  s.width = advance * static_cast<double>(s.text.size());
  s.ascent = ascent;
  s.descent = descent;
  s.font_size = 10;
  return InlineText{std::move(s)};
}

// Returns the width of the first tab on the line; -1 says there is none, a value no expected width
// can equal.
double tab_width(const LayoutLine& line) {
  for (const auto& item : line.items) {
    if (auto* tab = std::get_if<LineTab>(&item)) return tab->width;
  }
  return -1;
}

TEST(LineBreaking, TabsStopsAndWrapping) {
  FontManager fonts;
  LineBreakParams params;
  params.available_width = 400;
  struct TabCase {
    double pen;
    std::vector<TabStop> stops;
    double want;
  };
  // Default stops stand every 36 pt, so a pen at 10 needs 26 more and one at 35 needs 1. A stop of
  // 2880 twips is 144 pt, 134 from the pen. A stop at 100 twips is 5 pt, already behind the pen,
  // so the default at 36 applies again.
  for (const auto& c : std::vector<TabCase>{{10, {}, 26}, {35, {}, 1}, {10, {{2880, 0, 0}}, 134}, {10, {{100, 0, 0}}, 26}}) {
    params.tab_stops = c.stops;
    // With 5 pt a character, pen / 5 letters put the pen exactly where the case wants it.
    auto lines = break_into_lines({text_item(std::string(static_cast<std::size_t>(c.pen / 5), 'x')), InlineTab{}},
                                  params, fonts);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(tab_width(lines[0]), c.want) << c.pen;
  }
  // At a default stop already: the next one, never a zero-width tab.
  params.tab_stops.clear();
  auto at_stop = break_into_lines({text_item("abc", 12), InlineTab{}}, params, fonts);
  // Three letters of 12 pt end at 36, right on a stop, so the tab runs on to 72.
  EXPECT_DOUBLE_EQ(tab_width(at_stop[0]), 36);

  // A dot leader fills the tab with dots spaced half a dot apart.
  auto font = fonts.resolve_font(std::string("Carlito"), false, false);
  ASSERT_TRUE(font);
  auto dot = fonts.shape_text(*font, ".", 11);
  ASSERT_TRUE(dot);
  const double w = dot->advances[0];
  // The empty text takes no room, so the tab begins at 0; it is there to give the leader a font
  // and a size.
  InlineItem lead_text = text_item("");
  std::get<InlineText>(lead_text).segment.font_id = *font;
  std::get<InlineText>(lead_text).segment.font_size = 11;
  params.tab_stops = {{2000, 0, 1}};  // 100 pt, dot leader
  auto led = break_into_lines({lead_text, InlineTab{}}, params, fonts);
  const auto& tab = std::get<LineTab>(led[0].items.back());
  ASSERT_TRUE(tab.leader);
  // A dot and its gap take 1.5 w, and half a dot is held back. If w were 3 pt, 98.5 / 4.5 would
  // give 21 dots.
  EXPECT_EQ(tab.leader->glyph_ids.size(), static_cast<std::size_t>(std::floor((100 - 0.5 * w) / (1.5 * w))));
  EXPECT_DOUBLE_EQ(tab.leader->width, 100);
  // The last dot has its plain advance, with no gap added after it.
  EXPECT_DOUBLE_EQ(tab.leader->advances.back(), w);
  // params is shared by the rest of the test, so the stop has to go before the wrapping checks.
  params.tab_stops.clear();

  // "Hello world" on a line too narrow for both: the trailing space stays on line 1.
  params.available_width = 40;
  // At 5 pt a letter "Hello " takes 30 pt, and "world" would bring the line to 55, over the 40
  // available.
  auto wrapped = break_into_lines({text_item("Hello world")}, params, fonts);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_DOUBLE_EQ(wrapped[0].width, 30);
  EXPECT_FALSE(wrapped[0].is_final);
  // The final mark matters later: a justified line is stretched only when it is not the last one.
  EXPECT_TRUE(wrapped[1].is_final);
  // One word wider than the line overflows on its own line.
  auto wide = break_into_lines({text_item("Unbreakable")}, params, fonts);
  ASSERT_EQ(wide.size(), 1u);
  // Eleven letters of 5 pt make 55 pt in a room of 40. The word is not cut, and no empty line is
  // put before it.
  EXPECT_DOUBLE_EQ(wide[0].width, 55);
}

TEST(LineBreaking, PiecesTakeTheGlyphsOfTheirOwnCharacters) {
  // Right-to-left glyphs run backwards, and a ligature is one glyph for
  // several characters: each piece still gets exactly its own.
  struct Case {
    std::string family;
    const char* file;
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"DejaVu Sans", dejavu_file, "مرحبا بالعالم", {"مرحبا ", "بالعالم"}},
      {"Carlito", carlito_file, "office hours", {"office ", "hours"}},
  };
  for (const auto& c : cases) {
    FontManager fonts;
    auto id = fonts.resolve_font(c.family, false, false);
    ASSERT_TRUE(id);
    auto shaped = fonts.shape_text(*id, c.text, 12);
    ASSERT_TRUE(shaped);
    TextSegment segment;
    segment.text = c.text;
    segment.glyph_ids = shaped->glyph_ids;
    segment.advances = shaped->advances;
    // Clusters link each glyph to the text it came from. The breaker needs them here, because
    // glyph positions and character positions do not agree.
    segment.clusters = shaped->clusters;
    segment.width = shaped->width;
    segment.font_id = *id;
    LineBreakParams params;
    // With 1 pt of room no two pieces share a line, so the text is cut at every place where a
    // break is allowed.
    params.available_width = 1;  // one piece a line
    auto lines = break_into_lines({InlineText{segment}}, params, fonts);
    ASSERT_EQ(lines.size(), c.pieces.size()) << c.text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].items.size(), 1u);
      const auto& piece = std::get<LineText>(lines[i].items[0]).segment;
      EXPECT_EQ(piece.text, c.pieces[i]);
      // A piece cut from the whole has to have the same glyphs as that piece shaped on its own.
      EXPECT_EQ(piece.glyph_ids, shaper_tool(c.file, c.pieces[i], 12, 2048).ids) << c.pieces[i];
      // Finished pieces carry no clusters; they serve only while the text is being cut.
      EXPECT_TRUE(piece.clusters.empty());
    }
  }
}

TEST(LineBreaking, HeightsBreaksAndIndents) {
  FontManager fonts;
  LineBreakParams params;
  params.available_width = 400;
  // Two breaks between two texts make three lines, the middle one empty.
  auto two_breaks = break_into_lines({text_item("a"), InlineLineBreak{}, InlineLineBreak{}, text_item("b")}, params, fonts);
  ASSERT_EQ(two_breaks.size(), 3u);
  EXPECT_TRUE(two_breaks[1].items.empty());
  // An empty line has no text to measure and takes 12 pt, while the line holding "a" has its own 8
  // + 2.
  EXPECT_DOUBLE_EQ(two_breaks[1].height, 12);
  EXPECT_DOUBLE_EQ(two_breaks[0].height, 10);

  auto ends_with_break = break_into_lines({text_item("a"), InlineLineBreak{}}, params, fonts);
  // A break at the end opens one more line, which is empty and is the final one.
  ASSERT_EQ(ends_with_break.size(), 2u);
  EXPECT_TRUE(ends_with_break[1].is_final);

  auto page_break = break_into_lines({text_item("a"), InlinePageBreak{}, text_item("b")}, params, fonts);
  ASSERT_EQ(page_break.size(), 2u);
  // The text before a page break ends like a paragraph, so its line is final and is not stretched
  // when justified.
  EXPECT_TRUE(page_break[0].is_final);

  params.line_rule = "exact";
  params.line_value = 240;
  // Exact height wins over the content: 240 twips are 12 pt, although the text would need 30 + 10.
  EXPECT_DOUBLE_EQ(break_into_lines({text_item("a", 5, 30, 10)}, params, fonts)[0].height, 12);
  params.line_rule = "auto";
  // Under "auto" the value counts in 240ths of a line, so 360 is one and a half times the natural
  // 10 pt.
  params.line_value = 360;
  EXPECT_DOUBLE_EQ(break_into_lines({text_item("a")}, params, fonts)[0].height, 15);
  params.line_rule = "atLeast";
  // 400 twips are 20 pt, more than the natural 10, so the minimum applies.
  params.line_value = 400;
  EXPECT_DOUBLE_EQ(break_into_lines({text_item("a")}, params, fonts)[0].height, 20);

  // The indent cases below use the same params, so the line rule is taken off first.
  params.line_rule.reset();
  params.line_value.reset();
  // Indents of line 0 and line 1 (x, room) at a width of 100 with a start
  // indent of 36: right to left, the start indent and the first line's stand
  // on the right, and every line's left end keeps the end indent.
  struct Indents {
    bool right_to_left;
    double indent_right, first_line, hanging;
    double x0, available0, x1, available1;
  };
  for (const auto& c : std::vector<Indents>{{false, 0, 0, 18, 18, 82, 36, 64},
                                            {false, 10, 18, 0, 54, 36, 36, 54},
                                            {true, 10, 18, 0, 10, 36, 10, 54}}) {
    params.indent_left = 36;
    params.available_width = 100;
    params.right_to_left = c.right_to_left;
    params.indent_right = c.indent_right;
    params.first_line = c.first_line;
    params.hanging = c.hanging;
    // The text is 18 characters or 90 pt, more than the widest first line of 82, so each case has
    // a second line to look at.
    auto lines = break_into_lines({text_item("aaaaaa bbbbbb cccc")}, params, fonts);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ((std::vector<double>{lines[0].x, lines[0].available, lines[1].x, lines[1].available}),
              (std::vector<double>{c.x0, c.available0, c.x1, c.available1}))
        << c.right_to_left << " " << c.first_line << " " << c.hanging;
  }
}

// ---- pagination ------------------------------------------------------------------------

ParagraphBlock block_of_lines(std::size_t count, double height) {
  ParagraphBlock p;
  for (std::size_t i = 0; i < count; ++i) {
    LayoutLine line;
    line.height = height;
    // The baseline stands at four fifths of the height, 16 pt down in a 20 pt line; the page-top
    // check below counts on this.
    line.ascent = height * 0.8;
    line.is_final = i + 1 == count;
    p.lines.push_back(line);
  }
  return p;
}

// The tops of the lines drawn on each page: one marker text per line.
ParagraphBlock marked_block(std::size_t count, double height, const std::string& tag) {
  ParagraphBlock p = block_of_lines(count, height);
  for (std::size_t i = 0; i < count; ++i) {
    // The marker has text but no glyphs. Pagination goes by the heights of the lines, so the
    // missing width does no harm.
    TextSegment s;
    s.text = tag + std::to_string(i);
    p.lines[i].items.push_back(LineText{s});
  }
  return p;
}

// Reduces a pagination to the markers on each page, in drawing order, so that a whole result can
// be compared as one value.
std::vector<std::vector<std::string>> texts_per_page(const Pagination& result) {
  std::vector<std::vector<std::string>> out;
  for (const auto& page : result.pages) {
    out.emplace_back();
    for (const auto& t : elements_of<TextElement>(page)) out.back().push_back(t.text);
  }
  return out;
}

TEST(Pagination, WidowControlKeepWithNextAndHardBreaks) {
  FontManager fonts;
  using Pages = std::vector<std::vector<std::string>>;
  // Usable height 648: a 568 pt filler leaves 80 pt, room for four 20 pt lines.
  auto run = [&](std::vector<LayoutBlock> blocks) {
    Section section;
    section.blocks = std::move(blocks);
    return texts_per_page(paginate(section, fonts));
  };
  // Four of the five lines would fit, but that would leave p4 alone on the next page, so one more
  // line moves and the split is three and two.
  EXPECT_EQ(run({marked_block(1, 568, "f"), marked_block(5, 20, "p")}),
            (Pages{{"f0", "p0", "p1", "p2"}, {"p3", "p4"}}));
  // With one line fitting, all move; without widow control that line stays.
  EXPECT_EQ(run({marked_block(1, 638, "f"), marked_block(5, 20, "p")}),
            (Pages{{"f0"}, {"p0", "p1", "p2", "p3", "p4"}}));
  auto no_widow = marked_block(5, 20, "p");
  // A filler of 618 leaves 30 pt, room for one line, and with widow control off that single line
  // may stay behind.
  no_widow.widow_control = false;
  EXPECT_EQ(run({marked_block(1, 618, "f"), no_widow}), (Pages{{"f0", "p0"}, {"p1", "p2", "p3", "p4"}}));
  // Two lines that do not fit move whole, and so does a keep-lines paragraph.
  EXPECT_EQ(run({marked_block(1, 630, "f"), marked_block(2, 20, "p")}), (Pages{{"f0"}, {"p0", "p1"}}));
  auto keep_lines = marked_block(5, 20, "p");
  keep_lines.keep_lines = true;
  // The 80 pt left would hold four lines, yet the paragraph moves whole.
  EXPECT_EQ(run({marked_block(1, 568, "f"), keep_lines}), (Pages{{"f0"}, {"p0", "p1", "p2", "p3", "p4"}}));
  // A keep-with-next heading moves with the first line of what follows.
  auto heading = marked_block(1, 20, "h");
  heading.keep_next = true;
  // The heading alone would fit in the 30 pt left, but heading and next line need 40, so the page
  // ends before the heading.
  EXPECT_EQ(run({marked_block(1, 618, "f"), heading, marked_block(1, 20, "p")}), (Pages{{"f0"}, {"h0", "p0"}}));
  // A page break inside a paragraph ends the page; the rest continues on the next.
  auto broken = marked_block(3, 20, "p");
  broken.lines[0].page_break_after = true;
  EXPECT_EQ(run({broken}), (Pages{{"p0"}, {"p1", "p2"}}));
  // Space before is dropped at a page top.
  auto spaced = marked_block(1, 20, "s");
  spaced.space_before = 30;
  Section section;
  section.blocks = {spaced};
  auto top = paginate(section, fonts);
  // The y of a text is its baseline: the 72 pt top margin plus the ascent of 16. The 30 pt of
  // space before is not in it.
  EXPECT_DOUBLE_EQ(elements_of<TextElement>(top.pages[0])[0].y, 72 + 16);
  // No sections: one blank US Letter page.
  auto none = paginate_sections({}, fonts);
  ASSERT_EQ(none.pages.size(), 1u);
  EXPECT_EQ(none.pages[0].width, 612);
  EXPECT_EQ(none.pages[0].height, 792);
}

TEST(Pagination, TableRowsRepeatHeadersAndFootnotesReserveRoom) {
  FontManager fonts;
  TableBlock table;
  for (int i = 0; i < 12; ++i) {
    TableRow row;
    row.height = 100;
    TableCell cell;
    cell.width = 100;
    cell.height = 100;
    cell.paragraphs.push_back(marked_block(1, 20, "r" + std::to_string(i)));
    row.cells.push_back(cell);
    row.is_header = i == 0;
    table.rows.push_back(row);
  }
  table.header_rows = {0};
  Section section;
  section.blocks = {table};
  auto pages = texts_per_page(paginate(section, fonts));
  // A page of 648 pt holds six rows of 100. Page 1 has rows 0 to 5, page 2 the header again and
  // rows 6 to 10, page 3 the header and row 11.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].front(), "r00");
  EXPECT_EQ(pages[1][1], "r60");
  EXPECT_EQ(pages[2].front(), "r00");

  // A paragraph citing a 40 pt note fits only above a 46 pt reserve.
  auto cited = marked_block(1, 20, "n");
  cited.note_heights = {{1, 40}};
  Section notes;
  notes.blocks = {marked_block(1, 590, "f"), cited};
  // Filler, line and reserve come to 590 + 20 + 46 = 656, over the 648 available; with a filler of
  // 580 they come to 646 and fit on one page.
  EXPECT_EQ(texts_per_page(paginate(notes, fonts)).size(), 2u);
  notes.blocks = {marked_block(1, 580, "f"), cited};
  EXPECT_EQ(texts_per_page(paginate(notes, fonts)).size(), 1u);
}

// ---- paragraphs, tables and drawing on in-memory documents ----------------------------------

oxml::CT_R run(std::string text, oxml::CT_RPr rpr = {}) {
  oxml::CT_R r;
  r.r_pr = std::move(rpr);
  r.content.push_back(oxml::RunText{std::move(text)});
  return r;
}

oxml::CT_P para(std::vector<oxml::CT_R> runs, std::optional<oxml::CT_PPr> ppr = std::nullopt) {
  oxml::CT_P p;
  p.runs = std::move(runs);
  p.p_pr = std::move(ppr);
  return p;
}

// Collects the text of a paragraph before line breaking, in reading order. The lines hold the same
// text cut into pieces and set in visual order, so the two can differ.
std::vector<TextSegment> segments(const ParagraphBlock& block) {
  std::vector<TextSegment> out;
  for (const auto& item : block.inline_items) {
    if (auto* t = std::get_if<InlineText>(&item)) out.push_back(t->segment);
  }
  return out;
}

// Keeps input, fonts and list counters together for one test. Fonts loaded by one layout call stay
// loaded for the next, so a font id found in a segment can be used with fonts afterwards. The
// default width of 468 pt is US Letter's 612 less two margins of 72.
struct Fixture {
  LayoutInput input;
  FontManager fonts;
  NumberingState numbering;
  LResult<ParagraphBlock> layout(const oxml::CT_P& p, double width = 468) {
    LayoutContext context{input, fonts, numbering, {}};
    return layout_paragraph(p, context, width);
  }
};

TEST(Paragraphs, RunAttributes) {
  Fixture f;
  oxml::CT_RPr caps;
  caps.caps = true;
  oxml::CT_RPr hidden;
  hidden.vanish = true;
  oxml::CT_RPr spaced;
  // Spacing is in twips, so 20 adds 1 pt to each character.
  spaced.spacing = 20;
  oxml::CT_RPr themed;
  themed.color_theme = "accent1";
  themed.color_val = "FF0000";
  f.input.theme = oxml::Theme{};
  f.input.theme->colors.colors["accent1"] = "4F81BD";
  auto hidden_run = run("gone", hidden);
  // Hiding a run has to remove everything in it, including a break that would otherwise start a
  // new page.
  hidden_run.content.push_back(oxml::RunBreak{oxml::BreakType::page});
  auto block = f.layout(para({run("abc", caps), hidden_run, run("abcde", spaced), run("x", themed)}));
  ASSERT_TRUE(block) << block.error().text();
  auto segs = segments(*block);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].text, "ABC");
  EXPECT_EQ(block->lines.size(), 1u);  // the hidden run's break is gone too
  // Nothing in this document sets a size, and such a run is laid out at 11 pt, so the comparison
  // uses 11.
  auto plain = f.fonts.shape_text(segs[1].font_id, "abcde", 11);
  ASSERT_TRUE(plain);
  // Five letters gain 1 pt each.
  EXPECT_NEAR(segs[1].width, plain->width + 5, 1e-9);
  EXPECT_NEAR(segs[1].advances[0], plain->advances[0] + 1, 1e-9);
  // When a run has both a theme colour and a direct one, the theme's entry wins over FF0000.
  EXPECT_EQ(segs[2].color, Color::from_hex("4F81BD"));

  // A note reference in a 10 pt run: 5.8 pt, raised 3.3 pt.
  oxml::CT_RPr ten;
  // Run sizes are in half points, so 20 is 10 pt; the note mark is then 0.58 of that size and
  // raised by 0.33 of it.
  ten.sz = 20;
  auto cite = run("See", ten);
  cite.content.push_back(oxml::RunFootnoteRef{4});
  f.input.footnotes = oxml::CT_Footnotes{};
  // The note has the id that the run cites, so its body can be found and measured for the room it
  // needs under the page.
  f.input.footnotes->notes.push_back(oxml::CT_FtnEdn{4, std::nullopt, {para({run("note")})}});
  auto cited = f.layout(para({cite}));
  ASSERT_TRUE(cited);
  auto mark = segments(*cited).back();
  EXPECT_EQ(mark.note_ref, 4u);
  EXPECT_NEAR(mark.font_size, 5.8, 1e-9);
  EXPECT_NEAR(mark.baseline_shift, 3.3, 1e-9);
  ASSERT_EQ(cited->note_heights.size(), 1u);
  EXPECT_GT(cited->note_heights[0].second, 0);

  // A drop cap takes the first character and indents the first two lines.
  oxml::CT_PPr drop;
  drop.frame_drop_cap = "drop";
  auto capped = f.layout(para({run("Once upon a time")}, drop));
  ASSERT_TRUE(capped);
  ASSERT_TRUE(capped->drop_cap);
  EXPECT_EQ(capped->drop_cap->segment.text, "O");
  EXPECT_EQ(segments(*capped)[0].text, "nce upon a time");
  // Each of the two lines beside the capital is moved in by its width and a gap of 4 pt; later
  // lines have no inset.
  EXPECT_EQ(capped->break_params.line_left_insets,
            (std::vector<double>{capped->drop_cap->segment.width + 4, capped->drop_cap->segment.width + 4}));

  // No runs: one empty line of 12 pt.
  auto empty = f.layout(para({}));
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->lines.size(), 1u);
  EXPECT_EQ(empty->lines[0].height, 12);
}

TEST(Paragraphs, RightToLeftTextIsShapedByItsLevelAndSetInVisualOrder) {
  // Two Hebrew runs and a run of a number and a Latin word: each text cut
  // where its level changes, the line's pieces from left to right by level.
  using Levels = std::vector<std::pair<std::string, int>>;
  struct Case {
    bool bidi;
    Levels levels;
    std::vector<std::string> visual;
  };
  // Odd levels run right to left and even ones left to right. For display the deepest levels are
  // reversed first: in the first case the three pieces at level 1 and above turn round as a group,
  // so "120" comes first, and the level 0 rest keeps its place.
  const Case cases[] = {
      {false, {{"שלום ", 1}, {"עולם ", 1}, {"120", 2}, {" abc.", 0}}, {"120", "עולם ", "שלום ", " ", "abc."}},
      {true,
       {{"שלום ", 1}, {"עולם ", 1}, {"120", 2}, {" ", 1}, {"abc", 2}, {".", 1}},
       {".", "abc", " ", "120", "עולם ", "שלום "}},
  };
  for (const auto& c : cases) {
    Fixture f;
    oxml::CT_PPr ppr;
    ppr.bidi = c.bidi;
    auto block = f.layout(para({run("שלום "), run("עולם "), run("120 abc.")}, ppr));
    ASSERT_TRUE(block) << block.error().text();
    EXPECT_EQ(block->right_to_left, c.bidi);
    // Direction is kept in two places: on the block for drawing, and in the break parameters for
    // the indents of each line.
    EXPECT_EQ(block->break_params.right_to_left, c.bidi);
    Levels levels;
    for (const auto& segment : segments(*block)) {
      levels.emplace_back(segment.text, segment.bidi_level);
      // Digits keep their order inside right-to-left text.
      if (segment.text == "120") {
        EXPECT_EQ(segment.glyph_ids, f.fonts.shape_text(segment.font_id, "120", 11)->glyph_ids);
      }
    }
    EXPECT_EQ(levels, c.levels) << c.bidi;
    ASSERT_EQ(block->lines.size(), 1u);
    std::vector<std::string> visual;
    // The line's items are already in visual order, so they are read from left to right as they
    // stand.
    for (const auto& item : block->lines[0].items) visual.push_back(std::get<LineText>(item).segment.text);
    EXPECT_EQ(visual, c.visual) << c.bidi;
  }
  // Nothing right to left: one text, shaped as before.
  Fixture f;
  auto plain = f.layout(para({run("plain words")}));
  ASSERT_TRUE(plain);
  ASSERT_EQ(segments(*plain).size(), 1u);
  EXPECT_EQ(segments(*plain)[0].bidi_level, 0);
}

TEST(Tables, ColumnsCellsAndRows) {
  Fixture f;
  LayoutContext context{f.input, f.fonts, f.numbering, {}};
  auto cell = [](std::vector<oxml::CellBlock> content, std::optional<oxml::CT_TcPr> pr = std::nullopt) {
    oxml::CT_Tc tc;
    tc.tc_pr = std::move(pr);
    tc.content = std::move(content);
    return tc;
  };
  auto grid = [](std::vector<std::int32_t> widths) {
    oxml::CT_TblGrid g;
    for (auto w : widths) g.cols.push_back({w});
    return g;
  };
  oxml::CT_Tbl t;
  // Two columns of 3000 twips are 150 pt each, 300 in all, and are stretched in proportion to fill
  // 468.
  t.grid = grid({3000, 3000});
  t.rows.push_back({std::nullopt, {cell({oxml::CellBlock{para({})}}), cell({oxml::CellBlock{para({})}})}});
  auto scaled = layout_table(t, context, 468);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->column_widths, (std::vector<double>{234, 234}));
  t.grid = grid({4680, 4680});
  EXPECT_EQ(layout_table(t, context, 468)->column_widths, (std::vector<double>{234, 234}));
  // Widths of zero give no proportion to scale by, so the columns share the room equally.
  t.grid = grid({0, 0});
  EXPECT_EQ(layout_table(t, context, 300)->column_widths, (std::vector<double>{150, 150}));
  // No grid: the first row's spans count the columns.
  oxml::CT_TcPr span;
  span.grid_span = 2;
  t.grid.reset();
  // A cell spanning two columns and a plain one make three columns of 100 pt.
  t.rows[0].cells[0].tc_pr = span;
  EXPECT_EQ(layout_table(t, context, 300)->column_widths, (std::vector<double>{100, 100, 100}));

  // Cell content width, minimum row height, merges and nested tables.
  oxml::CT_Tbl inner;
  inner.rows.push_back({std::nullopt, {cell({oxml::CellBlock{para({})}}), cell({oxml::CellBlock{para({})}})}});
  inner.rows.push_back(inner.rows[0]);
  oxml::CT_TcPr merged;
  merged.v_merge_continue = true;
  oxml::CT_Tbl outer;
  outer.grid = grid({2000, 2000});
  oxml::CT_TrPr tall;
  // 720 twips set a minimum of 36 pt, which the six lines in the first cell exceed and the single
  // line of the last table does not.
  tall.height = 720;
  outer.rows.push_back({tall, {cell({oxml::CellBlock{para({})}, oxml::CellBlock{inner}, oxml::CellBlock{para({})}}),
                               cell({oxml::CellBlock{para({})}})}});
  outer.rows.push_back({std::nullopt, {cell({}), cell({oxml::CellBlock{para({})}}, merged)}});
  auto laid = layout_table(outer, context, 200);
  ASSERT_TRUE(laid);
  const auto& first = laid->rows[0].cells[0];
  // The nested table's four cells are flattened into the outer cell: one paragraph before, four
  // from inside and one after.
  EXPECT_EQ(first.paragraphs.size(), 6u);
  // 2000 twips are a 100 pt column, and 10.8 pt of it go to the cell's side margins.
  EXPECT_NEAR(first.paragraphs[0].break_params.available_width, 100 - 10.8, 1e-9);
  // A cell with less content still takes the height of its row, so its borders and shading can
  // reach the bottom.
  EXPECT_EQ(laid->rows[0].cells[1].height, laid->rows[0].height);
  EXPECT_GE(laid->rows[0].height, 72.0);  // six 12 pt empty lines
  const auto& continued = laid->rows[1].cells[1];
  EXPECT_TRUE(continued.merge_continue);
  // A cell that continues a vertical merge drops its own content but keeps its place and height.
  EXPECT_TRUE(continued.paragraphs.empty());
  EXPECT_EQ(continued.height, laid->rows[1].height);
  oxml::CT_Tbl short_row;
  short_row.rows.push_back({tall, {cell({oxml::CellBlock{para({})}})}});
  EXPECT_EQ(layout_table(short_row, context, 200)->rows[0].height, 36);
}

TEST(Drawing, AlignmentDecorationsBordersCellsAndPictures) {
  PageGeometry g;
  // Builds a paragraph of one line with 100 pt of room and text of the given width, shared equally
  // among its characters. In the cases below alignment 2 is centred, 3 justified, 5 start and 6
  // end.
  auto line_block = [](double width, std::string text, std::uint8_t alignment, bool final) {
    ParagraphBlock p;
    p.alignment = alignment;
    LayoutLine line;
    line.available = 100;
    line.height = 10;
    line.is_final = final;
    TextSegment s;
    s.text = std::move(text);
    for (std::size_t i = 0; i < s.text.size(); ++i) {
      s.glyph_ids.push_back(1);
      s.advances.push_back(width / static_cast<double>(s.text.size()));
    }
    s.width = width;
    s.font_size = 12;
    line.items.push_back(LineText{s});
    p.lines.push_back(line);
    return p;
  };
  auto first_text = [](const Elements& e) { return *std::get_if<TextElement>(&e.front()); };
  Elements centred;
  render_paragraph_lines(line_block(60, "abc", 2, true), 0, 1, g, centred, 0);
  // 40 pt are free, so half of that stands before the text.
  EXPECT_DOUBLE_EQ(first_text(centred).x, 72 + 20);
  Elements right;
  render_paragraph_lines(line_block(120, "abc", 6, true), 0, 1, g, right, 0);
  // Text 20 pt wider than the line keeps its right end at the edge and sticks out on the left.
  EXPECT_DOUBLE_EQ(first_text(right).x, 72 - 20);
  // Justified: 10 pt of slack over four spaces widens each space glyph by 2.5.
  Elements justified;
  render_paragraph_lines(line_block(90, "a b c d e", 3, false), 0, 1, g, justified, 0);
  EXPECT_DOUBLE_EQ(first_text(justified).advances[1], 10 + 2.5);
  EXPECT_DOUBLE_EQ(first_text(justified).advances[0], 10);
  // The same text on a final line keeps its natural advances.
  Elements final_line;
  render_paragraph_lines(line_block(90, "a b c d e", 3, true), 0, 1, g, final_line, 0);
  EXPECT_DOUBLE_EQ(first_text(final_line).advances[1], 10);

  // Right to left, start ("left") alignment sets lines against the right
  // edge and end ("right") against the left one; a justified line fills it.
  struct Mirrored {
    std::uint8_t alignment;
    bool final;
    double width;
    double x;
  };
  // The line reaches from 72 to 172. Text of 60 pt set against the right edge starts at 112, and
  // centred at 92. The final justified line is set like start, 172 - 90 = 82, and the other one
  // fills the line from 72. Text that is too wide begins at 72.
  for (const auto& c : std::vector<Mirrored>{{alignment_absent, true, 60, 112},
                                             {5, true, 60, 112},
                                             {6, true, 60, 72},
                                             {2, true, 60, 92},
                                             {3, true, 90, 82},
                                             {3, false, 90, 72},
                                             {6, true, 120, 72}}) {
    auto block = line_block(c.width, "a b c d e", c.alignment, c.final);
    block.right_to_left = true;
    Elements out;
    render_paragraph_lines(block, 0, 1, g, out, 0);
    EXPECT_DOUBLE_EQ(first_text(out).x, c.x) << static_cast<int>(c.alignment) << " " << c.final;
  }
  // Right-to-left glyphs run backwards: the space of "ab c" is glyph 1.
  auto rtl = line_block(80, "ab c", 3, false);
  std::get<LineText>(rtl.lines[0].items[0]).segment.bidi_level = 1;
  Elements rtl_justified;
  render_paragraph_lines(rtl, 0, 1, g, rtl_justified, 0);
  // All 20 pt of slack go to the one space. It is character 2 of the text but glyph 1 in drawing
  // order, so glyph 1 grows from 20 to 40.
  EXPECT_EQ(first_text(rtl_justified).advances, (std::vector<double>{20, 40, 20, 20}));
  // The paragraph's shading stands between its mirrored indents.
  ParagraphBlock shaded = line_block(10, "a", 5, true);
  shaded.right_to_left = true;
  shaded.indent_left = 30;
  shaded.indent_right = 10;
  shaded.shading = Color{};
  Elements frame;
  render_paragraph_frame(shaded, g, frame, 72);
  ASSERT_FALSE(frame.empty());
  // With direction reversed the end indent of 10 stands on the left and the start indent of 30 on
  // the right.
  EXPECT_DOUBLE_EQ(std::get<RectElement>(frame[0]).x, 72 + 10);
  EXPECT_DOUBLE_EQ(std::get<RectElement>(frame[0]).width, 612 - 144 - 40);

  // A double underline: two lines 1.25 apart, 0.5 wide, after the text; a link last.
  auto underlined = line_block(60, "abc", 5, true);
  auto& seg = std::get<LineText>(underlined.lines[0].items[0]).segment;
  seg.underline = 3;
  seg.highlight = Color{1, 1, 0, 1};
  seg.hyperlink = "https://example.com";
  Elements decorated;
  render_paragraph_lines(underlined, 0, 1, g, decorated, 0);
  // The order matters as well as the number: the highlight is drawn first so that it lies behind
  // the text, then come the text, two underlines and the link area.
  ASSERT_EQ(decorated.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<RectElement>(decorated[0]));
  EXPECT_TRUE(std::holds_alternative<TextElement>(decorated[1]));
  auto l1 = std::get<LineElement>(decorated[2]), l2 = std::get<LineElement>(decorated[3]);
  EXPECT_DOUBLE_EQ(l1.width, 0.5);
  EXPECT_DOUBLE_EQ(l2.y1 - l1.y1, 1.25);
  EXPECT_TRUE(std::holds_alternative<LinkElement>(decorated[4]));

  // A double border of size 4: two 0.5 pt lines 1 pt apart; one line in a table cell.
  oxml::CT_BorderEdge edge;
  edge.style = oxml::ST_Border::double_;
  // Border sizes are in eighths of a point, so 4 is 0.5 pt.
  edge.size = 4;
  Elements border;
  render_border_edges(edge, border, 0, 10, 100, 10);
  ASSERT_EQ(border.size(), 2u);
  EXPECT_DOUBLE_EQ(std::get<LineElement>(border[1]).y1 - std::get<LineElement>(border[0]).y1, 1);
  TableRow row;
  TableCell cell;
  cell.width = 100;
  cell.height = 60;
  cell.margin_top = 0;
  cell.vertical_align = 2;
  cell.first_row = true;
  cell.paragraphs.push_back(line_block(10, "x", 5, true));
  // The line is made 20 pt high in a cell of 60, which leaves 40 above it. Its ascent stays 0, so
  // the y of the text shows the top of the line directly.
  cell.paragraphs[0].lines[0].height = 20;
  row.cells.push_back(cell);
  oxml::CT_TblBorders table_borders;
  table_borders.top = edge;
  Elements cell_elements;
  render_table_row(row, g, table_borders, cell_elements, 72, 100);
  std::size_t lines = 0;
  double text_y = 0;
  for (const auto& e : cell_elements) {
    // A bool adds 0 or 1, so this counts the border lines.
    lines += std::holds_alternative<LineElement>(e);
    if (auto* t = std::get_if<TextElement>(&e)) text_y = t->y;
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_DOUBLE_EQ(text_y, 100 + 40);  // bottom aligned: 40 pt down, baseline at ascent 0

  // A picture against the margin, centred: 234 pt from the left for 144 pt.
  ParagraphBlock pictured;
  AnchoredImage image;
  image.width = 144;
  image.height = 10;
  image.relative_x = 1;
  image.align_x = 1;
  image.rel_id = "rId9";
  pictured.anchored_images.push_back(image);
  Elements picture;
  render_anchor_images(pictured, g, picture, false, 0);
  ASSERT_EQ(picture.size(), 1u);
  // Centring within the margins gives 72 + (468 - 144) / 2 = 234.
  EXPECT_DOUBLE_EQ(std::get<ImageElement>(picture[0]).x, 234);
}

TEST(Floats, SquareFloatsNarrowLinesAndTopBottomFloatsPushThem) {
  FontManager fonts;
  PageGeometry g;
  ParagraphBlock p;
  // Thirty words of 50 pt go nine to a line in 468 pt, which gives four lines, enough to have one
  // below the float.
  for (int i = 0; i < 30; ++i) p.inline_items.push_back(text_item("word ", 10, 8, 2));
  p.break_params.available_width = 468;
  p.lines = break_into_lines(p.inline_items, p.break_params, fonts);
  AnchoredImage square;
  square.width = square.opaque_right = square.opaque_width = 100;
  square.height = 15;
  square.wrap = 1;
  square.align_x = 0;
  square.align_y = 0;
  square.relative_y = 2;  // against the paragraph
  auto narrowed = relayout_paragraph_for_page(p, {square}, g, fonts, 0);
  ASSERT_GE(narrowed.lines.size(), 3u);
  EXPECT_DOUBLE_EQ(narrowed.lines[0].x, 100);
  // The float takes 100 of the 468 pt, and the line starts to its right.
  EXPECT_DOUBLE_EQ(narrowed.lines[0].available, 368);
  EXPECT_DOUBLE_EQ(narrowed.lines[2].x, 0);
  AnchoredImage band = square;
  band.wrap = 2;
  band.dist_bottom = 5;
  auto pushed = relayout_paragraph_for_page(p, {band}, g, fonts, 0);
  // Nothing may stand beside this float, so the first line waits until below its 15 pt and the 5
  // pt of distance under it, and then has the full width.
  EXPECT_DOUBLE_EQ(pushed.top_offset, 20);
  EXPECT_DOUBLE_EQ(pushed.lines[0].x, 0);
}

// ---- the whole engine on generated documents ---------------------------------------------

TEST(Engine, DocumentFacts) {
  auto result = lay_out("layout-features.docx");
  ASSERT_EQ(result.pages.size(), 2u);
  const PageFrame& page = result.pages[0];

  // Fonts: the Heading 1 in Carlito bold 14 pt, accent1; body text in Caladea.
  const TextElement* alpha = text_named(page, "Alpha ");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->font_size, 14);
  EXPECT_TRUE(alpha->bold);
  EXPECT_EQ(alpha->color, Color::from_hex("4F81BD"));
  const TextElement* body = text_named(page, "Body ");
  ASSERT_TRUE(body);
  auto family_of = [&](std::uint32_t id) {
    for (const auto& f : result.fonts) {
      if (f.id == id) return f.family;
    }
    return std::string();
  };
  EXPECT_EQ(family_of(alpha->font_id), "Carlito");
  EXPECT_EQ(family_of(body->font_id), "Caladea");

  ASSERT_EQ(result.outline.size(), 1u);
  // The outline puts the heading's words together again as one title.
  EXPECT_EQ(result.outline[0].title, "Alpha heading");
  EXPECT_EQ(result.outline[0].level, 1u);
  EXPECT_EQ(result.outline[0].page_index, 0u);
  ASSERT_TRUE(result.metadata);
  EXPECT_EQ(result.metadata->author, "python-docx");
  EXPECT_EQ(result.metadata->producer, "dovrex");

  // Superscript at 12 pt: 6.96 pt, 3.96 above the baseline of its line.
  const TextElement* sup = text_named(page, "2");
  ASSERT_TRUE(sup);
  EXPECT_NEAR(sup->font_size, 6.96, 1e-9);
  // y grows down the page, so raised text has the smaller value. Both numbers follow the note
  // mark's ratios: 0.58 and 0.33 of 12 pt.
  EXPECT_NEAR(body->y - sup->y, 3.96, 1e-9);
  // "a\tb": b at the left margin + 36.
  const TextElement* b = text_named(page, "b");
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->x, 72 + 36);

  auto lines = elements_of<LineElement>(page);
  std::set<double> verticals;
  bool underline = false;
  for (const auto& l : lines) {
    // Vertical lines are the table's borders, drawn once for each cell; the set leaves one entry
    // for each x, the edges of two columns of 234 pt.
    if (l.x1 == l.x2) verticals.insert(l.x1);
    // An underline is an eighteenth of the font size thick, which separates it from the borders
    // and the note separator.
    if (std::abs(l.width - 12.0 / 18) < 1e-9) underline = true;
  }
  EXPECT_EQ(verticals, (std::set<double>{72, 306, 540}));
  EXPECT_TRUE(underline);

  // Background first on every page; page fields show the real numbers.
  for (std::size_t i = 0; i < result.pages.size(); ++i) {
    auto* rect = std::get_if<RectElement>(&result.pages[i].elements.front());
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->color, (Color{1, 1, 0, 1}));
    std::vector<std::string> fields;
    for (const auto& t : elements_of<TextElement>(result.pages[i])) {
      if (t.field != field_none) fields.push_back(t.text);
      EXPECT_NE(t.text, "9");
    }
    // The first field is the page's own number and the second the total, so page 1 has "1" and
    // "2".
    EXPECT_EQ(fields, (std::vector<std::string>{std::to_string(i + 1), "2"}));
  }
  // The text after the hard page break starts page 2.
  EXPECT_TRUE(text_named(result.pages[1], "after "));
  EXPECT_FALSE(text_named(result.pages[0], "after "));

  // The footnote area: a 0.5 pt separator over 0.33 of the content width, marker at 4.64 pt.
  const LineElement* separator = nullptr;
  for (const auto& l : lines) {
    if (l.width == 0.5) separator = &l;
  }
  ASSERT_TRUE(separator);
  EXPECT_EQ(separator->x1, 72);
  EXPECT_NEAR(separator->x2 - separator->x1, 0.33 * 468, 1e-9);
  bool marker = false;
  // 4.64 is 0.58 of 8 pt, the same ratio as for the marks in the body.
  for (const auto& t : elements_of<TextElement>(page)) marker |= t.text == "1" && t.font_size == 4.64;
  EXPECT_TRUE(marker);
}

TEST(Engine, PageSizesAndHostileInput) {
  auto empty = lay_out("layout-empty.docx");
  ASSERT_EQ(empty.pages.size(), 1u);
  EXPECT_EQ(empty.pages[0].width, 612);
  EXPECT_EQ(empty.pages[0].height, 792);

  auto a4 = lay_out("layout-a4.docx");
  ASSERT_EQ(a4.pages.size(), 1u);
  EXPECT_DOUBLE_EQ(a4.pages[0].width, 595.3);
  EXPECT_DOUBLE_EQ(a4.pages[0].height, 841.9);
  auto a4_page = page_renderer::DocumentRenderer::open(fixture("layout-a4.docx"), 150.0f)->render_page(0);
  ASSERT_TRUE(a4_page) << a4_page.error().message();
  // 595.3 pt at 150 dpi are 1240.2 pixels, and the picture is rounded up so that no part of the
  // page is cut off.
  EXPECT_EQ(a4_page->width, 1241u);
  EXPECT_EQ(a4_page->height, 1754u);

  // A note citing itself is measured once.
  auto loop = lay_out("layout-selfnote.docx");
  EXPECT_EQ(loop.pages.size(), 1u);

  // A page of 2^31 twips lays out, but its raster is refused.
  auto huge = lay_out("layout-huge.docx");
  ASSERT_EQ(huge.pages.size(), 1u);
  auto renderer = page_renderer::DocumentRenderer::open(fixture("layout-huge.docx"), 150.0f);
  auto refused = renderer->render_page(0);
  ASSERT_FALSE(refused);
  // This message names the page by its index from zero, unlike the one below, which counts from
  // one.
  EXPECT_EQ(refused.error().message(), "failed to render DOCX page 0 from " + fixture("layout-huge.docx").string());

  // Past the last page.
  auto two = page_renderer::DocumentRenderer::open(fixture("layout-features.docx"), 72.0f);
  // The document has two pages, so index 2 is the first that does not exist.
  auto past = two->render_page(2);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "Requested page 3 is outside the rendered document");
}

TEST(Engine, NestedTablesFailCleanly) {
  // Deeper than the layout's own limit, built in memory.
  oxml::CT_Tbl table;
  // Built from the inside out: each round puts the table so far into the one cell of a new table.
  // Moving it avoids copying the growing nest, and 100 rounds go well past the limit of 64.
  for (int i = 0; i < 100; ++i) {
    oxml::CT_Tbl outer;
    outer.rows.emplace_back();
    outer.rows[0].cells.emplace_back();
    outer.rows[0].cells[0].content.push_back(oxml::CellBlock{std::move(table)});
    table = std::move(outer);
  }
  LayoutInput input;
  input.document.body.emplace_back(std::move(table));
  // The limit has to stop the descent with an error before the recursion uses up the stack.
  auto result = layout_document(input);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "layout error: tables are nested more than 64 deep");
}

TEST(Engine, PaginatesLikeTheOfficeSuiteAndRendersReadableText) {
  auto ours = page_renderer::DocumentRenderer::open(fixture("layout-long.docx"), 150.0f);
  ASSERT_TRUE(ours);
  auto count = ours->page_count();
  ASSERT_TRUE(count) << count.error().message();
  auto peer = page_renderer::DocumentRenderer::open(fixture("layout-long.pdf"), 72.0f)->page_count();
  ASSERT_TRUE(peer);
  // The peer needs at least ten pages, so that the tolerance of one page below stays a real test.
  EXPECT_GE(*peer, 10u);
  // The counts are cast to int before subtraction, since an unsigned difference would wrap round
  // when ours is the smaller.
  EXPECT_LE(std::abs(static_cast<int>(*count) - static_cast<int>(*peer)), 1);

  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "ocr");
  auto page = ours->render_page(1);
  ASSERT_TRUE(page);
  ASSERT_TRUE(tmp);
  const auto png = tmp->path() / "page.png";
  // The stream is a temporary that closes at the end of this statement, so the picture is complete
  // on disk before tesseract opens it.
  std::ofstream(png, std::ios::binary) << page->png;
  const std::string read = doc::testing::run_ok(std::vector<std::string>{"tesseract", png.string(), "stdout", "-l", "eng"});
  std::string expected;
  // The expected words come from our own layout of the same page, index 1, so this judges the
  // drawing of the text and not where the page breaks fall.
  for (const auto& t : elements_of<TextElement>(lay_out("layout-long.docx").pages[1])) expected += t.text + " ";
  // A tenth of the words may be misread, which allows for slips in the recognition.
  EXPECT_GE(doc::testing::words_in_order(expected, read), 0.9) << read;
}

TEST(Engine, OlvDocLayoutPrintsJson) {
  const std::string doc_tool = OLV_BINARY_DIR "/bin/olv-doc";
  const std::string out = doc::testing::run_ok({doc_tool, "layout", fixture("layout-features.docx").string()});
  // The first element has to be the background rectangle, and lengths are printed with a decimal
  // part even when whole.
  EXPECT_NE(out.find(R"("pages":[{"page_number":1,"width":612.0,"height":792.0,"elements":[{"kind":"Rect")"),
            std::string::npos);
  EXPECT_NE(out.find(R"("metadata":{"title":)"), std::string::npos);
  EXPECT_NE(out.find(R"("producer":"dovrex")"), std::string::npos);
  // run_ok would record a failure for a nonzero exit code, so the failing call is made directly.
  auto failed = olv::test::run_command({{doc_tool, "layout", fixture("bad.docx").string()}, {}, {}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_EQ(doc::testing::run_ok({doc_tool, "pages", fixture("layout-features.docx").string()}), "2\n");
}

TEST(Engine, PagesComeOneByOneWithListNumbersInDocumentOrder) {
  // The body is laid out as pagination goes; list numbers still count body,
  // then header, then the notes under the pages: the note cited by the
  // second item takes 3 when that paragraph is measured, the third item 4,
  // the header 5 after the whole body, the note drawn under page 1 6.
  auto document = Document::open(fixture("layout-lists-everywhere.docx"));
  ASSERT_TRUE(document);
  auto input = document->build_layout_input();
  ASSERT_TRUE(input);
  Engine engine;
  const std::regex marker(R"(\d+\.)");
  std::vector<std::vector<std::string>> markers;
  // Each page is handed over as soon as it is finished and is then the callback's to keep or drop;
  // the summary with the page count comes after the last one.
  auto summary = engine.layout_pages(*input, [&](PageFrame&& page) {
    markers.emplace_back();
    for (const auto& t : elements_of<TextElement>(page)) {
      if (std::regex_match(t.text, marker)) markers.back().push_back(t.text);
    }
  });
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->page_count, 4u);
  // The header is drawn before the body, so its number leads each page though it was counted
  // later. The header is laid out once, so "5." repeats on all four pages. The 3 given to the note
  // while it was measured shows nowhere, as the note is drawn as 6.
  EXPECT_EQ(markers, (std::vector<std::vector<std::string>>{{"5.", "1.", "2.", "6."}, {"5."}, {"5."}, {"5.", "4."}}));

  // Page-count fields show their placeholder until they are given the count.
  Engine counted;
  auto features = Document::open(fixture("layout-features.docx"))->build_layout_input();
  ASSERT_TRUE(features);
  std::vector<PageFrame> frames;
  auto laid = counted.layout_pages(*features, [&](PageFrame&& page) { frames.push_back(std::move(page)); });
  ASSERT_TRUE(laid);
  ASSERT_EQ(frames.size(), 2u);
  auto fields = [](const PageFrame& page) {
    std::vector<std::string> out;
    for (const auto& t : elements_of<TextElement>(page)) {
      if (t.field != field_none) out.push_back(t.text);
    }
    return out;
  };
  // A page knows its own number when it is handed over but not the total, so the second field
  // still has its placeholder.
  EXPECT_EQ(fields(frames[1]), (std::vector<std::string>{"2", "99"}));
  // The count exists only after layout_pages returns, so a caller that needs it has to keep the
  // pages and fill it in afterwards.
  counted.show_page_count(frames[1], laid->page_count);
  EXPECT_EQ(fields(frames[1]), (std::vector<std::string>{"2", "2"}));
}

// olv-doc with the system's font configuration (this program pins its own).
olv::test::CommandResult olv_doc_with_system_fonts(std::vector<std::string> args) {
  args.insert(args.begin(), OLV_BINARY_DIR "/bin/olv-doc");
  // The environment entry replaces, for this child alone, the pinned file it would inherit from
  // the test program.
  auto r = olv::test::run_command({args, {{"FONTCONFIG_FILE", "/etc/fonts/fonts.conf"}}, {}});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : olv::test::CommandResult{};
}

TEST(Engine, OlvDocDrawsWhatTheDocumentsFontsLackFromInstalledFonts) {
  // Japanese, Chinese, Arabic and Persian in the template's Latin fonts:
  // every glyph drawn, none the missing glyph.
  const auto out = olv_doc_with_system_fonts({"layout", fixture("layout-scripts.docx").string()});
  ASSERT_EQ(out.exit_code, 0) << out.output.substr(0, 500);
  auto json = olv::json::parse(out.output);
  ASSERT_TRUE(json);
  std::map<std::uint64_t, std::string> families;
  // Elements carry only a font id, so the names are gathered first to tell which families were
  // used.
  for (const auto& f : (*json)["fonts"]) families[f["id"].get<std::uint64_t>()] = f["family"].get<std::string>();
  std::size_t glyphs = 0, missing = 0;
  std::set<std::string> used;
  for (const auto& page : (*json)["pages"]) {
    for (const auto& e : page["elements"]) {
      if (e["kind"] != "Text") continue;
      used.insert(families[e["font_id"].get<std::uint64_t>()]);
      for (const auto& g : e["glyph_ids"]) {
        ++glyphs;
        // Glyph 0 is the missing glyph, so this counts characters drawn as a blank box or nothing.
        missing += g.get<int>() == 0;
      }
      // A Japanese or Chinese character is measured in the face that draws
      // it: a full em at 11 pt.
      if (e["text"] == "\u65E5" || e["text"] == "\u4E2D") {
        EXPECT_EQ(e["advances"], olv::json::Value::array({11.0})) << e.dump();
      }
    }
  }
  // More than 200 glyphs have to be seen, or the count of missing ones would be zero for want of
  // text.
  EXPECT_GT(glyphs, 200u);
  EXPECT_EQ(missing, 0u);
  EXPECT_TRUE(std::any_of(used.begin(), used.end(), [](const std::string& f) { return f.find("CJK") != std::string::npos; }))
      << ::testing::PrintToString(used);
  // Layout alone does not show that the fallback faces can be drawn, so one page is rendered too;
  // only the exit code counts, and the picture is thrown away.
  const auto png = olv_doc_with_system_fonts({"render", fixture("layout-scripts.docx").string(), "0", "--out", "/dev/null"});
  EXPECT_EQ(png.exit_code, 0) << png.output;
}

TEST(Engine, OlvDocLaysOutLongDocumentsInBoundedMemory) {
  // 575 pages within 512 MiB of address space for olv-doc and its worker:
  // pages and the body's blocks are dropped once drawn.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"pages", "--dpi", "72"},
                                                 std::vector<std::string>{"render", "0", "--out", "/dev/null"},
                                                 std::vector<std::string>{"render", "574", "--out", "/dev/null"}}) {
    std::vector<std::string> argv{OLV_BINARY_DIR "/bin/olv-doc", command[0], fixture("layout-575.docx").string()};
    // The file goes between the command's name and its other arguments, as in "render file 574
    // --out /dev/null".
    argv.insert(argv.end(), command.begin() + 1, command.end());
    auto r = olv::test::run_command({olv::test::under_address_space_limit(std::uint64_t{512} << 20, argv), {}, {}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << command[0] << ": " << r->output;
    // No resolution is given for render, and the size shows 150 dpi: 612 x 150 / 72 = 1275 and 792
    // x 150 / 72 = 1650.
    EXPECT_EQ(r->output, command[0] == "pages" ? "575\n" : "page " + command[1] + " 1275 1650\n");
  }
}

}  // namespace
}  // namespace olv::dovrex::layout

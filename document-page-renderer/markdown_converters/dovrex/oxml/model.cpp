/*
 * Maps attribute strings to enum values and codes, layers property records over one another, and
 * answers lookups in the style, numbering, note and theme records. The layering depends on call
 * order: merge_from lets its argument win, so the more general record must be the target and the
 * more specific one is merged into it. Lookups are linear scans, and where they return a pointer
 * it points into the record's own vector, valid only while that vector is unchanged.
 */
#include "document-page-renderer/markdown_converters/dovrex/oxml/model.h"

#include <algorithm>
#include <array>
#include <utility>

namespace olv::dovrex::oxml {
namespace {

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// Matches exactly, case included, so "Center" is not found. The empty result leaves the fallback
// to each parser: some substitute a default, others hand the absence on.
template <class E, std::size_t N>
std::optional<E> find(const std::array<std::pair<std::string_view, E>, N>& table, std::string_view s) {
  for (const auto& [name, value] : table) {
    if (name == s) return value;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Direction plays no part here: "start" and "end" become left and right even if the paragraph is
// right-to-left.
std::optional<ST_Jc> parse_jc(std::string_view s) {
  using J = ST_Jc;
  // The array size must equal the number of entries. A larger one still compiles, but pads the
  // table with empty names that an empty string would then match.
  static constexpr std::array<std::pair<std::string_view, J>, 11> table{{
      {"center", J::center}, {"both", J::both}, {"justify", J::both}, {"lowKashida", J::both},
      {"mediumKashida", J::both}, {"highKashida", J::both}, {"distribute", J::distribute}, {"left", J::left},
      {"start", J::left}, {"right", J::right}, {"end", J::right}}};
  return find(table, s);
}

ST_TabJc parse_tab_jc(std::string_view s) {
  using T = ST_TabJc;
  static constexpr std::array<std::pair<std::string_view, T>, 9> table{{
      {"left", T::left}, {"start", T::left}, {"center", T::center}, {"right", T::right}, {"end", T::right},
      {"decimal", T::decimal}, {"bar", T::bar}, {"clear", T::clear}, {"num", T::num}}};
  return find(table, s).value_or(T::left);
}

ST_TabLeader parse_tab_leader(std::string_view s) {
  using L = ST_TabLeader;
  static constexpr std::array<std::pair<std::string_view, L>, 6> table{{
      {"none", L::none}, {"dot", L::dot}, {"hyphen", L::hyphen}, {"underscore", L::underscore}, {"heavy", L::heavy},
      {"middleDot", L::middle_dot}}};
  return find(table, s).value_or(L::none);
}

// An unrecognised name still underlines; only "none" turns it off.
ST_Underline parse_underline(std::string_view s) {
  using U = ST_Underline;
  static constexpr std::array<std::pair<std::string_view, U>, 10> table{{
      {"none", U::none}, {"single", U::single}, {"words", U::words}, {"double", U::double_}, {"thick", U::thick},
      {"dotted", U::dotted}, {"dash", U::dash}, {"dotDash", U::dot_dash}, {"dotDotDash", U::dot_dot_dash},
      {"wave", U::wave}}};
  return find(table, s).value_or(U::single);
}

// "none" is a value of its own, distinct from an empty result: once set, it overrides an inherited
// colour in merge_from, which an unset highlight cannot do.
std::optional<ST_HighlightColor> parse_highlight(std::string_view s) {
  using H = ST_HighlightColor;
  static constexpr std::array<std::pair<std::string_view, H>, 17> table{{
      {"black", H::black}, {"blue", H::blue}, {"cyan", H::cyan}, {"darkBlue", H::dark_blue},
      {"darkCyan", H::dark_cyan}, {"darkGray", H::dark_gray}, {"darkGreen", H::dark_green},
      {"darkMagenta", H::dark_magenta}, {"darkRed", H::dark_red}, {"darkYellow", H::dark_yellow},
      {"green", H::green}, {"lightGray", H::light_gray}, {"magenta", H::magenta}, {"none", H::none},
      {"red", H::red}, {"white", H::white}, {"yellow", H::yellow}}};
  return find(table, s);
}

ST_RelativeFromH parse_relative_from_h(std::string_view s) {
  using R = ST_RelativeFromH;
  static constexpr std::array<std::pair<std::string_view, R>, 8> table{{
      {"page", R::page}, {"margin", R::margin}, {"column", R::column}, {"character", R::character},
      {"leftMargin", R::left_margin}, {"rightMargin", R::right_margin}, {"insideMargin", R::inside_margin},
      {"outsideMargin", R::outside_margin}}};
  return find(table, s).value_or(R::page);
}

ST_RelativeFromV parse_relative_from_v(std::string_view s) {
  using R = ST_RelativeFromV;
  static constexpr std::array<std::pair<std::string_view, R>, 8> table{{
      {"page", R::page}, {"margin", R::margin}, {"paragraph", R::paragraph}, {"line", R::line},
      {"topMargin", R::top_margin}, {"bottomMargin", R::bottom_margin}, {"insideMargin", R::inside_margin},
      {"outsideMargin", R::outside_margin}}};
  return find(table, s).value_or(R::page);
}

// An unknown name becomes other rather than none, so an unfamiliar border style is still told
// apart from having no border.
ST_Border parse_border(std::string_view s) {
  using B = ST_Border;
  static constexpr std::array<std::pair<std::string_view, B>, 27> table{{
      {"nil", B::none}, {"none", B::none}, {"single", B::single}, {"thick", B::thick}, {"double", B::double_},
      {"dotted", B::dotted}, {"dashed", B::dashed}, {"dotDash", B::dot_dash}, {"dotDotDash", B::dot_dot_dash},
      {"triple", B::triple}, {"thinThickSmallGap", B::thin_thick_small_gap},
      {"thickThinSmallGap", B::thick_thin_small_gap}, {"thinThickThinSmallGap", B::thin_thick_thin_small_gap},
      {"thinThickMediumGap", B::thin_thick_medium_gap}, {"thickThinMediumGap", B::thick_thin_medium_gap},
      {"thinThickThinMediumGap", B::thin_thick_thin_medium_gap}, {"thinThickLargeGap", B::thin_thick_large_gap},
      {"thickThinLargeGap", B::thick_thin_large_gap}, {"thinThickThinLargeGap", B::thin_thick_thin_large_gap},
      {"wave", B::wave}, {"doubleWave", B::double_wave}, {"dashSmallGap", B::dash_small_gap},
      {"dashDotStroked", B::dash_dot_stroked}, {"threeDEmboss", B::three_d_emboss},
      {"threeDEngrave", B::three_d_engrave}, {"outset", B::outset}, {"inset", B::inset}}};
  return find(table, s).value_or(B::other);
}

std::uint8_t parse_align_h(std::string_view s) {
  s = trim(s);
  if (s == "left") return 0;
  if (s == "center") return 1;
  if (s == "right") return 2;
  if (s == "inside") return 3;
  if (s == "outside") return 4;
  // Also the initial value of PositionH::align and PositionV::align, so unknown text reads the
  // same as no alignment.
  return 5;
}

std::uint8_t parse_align_v(std::string_view s) {
  s = trim(s);
  if (s == "top") return 0;
  if (s == "center") return 1;
  if (s == "bottom") return 2;
  if (s == "inside") return 3;
  if (s == "outside") return 4;
  return 5;
}

// A property set to false counts as set: merging b=false into b=true, sz=24 gives b=false, sz=24.
// A field added to CT_RPr needs a line here, or it is silently not inherited, while the defaulted
// comparison picks it up by itself.
void CT_RPr::merge_from(const CT_RPr& o) {
  take(r_style, o.r_style);
  take(fonts_ascii, o.fonts_ascii);
  take(fonts_ascii_theme, o.fonts_ascii_theme);
  take(color_val, o.color_val);
  take(color_theme, o.color_theme);
  take(sz, o.sz);
  take(position, o.position);
  take(spacing, o.spacing);
  take(vert_align, o.vert_align);
  take(b, o.b);
  take(i, o.i);
  take(strike, o.strike);
  take(dstrike, o.dstrike);
  take(caps, o.caps);
  take(vanish, o.vanish);
  take(u, o.u);
  take(highlight, o.highlight);
}

void CT_PPr::merge_from(const CT_PPr& o) {
  take(p_style, o.p_style);
  take(spacing_before, o.spacing_before);
  take(spacing_after, o.spacing_after);
  take(spacing_line, o.spacing_line);
  take(spacing_line_rule, o.spacing_line_rule);
  take(ind_left, o.ind_left);
  take(ind_right, o.ind_right);
  take(ind_first_line, o.ind_first_line);
  take(ind_hanging, o.ind_hanging);
  take(jc, o.jc);
  take(keep_next, o.keep_next);
  take(keep_lines, o.keep_lines);
  take(page_break_before, o.page_break_before);
  take(widow_control, o.widow_control);
  take(bidi, o.bidi);
  // Lists and nested records taken this way are replaced whole, not joined: a set but empty tab
  // list removes the earlier stops.
  take(tabs, o.tabs);
  take(shd, o.shd);
  take(frame_drop_cap, o.frame_drop_cap);
  take(frame_lines, o.frame_lines);
  take(num_id, o.num_id);
  take(ilvl, o.ilvl);
  take(outline_lvl, o.outline_lvl);
  // A plain take would lose the mark's earlier properties: with sz=28 here and only b=true in o,
  // both must remain.
  if (o.r_pr) {
    if (r_pr) {
      r_pr->merge_from(*o.r_pr);
    } else {
      r_pr = o.r_pr;
    }
  }
  take(p_bdr, o.p_bdr);
  take(sect_pr, o.sect_pr);
}

// Drawings, fields and note references add nothing, and page and column breaks give the same
// newline as a line break. A run of "a", tab, "b", break yields "a\tb\n".
std::string CT_P::text() const {
  std::string out;
  for (const auto& run : runs) {
    for (const auto& item : run.content) {
      if (const auto* t = std::get_if<RunText>(&item)) {
        out += t->text;
      } else if (const auto* m = std::get_if<RunMath>(&item)) {
        out += m->text;
      } else if (std::holds_alternative<RunTab>(item)) {
        out += '\t';
      } else if (std::holds_alternative<RunBreak>(item)) {
        out += '\n';
      }
    }
  }
  return out;
}

// With duplicate ids the first style wins.
const CT_Style* CT_Styles::get_by_id(std::string_view id) const {
  for (const auto& s : styles) {
    if (s.style_id == id) return &s;
  }
  return nullptr;
}

const CT_Style* CT_Styles::default_paragraph_style() const {
  for (const auto& s : styles) {
    if (s.type == "paragraph" && s.is_default) return &s;
  }
  return nullptr;
}

// Goes from the instance to its abstract definition, then applies the overrides. If num 3 refers
// to abstract 7, whose level 0 starts at 1, and overrides that start with 5, level(3, 0) is that
// level with start 5.
std::optional<CT_Lvl> CT_Numbering::level(std::uint32_t num_id, std::uint32_t ilvl) const {
  const CT_Num* num = nullptr;
  for (const auto& n : nums) {
    // No break here, so the last of several instances with the same id is used.
    if (n.num_id == num_id) num = &n;
  }
  if (!num) return std::nullopt;
  // A copy, because several instances may share one abstract definition and an override must not
  // alter it for the others.
  std::optional<CT_Lvl> found;
  for (const auto& a : abstract_nums) {
    if (a.abstract_num_id != num->abstract_num_id) continue;
    for (const auto& l : a.levels) {
      if (l.ilvl == ilvl) found = l;
    }
    // Only the first abstract definition with the id counts, even if it lacks the level.
    break;
  }
  for (const auto& o : num->overrides) {
    if (o.ilvl != ilvl) continue;
    // The replacement level goes in before the start override, so the override's start survives
    // when both are given. It can also supply a level the abstract definition lacks; a start
    // override with no level to act on is ignored.
    if (o.lvl) found = o.lvl;
    if (found && o.start_override) found->start = o.start_override;
  }
  return found;
}

const CT_FtnEdn* CT_Footnotes::get_by_id(std::int32_t id) const {
  for (const auto& n : notes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

// Aliases are resolved first, so "text1" and "tx1" both look up "dk1"; a name that is no alias,
// such as "accent1", is looked up as it is.
std::optional<std::string> ThemeColors::get(std::string_view name) const {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> aliases{{
      {"text1", "dk1"}, {"background1", "lt1"}, {"text2", "dk2"}, {"background2", "lt2"}, {"tx1", "dk1"},
      {"bg1", "lt1"}, {"hyperlink", "hlink"}, {"followedHyperlink", "folHlink"}}};
  std::string_view key = name;
  for (const auto& [alias, scheme] : aliases) {
    if (alias == name) key = scheme;
  }
  // The map compares std::string keys only, hence the temporary.
  auto it = colors.find(std::string(key));
  if (it == colors.end()) return std::nullopt;
  return it->second;
}

}  // namespace olv::dovrex::oxml

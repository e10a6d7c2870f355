#pragma once

// The WordprocessingML records read from a DOCX package: the main document,
// styles, numbering, notes, headers and footers, theme and core properties.
// Lengths keep the file's units (twips, half-points, EMU); readers convert.
// Every record is read only once built.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olv::dovrex::oxml {

// An optional record kept on the heap: the properties that most paragraphs
// and runs lack cost them a pointer rather than the record's size, which
// decides how large a document can be held. Used like std::optional.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(const T& value) : p_(std::make_unique<T>(value)) {}
  Boxed(T&& value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  Boxed& operator=(std::optional<T> value) {
    p_ = value ? std::make_unique<T>(std::move(*value)) : nullptr;
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

// ---- enumerations (values are the fixed indexes the layout reads) ----------

enum class ST_Jc : std::uint8_t { center = 2, both = 3, distribute = 4, left = 5, right = 6 };
enum class ST_TabJc : std::uint8_t { left = 0, center = 1, right = 2, decimal = 3, bar = 4, clear = 5, num = 6 };
enum class ST_TabLeader : std::uint8_t { none = 0, dot = 1, hyphen = 2, underscore = 3, heavy = 4, middle_dot = 5 };
enum class ST_Underline : std::uint8_t {
  none = 0, single = 1, words = 2, double_ = 3, thick = 4, dotted = 5, dash = 6, dot_dash = 7, dot_dot_dash = 8, wave = 9
};
enum class ST_HighlightColor : std::uint8_t {
  black = 0, blue, cyan, dark_blue, dark_cyan, dark_gray, dark_green, dark_magenta, dark_red, dark_yellow, green,
  light_gray, magenta, none, red, white, yellow
};
enum class ST_RelativeFromH : std::uint8_t {
  page = 0, margin, column, character, left_margin, right_margin, inside_margin, outside_margin
};
enum class ST_RelativeFromV : std::uint8_t {
  page = 0, margin, paragraph, line, top_margin, bottom_margin, inside_margin, outside_margin
};
// 0 nil/none, 1 single, 2 thick, 3 double, 4 dotted, 5 dashed, 6 dotDash,
// 7 dotDotDash, then the other named styles in their schema order; names not
// in the schema's list read as `other`.
enum class ST_Border : std::uint8_t {
  none = 0, single, thick, double_, dotted, dashed, dot_dash, dot_dot_dash, triple, thin_thick_small_gap,
  thick_thin_small_gap, thin_thick_thin_small_gap, thin_thick_medium_gap, thick_thin_medium_gap,
  thin_thick_thin_medium_gap, thin_thick_large_gap, thick_thin_large_gap, thin_thick_thin_large_gap, wave,
  double_wave, dash_small_gap, dash_dot_stroked, three_d_emboss, three_d_engrave, outset, inset, other
};

std::optional<ST_Jc> parse_jc(std::string_view);
ST_TabJc parse_tab_jc(std::string_view);          // unknown: left
ST_TabLeader parse_tab_leader(std::string_view);  // unknown: none
ST_Underline parse_underline(std::string_view);   // unknown: single
std::optional<ST_HighlightColor> parse_highlight(std::string_view);
ST_RelativeFromH parse_relative_from_h(std::string_view);  // unknown: page
ST_RelativeFromV parse_relative_from_v(std::string_view);  // unknown: page
ST_Border parse_border(std::string_view);
// Anchor alignment codes: left/top 0, center 1, right/bottom 2, inside 3,
// outside 4, anything else 5; the text is trimmed of white space first.
std::uint8_t parse_align_h(std::string_view);
std::uint8_t parse_align_v(std::string_view);

// ---- properties ---------------------------------------------------------------

struct CT_RPr {
  std::optional<std::string> r_style;
  std::optional<std::string> fonts_ascii;
  std::optional<std::string> fonts_ascii_theme;
  std::optional<std::string> color_val;
  std::optional<std::string> color_theme;
  std::optional<std::uint32_t> sz;        // half-points
  std::optional<std::int32_t> position;   // half-points
  std::optional<std::int32_t> spacing;    // twips
  std::optional<std::string> vert_align;
  std::optional<bool> b, i, strike, dstrike, caps, vanish;
  std::optional<ST_Underline> u;
  std::optional<ST_HighlightColor> highlight;

  // Every property set in `other` replaces this one's; unset ones are kept.
  void merge_from(const CT_RPr& other);
  bool operator==(const CT_RPr&) const = default;
};

struct CT_BorderEdge {
  ST_Border style = ST_Border::none;
  std::optional<std::uint32_t> size;   // eighths of a point
  std::optional<std::uint32_t> space;  // points
  std::optional<std::string> color;    // six hexadecimal digits or "auto"
  bool operator==(const CT_BorderEdge&) const = default;
};

struct CT_PBdr {
  std::optional<CT_BorderEdge> top, bottom, left, right;
  bool operator==(const CT_PBdr&) const = default;
};

struct CT_TabStop {
  std::int32_t pos = 0;  // twips
  ST_TabJc val = ST_TabJc::left;
  ST_TabLeader leader = ST_TabLeader::none;
  bool operator==(const CT_TabStop&) const = default;
};

struct CT_Shd {
  std::optional<std::string> val, color, fill;
  bool operator==(const CT_Shd&) const = default;
};

enum class HdrFtrType : std::uint8_t { default_, first, even };

struct CT_HdrFtrRef {
  std::string id;
  HdrFtrType type = HdrFtrType::default_;
  bool operator==(const CT_HdrFtrRef&) const = default;
};

struct CT_SectPr {
  std::vector<CT_HdrFtrRef> header_refs, footer_refs;
  std::optional<std::int32_t> pg_w, pg_h;  // twips
  std::optional<std::int32_t> mar_top, mar_right, mar_bottom, mar_left, mar_header, mar_footer;
  std::optional<bool> title_pg;
  bool operator==(const CT_SectPr&) const = default;
};

struct CT_PPr {
  std::optional<std::string> p_style;
  std::optional<std::int32_t> spacing_before, spacing_after, spacing_line;
  std::optional<std::string> spacing_line_rule;
  std::optional<std::int32_t> ind_left, ind_right, ind_first_line, ind_hanging;  // twips
  std::optional<ST_Jc> jc;
  std::optional<bool> keep_next, keep_lines, page_break_before, widow_control;
  std::optional<bool> bidi;  // a right-to-left paragraph
  std::optional<std::vector<CT_TabStop>> tabs;
  std::optional<CT_Shd> shd;
  std::optional<std::string> frame_drop_cap;
  std::optional<std::int32_t> frame_lines;
  std::optional<std::uint32_t> num_id, ilvl;
  std::optional<std::int32_t> outline_lvl;
  std::optional<CT_RPr> r_pr;  // the paragraph mark's run properties
  std::optional<CT_PBdr> p_bdr;
  std::optional<CT_SectPr> sect_pr;

  // Every property set in `other` replaces this one's (the paragraph mark's
  // run properties merge property by property); unset ones are kept.
  void merge_from(const CT_PPr& other);
  bool operator==(const CT_PPr&) const = default;
};

// ---- drawings -------------------------------------------------------------------

enum class WrapType : std::uint8_t { none, square, top_and_bottom };

struct PositionH {
  std::optional<std::int64_t> pos_offset;  // EMU
  std::uint8_t align = 5;
  ST_RelativeFromH relative_from = ST_RelativeFromH::page;
};

struct PositionV {
  std::optional<std::int64_t> pos_offset;
  std::uint8_t align = 5;
  ST_RelativeFromV relative_from = ST_RelativeFromV::page;
};

struct CT_Anchor {
  std::optional<std::string> embed;  // the picture's relationship id
  std::int64_t cx = 0, cy = 0;       // EMU
  std::int64_t dist_t = 0, dist_b = 0, dist_l = 0, dist_r = 0;
  PositionH position_h;
  PositionV position_v;
  bool behind_doc = false;
  WrapType wrap = WrapType::none;
  std::optional<std::string> descr;  // the picture's description, when given
};

struct CT_Inline {
  std::optional<std::string> embed;
  std::int64_t cx = 0, cy = 0;
  std::optional<std::string> descr;
};

// ---- runs and paragraphs ---------------------------------------------------------

enum class BreakType : std::uint8_t { text_wrapping, page, column };
enum class FieldKind : std::uint8_t { page_number, page_count, other };

struct RunText { std::string text; };
// An equation (m:oMath) as one line of text in the linear form that writes
// structures with operators: "(a+b)/2", "x_i^2", "√(a^2+b^2)", "∑_(i=1)^n▒x_i".
struct RunMath { std::string text; };
struct RunTab {};
struct RunBreak { BreakType type = BreakType::text_wrapping; };
using Drawing = std::variant<CT_Anchor, CT_Inline>;
struct RunDrawing { Boxed<Drawing> drawing; };  // never empty once read
struct RunField {
  FieldKind kind = FieldKind::other;
  std::string instruction;  // trimmed
};
struct RunFootnoteRef { std::int32_t id = 0; };
struct RunEndnoteRef { std::int32_t id = 0; };

using RunItem =
    std::variant<RunText, RunTab, RunBreak, RunDrawing, RunField, RunFootnoteRef, RunEndnoteRef, RunMath>;

struct CT_R {
  Boxed<CT_RPr> r_pr;
  std::vector<RunItem> content;
};

struct HyperlinkSpan {
  std::optional<std::string> r_id;
  std::optional<std::string> anchor;
  std::size_t first_run = 0;
  std::size_t end_run = 0;  // exclusive
};

struct CT_P {
  Boxed<CT_PPr> p_pr;
  std::vector<CT_R> runs;
  std::vector<HyperlinkSpan> hyperlinks;

  // The runs' text in order (equations in their linear form): a tab as
  // "\t", a break as "\n".
  std::string text() const;
};

// ---- tables -----------------------------------------------------------------------

struct CT_TblWidth {
  std::optional<std::int32_t> w;
  std::string type;
};

struct CT_TblBorders {
  std::optional<CT_BorderEdge> top, bottom, left, right, inside_h, inside_v;
};

struct CT_TblCellMar {
  std::optional<std::int32_t> top, left, bottom, right;
};

struct CT_TblPr {
  std::optional<CT_TblWidth> ind;
  std::optional<CT_TblBorders> borders;
  std::optional<CT_TblCellMar> cell_mar;
};

struct CT_TblGridCol { std::int32_t w = 0; };
struct CT_TblGrid { std::vector<CT_TblGridCol> cols; };

struct CT_TrPr {
  bool tbl_header = false;
  std::optional<std::int32_t> height;
};

struct CT_TcPr {
  std::optional<std::uint32_t> grid_span;
  bool v_merge_continue = false;
  std::optional<CT_TblBorders> borders;
  std::optional<CT_Shd> shd;
  std::uint8_t v_align = 0;  // 1 center, 2 bottom, 0 otherwise
};

struct CellBlock;  // a paragraph or a nested table

struct CT_Tc {
  std::optional<CT_TcPr> tc_pr;
  std::vector<CellBlock> content;
};

struct CT_Row {
  std::optional<CT_TrPr> tr_pr;
  std::vector<CT_Tc> cells;
};

struct CT_Tbl {
  std::optional<CT_TblGrid> grid;
  Boxed<CT_TblPr> tbl_pr;
  std::vector<CT_Row> rows;
};

struct CellBlock {
  std::variant<CT_P, CT_Tbl> value;
};

// ---- parts --------------------------------------------------------------------------

// A body element that is neither a paragraph nor a table; kept by name.
struct CT_OtherBlock { std::string name; };

using Block = std::variant<CT_P, CT_Tbl, CT_OtherBlock>;

struct CT_Document {
  std::vector<Block> body;
  std::optional<CT_SectPr> sect_pr;
  std::optional<std::string> background;  // the w:background element as XML text
};

struct CT_Style {
  std::string style_id;
  std::string type;  // paragraph, character, table, numbering
  bool is_default = false;
  std::optional<std::string> name;
  std::optional<std::string> based_on;
  std::optional<CT_PPr> p_pr;
  std::optional<CT_RPr> r_pr;
};

struct CT_Styles {
  std::optional<CT_PPr> default_p_pr;  // docDefaults
  std::optional<CT_RPr> default_r_pr;
  std::vector<CT_Style> styles;

  const CT_Style* get_by_id(std::string_view id) const;
  // The paragraph style marked default, if any.
  const CT_Style* default_paragraph_style() const;
};

struct CT_Lvl {
  std::uint32_t ilvl = 0;
  std::optional<std::int32_t> start;
  std::optional<std::string> num_fmt;
  std::optional<std::string> lvl_text;
  std::optional<CT_PPr> p_pr;
  std::optional<CT_RPr> r_pr;
};

struct CT_AbstractNum {
  std::int32_t abstract_num_id = 0;
  std::vector<CT_Lvl> levels;
};

struct CT_LvlOverride {
  std::uint32_t ilvl = 0;
  std::optional<std::int32_t> start_override;
  std::optional<CT_Lvl> lvl;
};

struct CT_Num {
  std::uint32_t num_id = 0;
  std::int32_t abstract_num_id = 0;
  std::vector<CT_LvlOverride> overrides;
};

struct CT_Numbering {
  std::vector<CT_AbstractNum> abstract_nums;
  std::vector<CT_Num> nums;

  // The level definition for (numId, ilvl) with the instance's overrides
  // applied (a start override replaces the level's start); nothing when the
  // numbering has no such level.
  std::optional<CT_Lvl> level(std::uint32_t num_id, std::uint32_t ilvl) const;
};

struct CT_FtnEdn {
  std::int32_t id = 0;
  std::optional<std::string> type;  // separator, continuationSeparator, ...
  std::vector<CT_P> paragraphs;     // paragraphs of nested tables included, in order
};

struct CT_Footnotes {
  std::vector<CT_FtnEdn> notes;
  const CT_FtnEdn* get_by_id(std::int32_t id) const;
};

struct CT_HdrFtr {
  std::vector<CT_P> paragraphs;
};

struct ThemeColors {
  std::map<std::string, std::string> colors;  // scheme name (dk1, accent1, ...) -> hex
  // A scheme colour by its scheme name or by the name a run's themeColor uses
  // (text1, background1, hyperlink, ...).
  std::optional<std::string> get(std::string_view name) const;
};

struct Theme {
  std::optional<std::string> major_latin;
  std::optional<std::string> minor_latin;
  ThemeColors colors;
};

struct CoreProperties {
  std::optional<std::string> title, creator, subject, keywords;
};

}  // namespace olv::dovrex::oxml

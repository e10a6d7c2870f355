#include "document-page-renderer/markdown_converters/dovrex/oxml/parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <fmt/format.h>
#include <functional>
#include <sstream>

#include "document-page-renderer/markdown_converters/dovrex/oxml/math.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/memory_budget.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/xml.h"

namespace olv::dovrex::oxml {
namespace {

using pugi::xml_node;

bool is(xml_node n, std::string_view name) { return name == n.name(); }

std::optional<std::string> attr(xml_node n, const char* name) {
  auto a = n.attribute(name);
  if (!a) return std::nullopt;
  return std::string(a.value());
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Integers as written; a fractional value (some writers emit "240.0") is
// rounded; anything else reads as absent.
template <class T>
std::optional<T> number(std::string_view s) {
  s = trim_space(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc() && end == s.data() + s.size()) return value;
  double d = 0;
  auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (dec == std::errc() && dend == s.data() + s.size() && std::isfinite(d)) {
    const double r = std::round(d);
    if (r >= static_cast<double>(std::numeric_limits<T>::min()) && r <= static_cast<double>(std::numeric_limits<T>::max())) {
      return static_cast<T>(r);
    }
  }
  return std::nullopt;
}

template <class T>
std::optional<T> num_attr(xml_node n, const char* name) {
  auto a = n.attribute(name);
  if (!a) return std::nullopt;
  return number<T>(a.value());
}

// An on/off property: present without a value means on.
std::optional<bool> on_off(xml_node n) {
  if (!n) return std::nullopt;
  auto a = n.attribute("w:val");
  if (!a) return true;
  const std::string_view v = a.value();
  return !(v == "0" || v == "false" || v == "off");
}

std::optional<std::string> val(xml_node n) { return n ? attr(n, "w:val") : std::nullopt; }

CT_BorderEdge border_edge(xml_node n) {
  CT_BorderEdge e;
  e.style = parse_border(n.attribute("w:val").value());
  e.size = num_attr<std::uint32_t>(n, "w:sz");
  e.space = num_attr<std::uint32_t>(n, "w:space");
  e.color = attr(n, "w:color");
  return e;
}

std::optional<CT_BorderEdge> edge(xml_node parent, const char* a, const char* b = nullptr) {
  xml_node n = parent.child(a);
  if (!n && b) n = parent.child(b);
  if (!n) return std::nullopt;
  return border_edge(n);
}

CT_Shd shading(xml_node n) { return CT_Shd{attr(n, "w:val"), attr(n, "w:color"), attr(n, "w:fill")}; }

CT_RPr run_properties(xml_node n) {
  CT_RPr r;
  r.r_style = val(n.child("w:rStyle"));
  if (auto f = n.child("w:rFonts")) {
    r.fonts_ascii = attr(f, "w:ascii");
    r.fonts_ascii_theme = attr(f, "w:asciiTheme");
  }
  if (auto c = n.child("w:color")) {
    r.color_val = attr(c, "w:val");
    r.color_theme = attr(c, "w:themeColor");
  }
  r.sz = num_attr<std::uint32_t>(n.child("w:sz"), "w:val");
  r.position = num_attr<std::int32_t>(n.child("w:position"), "w:val");
  r.spacing = num_attr<std::int32_t>(n.child("w:spacing"), "w:val");
  r.vert_align = val(n.child("w:vertAlign"));
  r.b = on_off(n.child("w:b"));
  r.i = on_off(n.child("w:i"));
  r.strike = on_off(n.child("w:strike"));
  r.dstrike = on_off(n.child("w:dstrike"));
  r.caps = on_off(n.child("w:caps"));
  r.vanish = on_off(n.child("w:vanish"));
  if (auto web = on_off(n.child("w:webHidden"))) r.vanish = web;
  if (auto u = n.child("w:u")) {
    auto v = u.attribute("w:val");
    r.u = v ? parse_underline(v.value()) : ST_Underline::single;
  }
  if (auto h = n.child("w:highlight")) r.highlight = parse_highlight(h.attribute("w:val").value());
  return r;
}

CT_SectPr section_properties(xml_node n) {
  CT_SectPr s;
  for (xml_node c : n.children()) {
    const bool header = is(c, "w:headerReference");
    if (!header && !is(c, "w:footerReference")) continue;
    CT_HdrFtrRef ref;
    ref.id = c.attribute("r:id").value();
    const std::string_view type = c.attribute("w:type").value();
    ref.type = type == "first" ? HdrFtrType::first : type == "even" ? HdrFtrType::even : HdrFtrType::default_;
    (header ? s.header_refs : s.footer_refs).push_back(std::move(ref));
  }
  if (auto sz = n.child("w:pgSz")) {
    s.pg_w = num_attr<std::int32_t>(sz, "w:w");
    s.pg_h = num_attr<std::int32_t>(sz, "w:h");
  }
  if (auto m = n.child("w:pgMar")) {
    s.mar_top = num_attr<std::int32_t>(m, "w:top");
    s.mar_right = num_attr<std::int32_t>(m, "w:right");
    s.mar_bottom = num_attr<std::int32_t>(m, "w:bottom");
    s.mar_left = num_attr<std::int32_t>(m, "w:left");
    s.mar_header = num_attr<std::int32_t>(m, "w:header");
    s.mar_footer = num_attr<std::int32_t>(m, "w:footer");
  }
  s.title_pg = on_off(n.child("w:titlePg"));
  return s;
}

CT_PPr paragraph_properties(xml_node n) {
  CT_PPr p;
  p.p_style = val(n.child("w:pStyle"));
  if (auto s = n.child("w:spacing")) {
    p.spacing_before = num_attr<std::int32_t>(s, "w:before");
    p.spacing_after = num_attr<std::int32_t>(s, "w:after");
    p.spacing_line = num_attr<std::int32_t>(s, "w:line");
    p.spacing_line_rule = attr(s, "w:lineRule");
  }
  if (auto ind = n.child("w:ind")) {
    p.ind_left = num_attr<std::int32_t>(ind, "w:left");
    if (!p.ind_left) p.ind_left = num_attr<std::int32_t>(ind, "w:start");
    p.ind_right = num_attr<std::int32_t>(ind, "w:right");
    if (!p.ind_right) p.ind_right = num_attr<std::int32_t>(ind, "w:end");
    p.ind_first_line = num_attr<std::int32_t>(ind, "w:firstLine");
    p.ind_hanging = num_attr<std::int32_t>(ind, "w:hanging");
  }
  if (auto jc = n.child("w:jc")) p.jc = parse_jc(jc.attribute("w:val").value());
  p.keep_next = on_off(n.child("w:keepNext"));
  p.keep_lines = on_off(n.child("w:keepLines"));
  p.page_break_before = on_off(n.child("w:pageBreakBefore"));
  p.widow_control = on_off(n.child("w:widowControl"));
  p.bidi = on_off(n.child("w:bidi"));
  if (auto tabs = n.child("w:tabs")) {
    std::vector<CT_TabStop> list;
    for (xml_node t : tabs.children("w:tab")) {
      list.push_back({num_attr<std::int32_t>(t, "w:pos").value_or(0), parse_tab_jc(t.attribute("w:val").value()),
                      parse_tab_leader(t.attribute("w:leader").value())});
    }
    p.tabs = std::move(list);
  }
  if (auto shd = n.child("w:shd")) p.shd = shading(shd);
  if (auto f = n.child("w:framePr")) {
    p.frame_drop_cap = attr(f, "w:dropCap");
    p.frame_lines = num_attr<std::int32_t>(f, "w:lines");
  }
  if (auto num = n.child("w:numPr")) {
    p.num_id = num_attr<std::uint32_t>(num.child("w:numId"), "w:val");
    p.ilvl = num_attr<std::uint32_t>(num.child("w:ilvl"), "w:val");
  }
  p.outline_lvl = num_attr<std::int32_t>(n.child("w:outlineLvl"), "w:val");
  if (auto r = n.child("w:rPr")) p.r_pr = run_properties(r);
  if (auto b = n.child("w:pBdr")) {
    p.p_bdr = CT_PBdr{edge(b, "w:top"), edge(b, "w:bottom"), edge(b, "w:left", "w:start"), edge(b, "w:right", "w:end")};
  }
  if (auto s = n.child("w:sectPr")) p.sect_pr = section_properties(s);
  return p;
}

CT_TblBorders table_borders(xml_node b) {
  return CT_TblBorders{edge(b, "w:top"), edge(b, "w:bottom"), edge(b, "w:left", "w:start"),
                       edge(b, "w:right", "w:end"), edge(b, "w:insideH"), edge(b, "w:insideV")};
}

std::optional<std::int64_t> emu(xml_node n) {
  if (!n) return std::nullopt;
  return number<std::int64_t>(n.child_value());
}

CT_Inline inline_drawing(xml_node n);

std::optional<std::string> blip_embed(xml_node drawing) {
  xml_node blip = drawing.child("a:graphic").child("a:graphicData").child("pic:pic").child("pic:blipFill").child("a:blip");
  if (!blip) return std::nullopt;
  return attr(blip, "r:embed");
}

CT_Anchor anchor_drawing(xml_node n) {
  CT_Anchor a;
  a.embed = blip_embed(n);
  a.cx = num_attr<std::int64_t>(n.child("wp:extent"), "cx").value_or(0);
  a.cy = num_attr<std::int64_t>(n.child("wp:extent"), "cy").value_or(0);
  a.dist_t = num_attr<std::int64_t>(n, "distT").value_or(0);
  a.dist_b = num_attr<std::int64_t>(n, "distB").value_or(0);
  a.dist_l = num_attr<std::int64_t>(n, "distL").value_or(0);
  a.dist_r = num_attr<std::int64_t>(n, "distR").value_or(0);
  if (auto h = n.child("wp:positionH")) {
    a.position_h.pos_offset = emu(h.child("wp:posOffset"));
    a.position_h.align = h.child("wp:align") ? parse_align_h(h.child("wp:align").child_value()) : 5;
    a.position_h.relative_from = parse_relative_from_h(h.attribute("relativeFrom").value());
  }
  if (auto v = n.child("wp:positionV")) {
    a.position_v.pos_offset = emu(v.child("wp:posOffset"));
    a.position_v.align = v.child("wp:align") ? parse_align_v(v.child("wp:align").child_value()) : 5;
    a.position_v.relative_from = parse_relative_from_v(v.attribute("relativeFrom").value());
  }
  const std::string_view behind = n.attribute("behindDoc").value();
  a.behind_doc = behind == "1" || behind == "true" || behind == "on";
  if (n.child("wp:wrapTopAndBottom")) {
    a.wrap = WrapType::top_and_bottom;
  } else if (n.child("wp:wrapSquare") || n.child("wp:wrapTight") || n.child("wp:wrapThrough")) {
    a.wrap = WrapType::square;
  }
  a.descr = attr(n.child("wp:docPr"), "descr");
  return a;
}

CT_Inline inline_drawing(xml_node n) {
  CT_Inline i;
  i.embed = blip_embed(n);
  i.cx = num_attr<std::int64_t>(n.child("wp:extent"), "cx").value_or(0);
  i.cy = num_attr<std::int64_t>(n.child("wp:extent"), "cy").value_or(0);
  i.descr = attr(n.child("wp:docPr"), "descr");
  return i;
}

FieldKind field_kind(std::string_view instruction) {
  instruction = trim_space(instruction);
  std::string word;
  for (char c : instruction) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '\\') break;
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (word == "PAGE") return FieldKind::page_number;
  if (word == "NUMPAGES") return FieldKind::page_count;
  return FieldKind::other;
}

// Reads block and run content. Carries the state of complex fields, which
// may span runs and paragraphs, and the first error met.
class Reader {
 public:
  explicit Reader(std::string_view part) : part_(part) {}

  const std::optional<doc::Error>& error() const { return error_; }

  // Calls `fn` for each child of `n`, reading through content wrappers
  // (content controls, custom XML, smart tags, insertions) and skipping
  // deleted and moved-away content.
  template <class Fn>
  void for_each_content(xml_node n, Fn&& fn, int depth = 0) {
    if (depth > kMaxWrapperDepth) {
      fail(fmt::format("content wrappers nest deeper than {} levels", kMaxWrapperDepth));
      return;
    }
    for (xml_node c : n.children()) {
      if (error_) return;
      if (c.type() != pugi::node_element) continue;
      const std::string_view name = c.name();
      if (name == "w:sdt") {
        for_each_content(c.child("w:sdtContent"), fn, depth + 1);
      } else if (name == "w:customXml" || name == "w:smartTag" || name == "w:ins" || name == "w:moveTo" ||
                 name == "w:dir" || name == "w:bdo") {
        for_each_content(c, fn, depth + 1);
      } else if (name == "w:del" || name == "w:moveFrom" || name == "w:sdtPr" || name == "w:sdtEndPr" ||
                 name == "w:customXmlPr" || name == "w:smartTagPr") {
        continue;
      } else {
        fn(c);
      }
    }
  }

  CT_P paragraph(xml_node n) {
    CT_P p;
    // The record and the slack of the list it joins.
    charge(2 * sizeof(Block));
    if (auto ppr = n.child("w:pPr")) p.p_pr = paragraph_properties(ppr);
    paragraph_content(n, p, 0);
    line_break_pending_ = false;
    return p;
  }

  // An equation standing in block content: a paragraph of its own.
  CT_P math_paragraph(xml_node n) {
    CT_P p;
    charge(2 * sizeof(Block));
    inline_content(n, p, 0);
    line_break_pending_ = false;
    return p;
  }

  std::optional<CT_Tbl> table(xml_node n, int depth) {
    if (depth > kMaxTableDepth) {
      fail(fmt::format("tables nest deeper than {} levels", kMaxTableDepth));
      return std::nullopt;
    }
    CT_Tbl t;
    if (auto grid = n.child("w:tblGrid")) {
      CT_TblGrid g;
      for (xml_node col : grid.children("w:gridCol")) g.cols.push_back({num_attr<std::int32_t>(col, "w:w").value_or(0)});
      t.grid = std::move(g);
    }
    if (auto pr = n.child("w:tblPr")) {
      CT_TblPr tp;
      if (auto ind = pr.child("w:tblInd")) tp.ind = CT_TblWidth{num_attr<std::int32_t>(ind, "w:w"), ind.attribute("w:type").value()};
      if (auto b = pr.child("w:tblBorders")) tp.borders = table_borders(b);
      if (auto m = pr.child("w:tblCellMar")) {
        auto width = [&](const char* a, const char* b) {
          xml_node e = m.child(a);
          if (!e && b) e = m.child(b);
          return e ? num_attr<std::int32_t>(e, "w:w") : std::nullopt;
        };
        tp.cell_mar = CT_TblCellMar{width("w:top", nullptr), width("w:left", "w:start"), width("w:bottom", nullptr),
                                    width("w:right", "w:end")};
      }
      t.tbl_pr = std::move(tp);
    }
    for_each_content(n, [&](xml_node row) {
      if (!is(row, "w:tr")) return;
      CT_Row r;
      if (auto pr = row.child("w:trPr")) {
        CT_TrPr trp;
        trp.tbl_header = on_off(pr.child("w:tblHeader")).value_or(false);
        trp.height = num_attr<std::int32_t>(pr.child("w:trHeight"), "w:val");
        r.tr_pr = trp;
      }
      for_each_content(row, [&](xml_node cell) {
        if (!is(cell, "w:tc")) return;
        CT_Tc tc;
        if (auto pr = cell.child("w:tcPr")) {
          CT_TcPr tcp;
          tcp.grid_span = num_attr<std::uint32_t>(pr.child("w:gridSpan"), "w:val");
          if (auto vm = pr.child("w:vMerge")) tcp.v_merge_continue = std::string_view(vm.attribute("w:val").value()) != "restart";
          if (auto b = pr.child("w:tcBorders")) tcp.borders = table_borders(b);
          if (auto shd = pr.child("w:shd")) tcp.shd = shading(shd);
          const std::string_view va = pr.child("w:vAlign").attribute("w:val").value();
          tcp.v_align = va == "center" ? 1 : va == "bottom" ? 2 : 0;
          tc.tc_pr = std::move(tcp);
        }
        for_each_content(cell, [&](xml_node block) {
          if (is(block, "w:p")) {
            tc.content.push_back(CellBlock{paragraph(block)});
          } else if (is(block, "w:tbl")) {
            if (auto nested = table(block, depth + 1)) tc.content.push_back(CellBlock{std::move(*nested)});
          }
        });
        r.cells.push_back(std::move(tc));
      });
      t.rows.push_back(std::move(r));
    });
    if (error_) return std::nullopt;
    return t;
  }

  // Block content of a body, cell, note or header: paragraphs and tables.
  template <class OnParagraph, class OnTable, class OnOther>
  void blocks(xml_node n, OnParagraph&& on_p, OnTable&& on_tbl, OnOther&& on_other) {
    for_each_content(n, [&](xml_node c) {
      if (is(c, "w:p")) {
        on_p(paragraph(c));
      } else if (is(c, "m:oMathPara") || is(c, "m:oMath")) {
        on_p(math_paragraph(c));
      } else if (is(c, "w:tbl")) {
        if (auto t = table(c, 1)) on_tbl(std::move(*t));
      } else {
        on_other(c);
      }
    });
  }

  void fail(std::string message) {
    if (!error_) error_ = doc::Error(fmt::format("{} in {}", message, part_));
  }

 private:
  struct FieldFrame {
    std::string instruction;
    bool in_result = false;
    bool emitted = false;
    bool hide_result = false;
  };

  bool hiding() const {
    for (const auto& f : fields_) {
      if (!f.in_result || f.hide_result) return true;
    }
    return false;
  }

  void paragraph_content(xml_node n, CT_P& p, int depth) {
    for_each_content(n, [&](xml_node c) { inline_content(c, p, depth); }, depth);
  }

  void inline_content(xml_node c, CT_P& p, int depth) {
    const std::string_view name = c.name();
    if (name == "w:r") {
      run(c, p);
    } else if (name == "w:hyperlink") {
      HyperlinkSpan span;
      span.r_id = attr(c, "r:id");
      span.anchor = attr(c, "w:anchor");
      span.first_run = p.runs.size();
      paragraph_content(c, p, depth + 1);
      span.end_run = p.runs.size();
      p.hyperlinks.push_back(std::move(span));
    } else if (name == "w:fldSimple") {
      const std::string instruction(trim_space(c.attribute("w:instr").value()));
      const FieldKind kind = field_kind(instruction);
      CT_R r;
      if (auto first = c.child("w:r")) {
        if (auto rpr = first.child("w:rPr")) r.r_pr = run_properties(rpr);
      }
      r.content.push_back(RunField{kind, instruction});
      add_run(p, std::move(r));
      // A page number or count is drawn by the layout; other fields keep
      // the result their writer stored.
      if (kind == FieldKind::other) paragraph_content(c, p, depth + 1);
    } else if (name == "m:oMath") {
      math(c, p);
    } else if (name == "m:oMathPara") {
      // A display equation stands on lines of its own, one per equation.
      for_each_content(c, [&](xml_node e) {
        if (!is(e, "m:oMath")) return;
        if (has_content(p)) line_break_pending_ = true;
        math(e, p);
        line_break_pending_ = true;
      }, depth + 1);
    }
  }

  static bool has_content(const CT_P& p) {
    for (const auto& r : p.runs) {
      if (!r.content.empty()) return true;
    }
    return false;
  }

  // Adds a run to the paragraph, after the line break a display equation
  // before it asks for when the run has content.
  void add_run(CT_P& p, CT_R r) {
    if (line_break_pending_ && !r.content.empty()) {
      line_break_pending_ = false;
      CT_R line_break;
      line_break.content.push_back(RunBreak{});
      p.runs.push_back(std::move(line_break));
    }
    p.runs.push_back(std::move(r));
  }

  void math(xml_node n, CT_P& p) {
    if (hiding()) return;
    MathText text = math_text(n);
    CT_R r;
    if (text.run_properties) r.r_pr = run_properties(text.run_properties);
    if (!text.text.empty()) r.content.push_back(RunMath{std::move(text.text)});
    charge_run(r);
    add_run(p, std::move(r));
  }

  void emit_field(FieldFrame& f, CT_R& r) {
    if (f.emitted) return;
    f.emitted = true;
    const std::string instruction(trim_space(f.instruction));
    const FieldKind kind = field_kind(instruction);
    f.hide_result = kind != FieldKind::other;
    r.content.push_back(RunField{kind, instruction});
  }

  void run(xml_node n, CT_P& p) {
    CT_R r;
    if (auto rpr = n.child("w:rPr")) r.r_pr = run_properties(rpr);
    auto add_text = [&](std::string_view text) {
      if (text.empty()) return;
      if (!r.content.empty()) {
        if (auto* last = std::get_if<RunText>(&r.content.back())) {
          last->text += text;
          return;
        }
      }
      r.content.push_back(RunText{std::string(text)});
    };
    for (xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      const std::string_view name = c.name();
      if (name == "w:fldChar") {
        const std::string_view type = c.attribute("w:fldCharType").value();
        if (type == "begin") {
          fields_.push_back({});
        } else if (type == "separate" && !fields_.empty()) {
          emit_field(fields_.back(), r);
          fields_.back().in_result = true;
        } else if (type == "end" && !fields_.empty()) {
          emit_field(fields_.back(), r);
          fields_.pop_back();
        }
        continue;
      }
      if (name == "w:instrText") {
        if (!fields_.empty() && !fields_.back().in_result) fields_.back().instruction += c.child_value();
        continue;
      }
      if (hiding()) continue;
      if (name == "w:t") {
        add_text(c.child_value());
      } else if (name == "w:tab" || name == "w:ptab") {
        r.content.push_back(RunTab{});
      } else if (name == "w:br") {
        const std::string_view type = c.attribute("w:type").value();
        r.content.push_back(RunBreak{type == "page" ? BreakType::page : type == "column" ? BreakType::column
                                                                                         : BreakType::text_wrapping});
      } else if (name == "w:cr") {
        r.content.push_back(RunBreak{});
      } else if (name == "w:noBreakHyphen") {
        add_text("\u2011");
      } else if (name == "w:drawing") {
        for (xml_node d : c.children()) {
          if (is(d, "wp:anchor")) r.content.push_back(RunDrawing{Drawing(anchor_drawing(d))});
          if (is(d, "wp:inline")) r.content.push_back(RunDrawing{Drawing(inline_drawing(d))});
        }
      } else if (name == "w:footnoteReference") {
        if (auto id = num_attr<std::int32_t>(c, "w:id")) r.content.push_back(RunFootnoteRef{*id});
      } else if (name == "w:endnoteReference") {
        if (auto id = num_attr<std::int32_t>(c, "w:id")) r.content.push_back(RunEndnoteRef{*id});
      }
    }
    charge_run(r);
    add_run(p, std::move(r));
  }

  void charge_run(const CT_R& r) {
    std::uint64_t bytes = 2 * sizeof(CT_R) + r.content.capacity() * sizeof(RunItem);
    for (const auto& item : r.content) {
      if (const auto* t = std::get_if<RunText>(&item)) bytes += t->text.capacity();
      if (const auto* m = std::get_if<RunMath>(&item)) bytes += m->text.capacity();
    }
    charge(bytes);
  }

  // Counts the records read against the memory budget in scope.
  void charge(std::uint64_t bytes) {
    if (!error_ && !charge_memory(bytes)) fail("the document needs more memory than reading it may take");
  }

  std::string part_;
  std::optional<doc::Error> error_;
  std::vector<FieldFrame> fields_;
  // A display equation ended the line: the paragraph's next content starts another.
  bool line_break_pending_ = false;
};

void append_table_paragraphs(const CT_Tbl& t, std::vector<CT_P>& out) {
  for (const auto& row : t.rows) {
    for (const auto& cell : row.cells) {
      for (const auto& block : cell.content) {
        if (const auto* p = std::get_if<CT_P>(&block.value)) {
          out.push_back(*p);
        } else {
          append_table_paragraphs(std::get<CT_Tbl>(block.value), out);
        }
      }
    }
  }
}

doc::Result<XmlPart> load(std::string_view xml, std::string_view part_name, std::string_view root) {
  auto part = XmlPart::parse(xml, part_name);
  if (!part) return part;
  if (root != part->root().name()) {
    return doc::fail(fmt::format("{} is not a {} part (root element {})", part_name, root, part->root().name()));
  }
  return part;
}

}  // namespace

doc::Result<CT_Document> parse_document(std::string_view xml, std::string_view part_name) {
  auto part = load(xml, part_name, "w:document");
  if (!part) return std::unexpected(part.error());
  CT_Document d;
  if (auto bg = part->root().child("w:background")) {
    std::ostringstream os;
    bg.print(os, "", pugi::format_raw);
    d.background = os.str();
  }
  Reader reader(part_name);
  xml_node body = part->root().child("w:body");
  reader.blocks(
      body, [&](CT_P p) { d.body.emplace_back(std::move(p)); }, [&](CT_Tbl t) { d.body.emplace_back(std::move(t)); },
      [&](xml_node other) {
        if (is(other, "w:sectPr")) {
          d.sect_pr = section_properties(other);
        } else {
          d.body.emplace_back(CT_OtherBlock{other.name()});
        }
      });
  if (reader.error()) return std::unexpected(*reader.error());
  return d;
}

doc::Result<CT_Styles> parse_styles(std::string_view xml, std::string_view part_name) {
  auto part = load(xml, part_name, "w:styles");
  if (!part) return std::unexpected(part.error());
  CT_Styles s;
  xml_node defaults = part->root().child("w:docDefaults");
  if (auto p = defaults.child("w:pPrDefault").child("w:pPr")) s.default_p_pr = paragraph_properties(p);
  if (auto r = defaults.child("w:rPrDefault").child("w:rPr")) s.default_r_pr = run_properties(r);
  for (xml_node n : part->root().children("w:style")) {
    CT_Style st;
    st.style_id = n.attribute("w:styleId").value();
    st.type = n.attribute("w:type").value();
    const std::string_view is_default = n.attribute("w:default").value();
    st.is_default = is_default == "1" || is_default == "true" || is_default == "on";
    st.name = val(n.child("w:name"));
    st.based_on = val(n.child("w:basedOn"));
    if (auto p = n.child("w:pPr")) st.p_pr = paragraph_properties(p);
    if (auto r = n.child("w:rPr")) st.r_pr = run_properties(r);
    s.styles.push_back(std::move(st));
  }
  return s;
}

doc::Result<CT_Numbering> parse_numbering(std::string_view xml, std::string_view part_name) {
  auto part = load(xml, part_name, "w:numbering");
  if (!part) return std::unexpected(part.error());
  auto level = [](xml_node l) {
    CT_Lvl lvl;
    lvl.ilvl = num_attr<std::uint32_t>(l, "w:ilvl").value_or(0);
    lvl.start = num_attr<std::int32_t>(l.child("w:start"), "w:val");
    lvl.num_fmt = val(l.child("w:numFmt"));
    lvl.lvl_text = val(l.child("w:lvlText"));
    if (auto p = l.child("w:pPr")) lvl.p_pr = paragraph_properties(p);
    if (auto r = l.child("w:rPr")) lvl.r_pr = run_properties(r);
    return lvl;
  };
  CT_Numbering num;
  for (xml_node a : part->root().children("w:abstractNum")) {
    CT_AbstractNum an;
    an.abstract_num_id = num_attr<std::int32_t>(a, "w:abstractNumId").value_or(0);
    for (xml_node l : a.children("w:lvl")) an.levels.push_back(level(l));
    num.abstract_nums.push_back(std::move(an));
  }
  for (xml_node n : part->root().children("w:num")) {
    CT_Num cn;
    cn.num_id = num_attr<std::uint32_t>(n, "w:numId").value_or(0);
    cn.abstract_num_id = num_attr<std::int32_t>(n.child("w:abstractNumId"), "w:val").value_or(0);
    for (xml_node o : n.children("w:lvlOverride")) {
      CT_LvlOverride lo;
      lo.ilvl = num_attr<std::uint32_t>(o, "w:ilvl").value_or(0);
      lo.start_override = num_attr<std::int32_t>(o.child("w:startOverride"), "w:val");
      if (auto l = o.child("w:lvl")) {
        lo.lvl = level(l);
        lo.lvl->ilvl = lo.ilvl;
      }
      cn.overrides.push_back(std::move(lo));
    }
    num.nums.push_back(std::move(cn));
  }
  return num;
}

doc::Result<CT_Footnotes> parse_notes(std::string_view xml, std::string_view part_name) {
  auto part = XmlPart::parse(xml, part_name);
  if (!part) return std::unexpected(part.error());
  const std::string_view root = part->root().name();
  if (root != "w:footnotes" && root != "w:endnotes") {
    return doc::fail(fmt::format("{} is not a notes part (root element {})", part_name, root));
  }
  CT_Footnotes notes;
  Reader reader(part_name);
  for (xml_node n : part->root().children()) {
    if (!is(n, "w:footnote") && !is(n, "w:endnote")) continue;
    CT_FtnEdn note;
    note.id = num_attr<std::int32_t>(n, "w:id").value_or(0);
    note.type = attr(n, "w:type");
    reader.blocks(
        n, [&](CT_P p) { note.paragraphs.push_back(std::move(p)); },
        [&](CT_Tbl t) { append_table_paragraphs(t, note.paragraphs); }, [](xml_node) {});
    if (reader.error()) return std::unexpected(*reader.error());
    notes.notes.push_back(std::move(note));
  }
  return notes;
}

doc::Result<CT_HdrFtr> parse_header_footer(std::string_view xml, std::string_view part_name) {
  auto part = XmlPart::parse(xml, part_name);
  if (!part) return std::unexpected(part.error());
  const std::string_view root = part->root().name();
  if (root != "w:hdr" && root != "w:ftr") {
    return doc::fail(fmt::format("{} is not a header or footer part (root element {})", part_name, root));
  }
  CT_HdrFtr hf;
  Reader reader(part_name);
  reader.blocks(
      part->root(), [&](CT_P p) { hf.paragraphs.push_back(std::move(p)); },
      [&](CT_Tbl t) { append_table_paragraphs(t, hf.paragraphs); }, [](xml_node) {});
  if (reader.error()) return std::unexpected(*reader.error());
  return hf;
}

doc::Result<Theme> parse_theme(std::string_view xml, std::string_view part_name) {
  auto part = load(xml, part_name, "a:theme");
  if (!part) return std::unexpected(part.error());
  Theme theme;
  xml_node elements = part->root().child("a:themeElements");
  for (xml_node c : elements.child("a:clrScheme").children()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    if (!name.starts_with("a:")) continue;
    name.remove_prefix(2);
    if (auto rgb = c.child("a:srgbClr")) {
      theme.colors.colors[std::string(name)] = rgb.attribute("val").value();
    } else if (auto sys = c.child("a:sysClr")) {
      // A system colour is stored with the value it had when last saved.
      if (auto last = sys.attribute("lastClr")) theme.colors.colors[std::string(name)] = last.value();
    }
  }
  xml_node fonts = elements.child("a:fontScheme");
  if (auto major = fonts.child("a:majorFont").child("a:latin")) theme.major_latin = attr(major, "typeface");
  if (auto minor = fonts.child("a:minorFont").child("a:latin")) theme.minor_latin = attr(minor, "typeface");
  return theme;
}

doc::Result<CoreProperties> parse_core_properties(std::string_view xml, std::string_view part_name) {
  auto part = load(xml, part_name, "cp:coreProperties");
  if (!part) return std::unexpected(part.error());
  CoreProperties core;
  auto text = [&](const char* name) -> std::optional<std::string> {
    xml_node n = part->root().child(name);
    if (!n) return std::nullopt;
    return std::string(n.child_value());
  };
  core.title = text("dc:title");
  core.creator = text("dc:creator");
  core.subject = text("dc:subject");
  core.keywords = text("cp:keywords");
  return core;
}

}  // namespace olv::dovrex::oxml

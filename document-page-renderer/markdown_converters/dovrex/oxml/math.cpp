#include "document-page-renderer/markdown_converters/dovrex/oxml/math.h"

#include "document-page-renderer/markdown_converters/dovrex/oxml/math_letters.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <string_view>
#include <vector>

namespace olv::dovrex::oxml {
namespace {

using pugi::xml_node;

bool named(xml_node n, std::string_view name) { return name == n.name(); }

// A property element's m:val as on/off: present without a value is on.
bool on(xml_node n) {
  if (!n) return false;
  auto a = n.attribute("m:val");
  if (!a) return true;
  const std::string_view v = a.value();
  return !(v == "0" || v == "off" || v == "false");
}

// A character property (m:chr, m:begChr, ...) of a structure's properties:
// its value, which may be empty (no character), or `fallback` when absent.
std::string character(xml_node properties, const char* name, std::string_view fallback) {
  auto a = properties.child(name).attribute("m:val");
  return a ? std::string(a.value()) : std::string(fallback);
}

// Content that is not read: properties, and what tracked changes removed.
bool skipped(xml_node n) {
  const std::string_view name = n.name();
  return name.ends_with("Pr") || name == "w:del" || name == "w:moveFrom";
}

bool opening(char32_t c) { return c == '(' || c == '[' || c == '{' || c == U'\u3016'; }
bool closing(char32_t c) { return c == ')' || c == ']' || c == '}' || c == U'\u3017'; }

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// One character, a run of letters and digits (a name or a number), or one
// bracketed group: what an operator takes as its operand without brackets.
bool is_operand(std::string_view s) {
  const auto cps = code_points(s);
  if (cps.size() <= 1) return true;
  bool word = true;
  for (char32_t c : cps) word = word && (u_isalnum(static_cast<UChar32>(c)) || c == '.');
  if (word) return true;
  if (!opening(cps.front()) || !closing(cps.back())) return false;
  int depth = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (opening(cps[i])) ++depth;
    if (closing(cps[i]) && --depth == 0 && i + 1 < cps.size()) return false;
  }
  return depth == 0;
}

std::string operand(std::string s) { return is_operand(s) ? s : "(" + s + ")"; }

// The operand of a function or an n-ary operator, grouped by invisible brackets.
std::string group(std::string s) { return is_operand(s) ? s : "\u3016" + s + "\u3017"; }

// Whether `s` begins with what would extend an operand just written.
bool continues_operand(std::string_view s) {
  const auto cps = code_points(s.substr(0, 4));
  return !cps.empty() && (u_isalnum(static_cast<UChar32>(cps.front())) || opening(cps.front()) || cps.front() == U'√');
}

// Calls `fn` for the elements under `root` in document order, without
// recursion, passing over properties and removed content; `fn` answers
// whether to look inside the element.
template <class Fn>
void walk(xml_node root, Fn&& fn) {
  xml_node n = root.first_child();
  while (n) {
    const bool descend = n.type() == pugi::node_element && !skipped(n) && fn(n);
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) return;
    n = n.next_sibling();
  }
}

// The style of a math run: its m:scr and m:sty, unless m:nor makes it
// normal text. Letters without m:sty are shown italic, with "p" upright;
// both are written as the plain letters, as the linear form types them.
std::optional<LetterStyle> run_style(xml_node run) {
  const xml_node pr = run.child("m:rPr");
  if (!pr || on(pr.child("m:nor"))) return std::nullopt;
  LetterStyle s;
  const std::string_view face = pr.child("m:scr").attribute("m:val").value();
  if (face == "script") s.face = Face::script;
  else if (face == "fraktur") s.face = Face::fraktur;
  else if (face == "double-struck") s.face = Face::double_struck;
  else if (face == "sans-serif") s.face = Face::sans_serif;
  else if (face == "monospace") s.face = Face::monospace;
  const std::string_view sty = pr.child("m:sty").attribute("m:val").value();
  s.bold = sty == "b" || sty == "bi";
  s.italic = sty == "i" || sty == "bi";
  if (s.face == Face::roman && !s.bold && !s.italic) return std::nullopt;
  return s;
}

// The text of a math run (m:r) or a text run inside an equation (w:r).
std::string run_text(xml_node run) {
  std::string text;
  for (xml_node t : run.children()) {
    if (named(t, "m:t") || named(t, "w:t")) text += t.child_value();
  }
  const auto style = named(run, "m:r") ? run_style(run) : std::nullopt;
  if (!style) return text;
  std::string out;
  for (char32_t c : code_points(text)) {
    // Scalar values only: code_points gave U+FFFD for what was not one.
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(styled_letter(c, *style)));
    out.append(bytes, static_cast<std::size_t>(length));
  }
  return out;
}

// The text of the runs under `root` in document order, and of m:t and w:t
// outside any run.
void plain_text(xml_node root, std::string& out) {
  walk(root, [&](xml_node n) {
    if (named(n, "m:r") || named(n, "w:r")) {
      out += run_text(n);
      return false;
    }
    if (!named(n, "m:t") && !named(n, "w:t")) return true;
    out += n.child_value();
    return false;
  });
}

// The w:rPr of the first run under `root` that has one.
xml_node first_run_properties(xml_node root) {
  xml_node found;
  walk(root, [&](xml_node n) {
    if (!found && (named(n, "m:r") || named(n, "w:r"))) found = n.child("w:rPr");
    return !found;
  });
  return found;
}

class Linear {
 public:
  // The children of a math argument (m:e, m:num, ...) in order.
  std::string sequence(xml_node n, int depth) {
    std::string out;
    if (depth > kMaxMathDepth) {
      plain_text(n, out);
      return out;
    }
    bool after_structure = false;
    for (xml_node c : n.children()) {
      if (c.type() != pugi::node_element || skipped(c)) continue;
      bool structure = false;
      std::string piece = element(c, depth, structure);
      if (piece.empty()) continue;
      // "1/2 (a+b)": the space ends the fraction's denominator.
      if (after_structure && continues_operand(piece)) out += ' ';
      out += piece;
      after_structure = structure;
    }
    return out;
  }

 private:
  std::string arg(xml_node parent, const char* name, int depth) { return sequence(parent.child(name), depth + 1); }

  // `structure` is set for what ends in an operand the next text could extend.
  std::string element(xml_node c, int depth, bool& structure) {
    const std::string_view name = c.name();
    if (name == "m:r" || name == "w:r") return run_text(c);
    structure = true;
    if (name == "m:f") {
      const bool stacked = std::string_view(c.child("m:fPr").child("m:type").attribute("m:val").value()) == "noBar";
      return operand(arg(c, "m:num", depth)) + (stacked ? "\u00A6" : "/") + operand(arg(c, "m:den", depth));
    }
    if (name == "m:sSub") return operand(arg(c, "m:e", depth)) + "_" + operand(arg(c, "m:sub", depth));
    if (name == "m:sSup") return operand(arg(c, "m:e", depth)) + "^" + operand(arg(c, "m:sup", depth));
    if (name == "m:sSubSup") {
      return operand(arg(c, "m:e", depth)) + "_" + operand(arg(c, "m:sub", depth)) + "^" +
             operand(arg(c, "m:sup", depth));
    }
    if (name == "m:sPre") {
      return "_" + operand(arg(c, "m:sub", depth)) + "^" + operand(arg(c, "m:sup", depth)) + " " +
             operand(arg(c, "m:e", depth));
    }
    if (name == "m:rad") {
      std::string degree = arg(c, "m:deg", depth);
      std::string base = arg(c, "m:e", depth);
      if (on(c.child("m:radPr").child("m:degHide")) || degree.empty()) return "\u221A" + operand(std::move(base));
      return "\u221A(" + degree + "&" + base + ")";
    }
    if (name == "m:acc") return operand(arg(c, "m:e", depth)) + character(c.child("m:accPr"), "m:chr", "\u0302");
    if (name == "m:bar") {
      const bool top = std::string_view(c.child("m:barPr").child("m:pos").attribute("m:val").value()) == "top";
      return (top ? "\u00AF" : "\u2581") + operand(arg(c, "m:e", depth));
    }
    if (name == "m:borderBox") return "\u25AD" + operand(arg(c, "m:e", depth));
    if (name == "m:groupChr") return character(c.child("m:groupChrPr"), "m:chr", "\u23DF") + operand(arg(c, "m:e", depth));
    if (name == "m:limLow") return operand(arg(c, "m:e", depth)) + "\u252C" + operand(arg(c, "m:lim", depth));
    if (name == "m:limUpp") return operand(arg(c, "m:e", depth)) + "\u2534" + operand(arg(c, "m:lim", depth));
    structure = false;
    if (name == "m:nary") {
      xml_node pr = c.child("m:naryPr");
      std::string out = character(pr, "m:chr", "\u222B");
      std::string sub = on(pr.child("m:subHide")) ? std::string() : arg(c, "m:sub", depth);
      std::string sup = on(pr.child("m:supHide")) ? std::string() : arg(c, "m:sup", depth);
      if (!sub.empty()) out += "_" + operand(std::move(sub));
      if (!sup.empty()) out += "^" + operand(std::move(sup));
      return out + "\u2592" + group(arg(c, "m:e", depth));
    }
    if (name == "m:d") {
      xml_node pr = c.child("m:dPr");
      const std::string separator = character(pr, "m:sepChr", "|");
      std::string out = character(pr, "m:begChr", "(");
      bool first = true;
      for (xml_node e : c.children("m:e")) {
        if (!first) out += separator;
        first = false;
        out += sequence(e, depth + 1);
      }
      return out + character(pr, "m:endChr", ")");
    }
    if (name == "m:func") return arg(c, "m:fName", depth) + "\u2061" + group(arg(c, "m:e", depth));
    if (name == "m:eqArr") return "\u2588(" + rows(c, depth) + ")";
    if (name == "m:m") {
      std::string out = "\u25A0(";
      bool first_row = true;
      for (xml_node row : c.children("m:mr")) {
        if (!first_row) out += "@";
        first_row = false;
        out += cells(row, "&", depth + 1);
      }
      return out + ")";
    }
    if (name == "m:phant") {
      // A phantom that is not shown only takes room.
      const xml_node show = c.child("m:phantPr").child("m:show");
      if (show && !on(show)) return {};
    }
    if (name == "w:sdt") return sequence(c.child("w:sdtContent"), depth + 1);
    // Boxes, phantoms shown, wrappers (insertions, content controls, links)
    // and anything else: its content as it stands.
    return sequence(c, depth + 1);
  }

  std::string cells(xml_node row, const char* separator, int depth) {
    std::string out;
    bool first = true;
    for (xml_node e : row.children("m:e")) {
      if (!first) out += separator;
      first = false;
      out += sequence(e, depth + 1);
    }
    return out;
  }

  std::string rows(xml_node array, int depth) { return cells(array, "@", depth + 1); }
};

}  // namespace

MathText math_text(xml_node o_math) {
  return MathText{Linear().sequence(o_math, 0), first_run_properties(o_math)};
}

}  // namespace olv::dovrex::oxml

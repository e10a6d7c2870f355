/*
 * Parses HTML into a Gumbo tree and walks it, writing markdown on the way. Converter decides by
 * tag what to write and keeps the nesting state; Writer owns the output and holds back spaces and
 * line breaks until more text arrives, so neighbouring blocks do not pile up blank lines.
 * Headings, link labels, table cells and inline code are flattened with plain_text, while other
 * content is walked child by child. Recursion stops at a fixed depth, below which only the words
 * are kept.
 */
#include "src/vector_db/document_conversion/html_to_markdown.h"

#include <gumbo.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/html/parse.h"

namespace olv::vector_db::document_conversion {
namespace {

// Deeper element nesting than this is read as plain text of its subtree's
// leaves, so hostile pages cannot recurse without end.
constexpr int kMaxDepth = 256;

// Covers ASCII white space only: a non-breaking space counts as text and is kept.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Markdown being written: text is collected with collapsed white space, and
// blocks ask for line breaks that are written only before the next text.
class Writer {
 public:
  // A run of white space becomes one pending space, also across calls: "a " followed by " b" from
  // another element gives "a b". At the start of a line it is dropped.
  void text(std::string_view t) {
    for (char c : t) {
      if (is_space(c)) {
        pending_space_ = !at_line_start();
        continue;
      }
      flush_breaks();
      // After a list marker such as "* " the output already ends in a blank, so no second one is
      // added.
      if (pending_space_ && !out_.empty() && !is_space(out_.back())) out_ += ' ';
      pending_space_ = false;
      out_ += c;
    }
  }
  // Text written as it is, after any pending breaks (markup, code).
  void raw(std::string_view t) {
    flush_breaks();
    if (pending_space_ && !out_.empty() && !is_space(out_.back()) && !t.empty()) out_ += ' ';
    pending_space_ = false;
    out_ += t;
  }
  void space() {
    if (!at_line_start()) pending_space_ = true;
  }
  // At least n line ends before the next text (1: new line, 2: blank line).
  void breaks(int n) {
    // Breaks asked for before any output are dropped, so the result does not begin with blank
    // lines. Later requests take the larger number and do not add up: 2 after one paragraph and 2
    // before the next still give one blank line.
    if (out_.empty()) return;
    pending_breaks_ = std::max(pending_breaks_, n);
    pending_space_ = false;
  }
  void push_prefix(std::string p) { prefixes_.push_back(std::move(p)); }
  void pop_prefix() {
    if (!prefixes_.empty()) prefixes_.pop_back();
  }
  // The marker of a list item, written with the indentation of its level.
  void item_marker(const std::string& marker, int level) {
    breaks(1);
    // The breaks are written at once, so that the indentation comes after the line end and any
    // quote prefix: level 2 gives four blanks before the marker.
    flush_breaks();
    out_.append(static_cast<std::size_t>(2 * level), ' ');
    out_ += marker;
    pending_space_ = false;
  }
  // Trailing white space gives way to a single line end, and an empty document stays an empty
  // string. The buffer is moved out, so a Writer serves one document.
  std::string finish() {
    while (!out_.empty() && is_space(out_.back())) out_.pop_back();
    if (!out_.empty()) out_ += '\n';
    return std::move(out_);
  }

 private:
  // A pending break counts as a line start although nothing is written yet, so blanks after a
  // closed block are dropped.
  bool at_line_start() const { return out_.empty() || out_.back() == '\n' || pending_breaks_ > 0; }
  void flush_breaks() {
    if (pending_breaks_ > 0) {
      while (!out_.empty() && out_.back() == ' ') out_.pop_back();
      // Line ends already written count toward the request: code that ends in a line end needs
      // none added for a break of 1. Two is the largest request made, so counting stops there.
      int have = 0;
      for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < 2; ++it) ++have;
      for (int i = have; i < pending_breaks_; ++i) out_ += '\n';
      pending_breaks_ = 0;
    }
    // Every line inside a block quote starts with its marker.
    if ((out_.empty() || out_.back() == '\n') && !prefixes_.empty())
      for (const auto& p : prefixes_) out_ += p;
  }

  std::string out_;
  int pending_breaks_ = 0;
  bool pending_space_ = false;
  // Holds one entry for each open block quote, so a quote inside a quote writes "> > ".
  std::vector<std::string> prefixes_;
};

std::string_view attr(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? std::string_view(a->value) : std::string_view();
}

bool skipped_in_text(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT;
}

// The text of a subtree with white space collapsed (table cells, link
// texts), walked without recursion so no depth loses its words.
void plain_text(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      for (const char* p = node->v.text.text; *p; ++p) {
        if (is_space(*p)) {
          if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
          out += *p;
        }
      }
      continue;
    }
    if (node->type != GUMBO_NODE_ELEMENT || skipped_in_text(node->v.element.tag)) continue;
    // A line break parts words as a blank does, so "a" and "b" on either side of it give "a b".
    if (node->v.element.tag == GUMBO_TAG_BR && !out.empty() && out.back() != ' ') out += ' ';
    const GumboVector& kids = node->v.element.children;
    // Children are pushed last to first, so that the next pop takes the first one and the words
    // keep document order.
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
}

// The text nodes of a subtree in document order, walked without recursion:
// what lies deeper than the converter follows.
std::string subtree_text(const GumboNode* root) {
  std::string out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
      // The blank keeps words of neighbouring elements apart; the caller hands the result to
      // Writer::text, which collapses the extra ones.
      out += ' ';
      continue;
    }
    if (n->type != GUMBO_NODE_ELEMENT || skipped_in_text(n->v.element.tag)) continue;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

class Converter {
 public:
  std::string run(const GumboNode* root) {
    node(root, 0);
    return w_.finish();
  }

 private:
  void children(const GumboNode* n, int depth) {
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) node(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
  }

  void node(const GumboNode* n, int depth) {
    switch (n->type) {
      case GUMBO_NODE_DOCUMENT: {
        const GumboVector& kids = n->v.document.children;
        for (unsigned i = 0; i < kids.length; ++i) node(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
        return;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        // Inside pre the text keeps its line ends and indentation; elsewhere white space is
        // collapsed.
        if (pre_ > 0) w_.raw(n->v.text.text);
        else w_.text(n->v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: element(n, depth); return;
      case GUMBO_NODE_COMMENT: return;
    }
  }

  void element(const GumboNode* n, int depth) {
    const GumboElement& e = n->v.element;
    // The root has depth 0 and each level adds 1, so an element at 256 is still converted by its
    // tag and one at 257 gives only its words.
    if (depth > kMaxDepth) {
      w_.text(subtree_text(n));
      return;
    }
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_BUTTON:
      case GUMBO_TAG_SELECT:
        return;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        std::string t;
        plain_text(n, t);
        t = trimmed(t);
        if (t.empty()) return;
        w_.breaks(2);
        // Relies on H1 to H6 being consecutive tag values: H3 gives three marks. The text is flat,
        // so emphasis and links inside a heading lose their markup.
        w_.raw(std::string(static_cast<std::size_t>(e.tag - GUMBO_TAG_H1 + 1), '#') + " " + t);
        w_.breaks(2);
        return;
      }
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_NAV:
      case GUMBO_TAG_ASIDE:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_ADDRESS:
        w_.breaks(2);
        children(n, depth);
        w_.breaks(2);
        return;
      case GUMBO_TAG_DT:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_FIGCAPTION:
        w_.breaks(1);
        children(n, depth);
        w_.breaks(1);
        return;
      case GUMBO_TAG_BR: w_.raw("  "); w_.breaks(1); return;
      case GUMBO_TAG_HR:
        w_.breaks(2);
        w_.raw("* * *");
        w_.breaks(2);
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B: emphasis(n, depth, "**"); return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I: emphasis(n, depth, "_"); return;
      case GUMBO_TAG_DEL:
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE: emphasis(n, depth, "~~"); return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
      case GUMBO_TAG_TT:
        // Inside a fence backticks would show as literal characters, so only the content is
        // written.
        if (pre_ > 0) {
          children(n, depth);
        } else {
          std::string t;
          plain_text(n, t);
          t = trimmed(t);
          if (!t.empty()) w_.raw("`" + t + "`");
        }
        return;
      case GUMBO_TAG_PRE: {
        w_.breaks(2);
        w_.raw("```");
        w_.breaks(1);
        // A counter rather than a flag, so leaving an inner pre does not end the outer one.
        ++pre_;
        children(n, depth);
        --pre_;
        w_.breaks(1);
        w_.raw("```");
        w_.breaks(2);
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        w_.breaks(2);
        // Writer adds the prefix when a line begins, so it must be in place before any quoted text
        // is written and come off before the text that follows.
        w_.push_prefix("> ");
        w_.breaks(1);
        children(n, depth);
        w_.pop_prefix();
        w_.breaks(2);
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: list(n, depth, e.tag == GUMBO_TAG_OL); return;
      case GUMBO_TAG_LI:
        // An item outside a list reads as one of a bullet list.
        w_.item_marker("* ", list_level_);
        children(n, depth);
        w_.breaks(1);
        return;
      case GUMBO_TAG_A: link(n, depth); return;
      case GUMBO_TAG_IMG: {
        std::string_view alt = attr(e, "alt");
        std::string_view src = attr(e, "src");
        if (!src.empty()) w_.raw("![" + std::string(alt) + "](" + std::string(src) + ")");
        return;
      }
      case GUMBO_TAG_TABLE: table(n, depth); return;
      default: children(n, depth); return;
    }
  }

  void emphasis(const GumboNode* n, int depth, std::string_view mark) {
    std::string t;
    plain_text(n, t);
    // An element without words writes no marks, which would otherwise stand around nothing.
    if (trimmed(t).empty()) {
      w_.text(t);
      return;
    }
    if (!t.empty() && t.front() == ' ') w_.space();
    w_.raw(std::string(mark));
    children(n, depth);
    w_.raw(std::string(mark));
    if (t.back() == ' ') w_.space();
  }

  void link(const GumboNode* n, int depth) {
    std::string_view href = attr(n->v.element, "href");
    std::string t;
    plain_text(n, t);
    t = trimmed(t);
    // An empty target, an in-page anchor or a script link is of no use outside the page, so only
    // the content is written.
    if (href.empty() || href.starts_with("#") || href.starts_with("javascript:")) {
      children(n, depth);
      return;
    }
    if (t.empty()) return;
    w_.raw("[" + t + "](" + std::string(href) + ")");
  }

  void list(const GumboNode* n, int depth, bool ordered) {
    // Only the outermost list is set off by blank lines; an inner one just starts on a new line.
    w_.breaks(list_level_ == 0 ? 2 : 1);
    int number = 1;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      // Children that are not items are converted in place and do not use up a number.
      if (kid->type != GUMBO_NODE_ELEMENT || kid->v.element.tag != GUMBO_TAG_LI) {
        node(kid, depth + 1);
        continue;
      }
      w_.item_marker(ordered ? std::to_string(number++) + ". " : "* ", list_level_);
      // The level is raised after the item's own marker and only for its content, so a list inside
      // it is indented by two more blanks.
      ++list_level_;
      children(kid, depth + 1);
      --list_level_;
      w_.breaks(1);
    }
    w_.breaks(list_level_ == 0 ? 2 : 1);
  }

  // Rows of th/td cells (inside thead, tbody or tfoot or directly) as a pipe
  // table; the first row is the header.
  void table(const GumboNode* n, int depth) {
    std::vector<std::vector<std::string>> rows;
    collect_rows(n, rows, depth, 0);
    if (rows.empty()) return;
    std::size_t width = 0;
    // Rows may differ in length and are padded to the longest: at width 3 a row of x and y becomes
    // "| x | y |  |".
    for (const auto& r : rows) width = std::max(width, r.size());
    if (width == 0) return;
    w_.breaks(2);
    auto line = [&](const std::vector<std::string>& r) {
      std::string s = "|";
      for (std::size_t i = 0; i < width; ++i) s += " " + (i < r.size() ? r[i] : std::string()) + " |";
      w_.raw(s);
      w_.breaks(1);
    };
    line(rows.front());
    std::string sep = "|";
    for (std::size_t i = 0; i < width; ++i) sep += "---|";
    w_.raw(sep);
    w_.breaks(1);
    for (std::size_t i = 1; i < rows.size(); ++i) line(rows[i]);
    w_.breaks(2);
  }

  // Looks through thead, tbody and tfoot but not into cells: a table nested in a cell adds its
  // words to that cell and no rows here.
  void collect_rows(const GumboNode* n, std::vector<std::vector<std::string>>& rows, int depth, int nested) {
    if (depth > kMaxDepth) return;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      if (kid->type != GUMBO_NODE_ELEMENT) continue;
      GumboTag tag = kid->v.element.tag;
      if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT) {
        collect_rows(kid, rows, depth + 1, nested);
      } else if (tag == GUMBO_TAG_TR) {
        std::vector<std::string> cells;
        const GumboVector& tds = kid->v.element.children;
        for (unsigned j = 0; j < tds.length; ++j) {
          auto* td = static_cast<const GumboNode*>(tds.data[j]);
          if (td->type != GUMBO_NODE_ELEMENT) continue;
          if (td->v.element.tag != GUMBO_TAG_TD && td->v.element.tag != GUMBO_TAG_TH) continue;
          std::string t;
          plain_text(td, t);
          // A pipe inside a cell would end it early and shift the columns, so "a|b" is written as
          // "a/b".
          for (char& c : t)
            if (c == '|') c = '/';
          cells.push_back(trimmed(t));
        }
        rows.push_back(std::move(cells));
      }
    }
  }

  Writer w_;
  int pre_ = 0;
  int list_level_ = 0;
};

}  // namespace

std::optional<std::string> html_to_markdown(std::string_view html) {
  // A bounded tree: what lies deeper than the parse keeps is its text.
  const html::Document doc = html::Document::parse(html);
  // No tree means no result, which differs from a page without text: that one gives an empty
  // string.
  if (!doc.root()) return std::nullopt;
  return Converter().run(doc.root());
}

}  // namespace olv::vector_db::document_conversion

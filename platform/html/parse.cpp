#include "platform/html/parse.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace olv::html {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
bool among(std::string_view name, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr std::array<std::string_view, 19> kVoid = {"area",  "base",   "basefont", "bgsound", "br",    "col",   "embed",
                                                    "frame", "hr",     "image",    "img",     "input", "keygen", "link",
                                                    "meta",  "param",  "source",   "track",   "wbr"};
// Elements whose start tags the tree builder merges into the ones it made.
constexpr std::array<std::string_view, 3> kMerged = {"html", "head", "body"};
// Text up to the matching end tag, outside svg and math.
constexpr std::array<std::string_view, 8> kRawText = {"script", "style",    "xmp",   "iframe",
                                                      "noembed", "noframes", "title", "textarea"};
constexpr std::array<std::string_view, 14> kFormatting = {"a",     "b",      "big", "code",   "em", "font", "i",
                                                          "nobr",  "s",      "small", "strike", "strong", "tt", "u"};
// Closing one of these ends the formatting elements opened inside it.
constexpr std::array<std::string_view, 7> kScopeMarkers = {"td", "th", "caption", "applet", "marquee", "object",
                                                           "template"};
// Start tags that close an open p first.
constexpr std::array<std::string_view, 36> kClosesP = {
    "address", "article", "aside",  "blockquote", "center", "details", "dialog", "dir",    "div",
    "dl",      "fieldset", "figcaption", "figure", "footer", "form",  "h1",     "h2",     "h3",
    "h4",      "h5",      "h6",     "header",     "hgroup", "hr",     "li",     "listing", "main",
    "menu",    "nav",     "ol",     "p",          "pre",    "section", "summary", "table", "ul"};

// The elements a start tag closes first, each given as (the element, the
// elements the search for it stops at).
struct Implied {
  std::string_view tag;
  std::string_view closes;
  std::array<std::string_view, 4> boundary;
};
constexpr std::array<Implied, 10> kImplied = {{
    {"li", "li", {"ul", "ol", "table", ""}},
    {"dt", "dt", {"dl", "table", "", ""}},
    {"dt", "dd", {"dl", "table", "", ""}},
    {"dd", "dt", {"dl", "table", "", ""}},
    {"dd", "dd", {"dl", "table", "", ""}},
    {"tr", "tr", {"table", "", "", ""}},
    {"td", "td", {"tr", "table", "", ""}},
    {"td", "th", {"tr", "table", "", ""}},
    {"th", "td", {"tr", "table", "", ""}},
    {"th", "th", {"tr", "table", "", ""}},
}};

class Limiter {
 public:
  Limiter(std::string_view in, const Limits& limits) : in_(in), limits_(limits) { out_.reserve(in.size()); }

  std::string run() {
    while (at_ < in_.size()) {
      const std::size_t lt = in_.find('<', at_);
      if (lt == std::string_view::npos) {
        out_.append(in_.substr(at_));
        break;
      }
      out_.append(in_.substr(at_, lt - at_));
      at_ = lt;
      markup();
    }
    return std::move(out_);
  }

 private:
  // At a '<'.
  void markup() {
    const std::string_view rest = in_.substr(at_);
    if (rest.starts_with("<!--")) return copy_through(4, "-->");
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) return copy_through(2, ">");
    if (rest.size() >= 2 && is_alpha(rest[1])) return tag(false);
    if (rest.size() >= 3 && rest[1] == '/' && is_alpha(rest[2])) return tag(true);
    if (rest.size() >= 2 && rest[1] == '/') return copy_through(2, ">");
    out_ += '<';
    ++at_;
  }

  // Copies up to and including `end`, or to the end of the input.
  void copy_through(std::size_t skip, std::string_view end) {
    std::size_t e = in_.find(end, at_ + skip);
    e = e == std::string_view::npos ? in_.size() : e + end.size();
    out_.append(in_.substr(at_, e - at_));
    at_ = e;
  }

  // A start or end tag from its '<' to its '>': its lower-cased name, its
  // attribute count and whether it ends in "/>".
  struct Tag {
    std::string name;
    std::size_t end = 0;  // past the '>'; 0 when the input ends inside the tag
    std::size_t attributes = 0;
    bool self_closing = false;
  };

  Tag read_tag(std::size_t i) const {
    Tag t;
    while (i < in_.size() && !is_space(in_[i]) && in_[i] != '/' && in_[i] != '>') t.name += lower(in_[i++]);
    for (;;) {
      while (i < in_.size() && (is_space(in_[i]) || in_[i] == '/')) {
        t.self_closing = in_[i] == '/';
        ++i;
      }
      if (i >= in_.size()) return t;
      if (in_[i] == '>') {
        t.end = i + 1;
        return t;
      }
      t.self_closing = false;
      ++t.attributes;
      // The name runs to a space, '/', '>' or '=' (its first character may
      // be '=').
      ++i;
      while (i < in_.size() && !is_space(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=') ++i;
      while (i < in_.size() && is_space(in_[i])) ++i;
      if (i >= in_.size() || in_[i] != '=') continue;
      ++i;
      while (i < in_.size() && is_space(in_[i])) ++i;
      if (i < in_.size() && (in_[i] == '"' || in_[i] == '\'')) {
        const std::size_t close = in_.find(in_[i], i + 1);
        if (close == std::string_view::npos) return t;
        i = close + 1;
      } else {
        while (i < in_.size() && !is_space(in_[i]) && in_[i] != '>') ++i;
      }
    }
  }

  void tag(bool end_tag) {
    Tag t = read_tag(at_ + (end_tag ? 2 : 1));
    if (t.end == 0) {
      // The input ends inside the tag, which the parser then drops.
      out_.append(in_.substr(at_));
      at_ = in_.size();
      return;
    }
    const std::string_view text = in_.substr(at_, t.end - at_);
    at_ = t.end;
    if (end_tag) return end(t.name, text);
    if (!start(t)) {
      // Left out; an element whose content is text goes with its content
      // and its end tag.
      if (foreign_ == 0 && among(t.name, kRawText)) skip_raw_text(t.name, false);
      else ++dropped_[t.name];
      return;
    }
    out_.append(text);
    if (foreign_ == 0 && among(t.name, kRawText)) skip_raw_text(t.name, true);
    if (foreign_ == 0 && t.name == "plaintext") {
      out_.append(in_.substr(at_));
      at_ = in_.size();
    }
  }

  // Past the text of a raw-text element and its end tag, copied or dropped.
  void skip_raw_text(std::string_view name, bool keep) {
    std::size_t i = at_;
    for (;;) {
      i = in_.find("</", i);
      if (i == std::string_view::npos) {
        i = in_.size();
        break;
      }
      std::size_t j = i + 2, k = 0;
      while (k < name.size() && j < in_.size() && lower(in_[j]) == name[k]) ++j, ++k;
      if (k == name.size() && (j >= in_.size() || is_space(in_[j]) || in_[j] == '/' || in_[j] == '>')) break;
      i += 2;
    }
    // The end tag itself comes back through the scanner, which pops the element.
    if (keep) out_.append(in_.substr(at_, i - at_));
    at_ = i;
    if (!keep && i < in_.size()) {
      const std::size_t close = in_.find('>', i);
      at_ = close == std::string_view::npos ? in_.size() : close + 1;
    }
  }

  // Whether the start tag is kept; a kept one is opened.
  bool start(const Tag& t) {
    if (among(t.name, kMerged)) return true;
    if (attributes_ + t.attributes > limits_.max_attributes || elements_ >= limits_.max_elements) return false;
    const bool is_void = among(t.name, kVoid) || (foreign_ > 0 && t.self_closing);
    std::vector<std::string_view> wrappers;
    if (!is_void) {
      close_implied(t.name);
      wrappers = implied_wrappers(t.name);
      if (open_.size() + wrappers.size() >= limits_.max_depth) return false;
    }
    ++elements_;
    attributes_ += t.attributes;
    for (auto w : wrappers) push(std::string(w));
    if (!is_void) push(t.name);
    return true;
  }

  // The table sections and rows the tree builder adds around a row or a
  // cell written straight into a table.
  std::vector<std::string_view> implied_wrappers(std::string_view name) const {
    if (open_.empty()) return {};
    const std::string& top = open_.back();
    const bool cell = name == "td" || name == "th";
    if (name == "tr" && top == "table") return {"tbody"};
    if (cell && top == "table") return {"tbody", "tr"};
    if (cell && (top == "tbody" || top == "thead" || top == "tfoot")) return {"tr"};
    return {};
  }

  void close_implied(const std::string& name) {
    if (among(name, kClosesP) && count("p") > 0) pop_to("p", {"table", "button", "td", "th"});
    for (const auto& rule : kImplied) {
      if (rule.tag == name && count(rule.closes) > 0) pop_to(rule.closes, rule.boundary);
    }
    // A new link ends the one still open.
    if (name == "a" && count("a") > 0) pop_to("a", {});
  }

  void end(const std::string& name, std::string_view text) {
    auto it = dropped_.find(name);
    if (it != dropped_.end() && it->second > 0) {
      --it->second;
      return;
    }
    out_.append(text);
    if (count(name) > 0) pop_to(name, {});
  }

  std::size_t count(std::string_view name) const {
    auto it = open_count_.find(std::string(name));
    return it == open_count_.end() ? 0 : it->second;
  }

  void push(const std::string& name) {
    open_.push_back(name);
    ++open_count_[name];
    if (name == "svg" || name == "math") ++foreign_;
  }

  // Closes the innermost `name` unless a boundary element comes first.
  // Formatting elements between stay counted: the tree builder opens them
  // again inside the next block, except past the end of a cell or another
  // element that ends their scope.
  void pop_to(std::string_view name, const std::array<std::string_view, 4>& boundary) {
    const bool ends_scope = among(name, kScopeMarkers);
    std::size_t i = open_.size();
    while (i-- > 0) {
      if (open_[i] == name) break;
      if (among(open_[i], boundary) && !open_[i].empty()) return;
    }
    if (i == static_cast<std::size_t>(-1)) return;
    std::vector<std::string> kept;
    for (std::size_t j = i + 1; j < open_.size(); ++j) {
      if (!ends_scope && among(open_[j], kFormatting)) kept.push_back(std::move(open_[j]));
      else forget(open_[j]);
    }
    forget(open_[i]);
    open_.resize(i);
    for (auto& k : kept) open_.push_back(std::move(k));
  }

  void forget(const std::string& name) {
    if (--open_count_[name] == 0) open_count_.erase(name);
    if (name == "svg" || name == "math") --foreign_;
  }

  std::string_view in_;
  const Limits& limits_;
  std::size_t at_ = 0;
  std::string out_;
  std::vector<std::string> open_;
  std::unordered_map<std::string, std::size_t> open_count_;
  std::unordered_map<std::string, std::size_t> dropped_;
  std::size_t foreign_ = 0;
  std::size_t elements_ = 0;
  std::size_t attributes_ = 0;
};

}  // namespace

std::string limit_nesting(std::string_view html, const Limits& limits) { return Limiter(html, limits).run(); }

Document Document::parse(std::string_view html, const Limits& limits) {
  Document d;
  d.markup_ = std::make_unique<std::string>(limit_nesting(html, limits));
  GumboOptions options = kGumboDefaultOptions;
  // Each recorded error copies the stack of open elements: none is kept.
  options.max_errors = 0;
  d.output_ = gumbo_parse_with_options(&options, d.markup_->data(), d.markup_->size());
  return d;
}

Document::Document(Document&& other) noexcept
    : markup_(std::move(other.markup_)), output_(std::exchange(other.output_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
    markup_ = std::move(other.markup_);
    output_ = std::exchange(other.output_, nullptr);
  }
  return *this;
}

Document::~Document() {
  if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

const GumboInternalNode* Document::root() const { return output_ ? output_->document : nullptr; }

}  // namespace olv::html

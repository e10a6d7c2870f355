/*
 * Feeds generated markup to limit_nesting and Document::parse and checks what the limits leave.
 * The tests cover input that must come back unchanged, nesting far past the depth bound, and small
 * budgets with exact counts. Where a tree is needed, shape walks it and returns a Shape with its
 * own copy of the text, which stays usable after the Document is destroyed.
 */
#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>
#include <vector>

#include "platform/html/parse.h"

namespace olv::html {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The deepest element and the element count of a parsed tree, and its text.
struct Shape {
  std::size_t depth = 0;
  std::size_t elements = 0;
  std::string text;
};

Shape shape(const GumboNode* root) {
  Shape s;
  // An explicit stack, so a very deep tree cannot exhaust the call stack. The document node is
  // depth 0, html 1 and body 2.
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT) s.text += n->v.text.text;
    const GumboVector* kids = nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT) kids = &n->v.document.children;
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      ++s.elements;
      s.depth = std::max(s.depth, depth);
      kids = &n->v.element.children;
    }
    if (!kids) continue;
    // Pushed last to first, so children pop in document order and the text reads in order.
    for (unsigned i = kids->length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(kids->data[i]), depth + 1});
  }
  return s;
}

// Markup within the bounds comes back byte for byte, however the tags that
// close others implicitly pile up.
TEST(HtmlLimits, OrdinaryMarkupIsUntouched) {
  // The repeats of 1000 and 2000 exceed the default depth of 256. They pass because a new p, li,
  // dt, td or a closes an earlier one, or because the tags sit in raw text or a comment. The 200
  // divs stay below the bound.
  const std::string cases[] = {
      "<!DOCTYPE html><html><head><title>a<b</title><style>p>b{}</style></head><body><p>x</body></html>",
      repeat("<p>unclosed paragraph", 2000),
      "<ul>" + repeat("<li>item", 2000) + "</ul>",
      "<dl>" + repeat("<dt>t<dd>d", 1000) + "</dl>",
      "<table>" + repeat("<tr><td><font>cell<td>x", 1000) + "</table>",
      "<script>" + repeat("<div>", 2000) + "</script><p>after",
      "<textarea>" + repeat("<b>", 2000) + "</textarea>",
      repeat("<a href=x>link", 2000),
      "<!-- " + repeat("<div>", 2000) + " --><p a='>' b=\">\">q</p>",
      repeat("<div>", 200) + "deep" + repeat("</div>", 200),
      "text < not a tag </ also not <3",
  };
  for (const auto& html : cases) EXPECT_EQ(limit_nesting(html), html) << html.substr(0, 80);
}

// Hostile nesting parses to a tree within the bounds and keeps its text.
TEST(HtmlLimits, HostileNestingStaysWithinTheBounds) {
  const Limits limits;
  struct Case {
    std::string name;
    std::string html;
  };
  const Case cases[] = {
      {"nested divs", repeat("<div>", 100000) + "only text" + repeat("</div>", 100000)},
      {"nested unclosed tables", repeat("<table><tr><td>", 20000) + "only text"},
      {"nested b", repeat("<b>", 50000) + "only text"},
      {"self-closing divs", repeat("<div/>", 50000) + "only text"},
      {"formatting reopened in each paragraph",
       [] {
         std::string s;
         // The ids must differ: the HTML tree builder reopens at most three identical formatting
         // elements, so equal b tags would not pile up.
         for (int i = 0; i < 2000; ++i) s += "<p><b id=" + std::to_string(i) + ">x</p>";
         return s + "only text";
       }()},
      {"svg scripts are not text", "<svg><script>" + repeat("<g>", 50000) + "only text"},
      {"deep script", repeat("<span>", 1000) + "<script>" + repeat("<i>", 1000) + "</script>only text"},
  };
  for (const auto& c : cases) {
    const Document doc = Document::parse(c.html);
    const Shape s = shape(doc.root());
    // html and body sit above the counted elements; reopened formatting
    // elements may add a few.
    EXPECT_LE(s.depth, limits.max_depth + 8) << c.name;
    EXPECT_NE(s.text.find("only text"), std::string::npos) << c.name;
  }
}

TEST(HtmlLimits, ElementAndAttributeCountsAreBounded) {
  Limits limits;
  limits.max_elements = 100;
  limits.max_attributes = 50;
  // The 3 are html, head and body, which the tree builder creates itself, outside the budget of
  // 100.
  EXPECT_EQ(shape(Document::parse(repeat("<i>x</i>", 1000) + "end", limits).root()).elements, 100u + 3);
  const Shape attrs = shape(Document::parse(repeat("<i a=1 b=2>x</i>", 1000), limits).root());
  // With two attributes per tag, 25 tags use up the 50; a 26th would make 52 and is left out.
  EXPECT_EQ(attrs.elements, 25u + 3);
  EXPECT_EQ(attrs.text, repeat("x", 1000));
}

}  // namespace
}  // namespace olv::html

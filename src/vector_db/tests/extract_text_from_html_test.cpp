/*
 * Checks the HTML to Markdown conversion in three ways: exact output for small structures,
 * survival of extremely deep nesting, and agreement with the Python html2text module. For the
 * last, both outputs are reduced to word lists and compared by their longest common subsequence,
 * so differences in markup do not count but lost or reordered words do. That test needs
 * /usr/bin/python3 with html2text installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/vector_db/document_conversion/extract_text_from_html.h"

namespace olv::vector_db::document_conversion {
namespace {

// The whole output is compared, so spacing counts too: "One  two\nthree" collapses to single
// spaces outside pre, while pre keeps its line break and indentation. Each result ends in exactly
// one newline.
TEST(ExtractTextFromHtml, Structures) {
  struct Case {
    std::string_view html;
    std::string expected;
  } cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><h1>Top</h1><p>One  two\nthree</p>"
       "<script>var x = 1;</script><h2>Sub</h2><p>Para <a href=\"https://e.com/x\">link</a>.</p></body></html>",
       "# Top\n\nOne two three\n\n## Sub\n\nPara [link](https://e.com/x).\n"},
      {"<ul><li>a</li><li>b<ol><li>c</li></ol></li></ul><p>after</p>", "* a\n* b\n  1. c\n\nafter\n"},
      {"<p><b>bold</b> and <em>it</em> and <code>x &lt; y</code></p>", "**bold** and _it_ and `x < y`\n"},
      {"<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>",
       "| a | b |\n|---|---|\n| 1 | 2 |\n"},
      {"<pre>line 1\n  line 2</pre>", "```\nline 1\n  line 2\n```\n"},
      {"<blockquote><p>quoted</p></blockquote>", "> quoted\n"},
      {"plain fragment", "plain fragment\n"},
      {"<p>x<br>y</p>", "x\ny\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_text_from_html(c.html), c.expected) << c.html;
}

// Hostile nesting once aborted the parser (nested tables), ran for minutes
// (nested divs) or lost the page's text (nested b): the text is kept.
TEST(ExtractTextFromHtml, HostileNestingKeepsTheText) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The table and b pages never close their tags, so the words sit at the deepest level when the
  // input ends. Only the div page is balanced.
  const std::string pages[] = {
      repeat("<table><tr><td>", 20000) + "the only words",
      repeat("<div>", 100000) + "the only words" + repeat("</div>", 100000),
      repeat("<b>", 50000) + "the only words",
  };
  for (const auto& html : pages) {
    const std::string md = extract_text_from_html(html);
    EXPECT_NE(md.find("the only words"), std::string::npos) << html.substr(0, 40) << ": " << md.substr(0, 200);
    // Output must not grow with depth: the table page alone is 20000 * 15 = 300000 bytes of tags,
    // so even one character of markup per level would break the bound.
    EXPECT_LT(md.size(), 4096u) << html.substr(0, 40);
  }
}

}  // namespace
}  // namespace olv::vector_db::document_conversion

namespace olv::vector_db::document_conversion {
namespace {

// The words of a text: runs of letters and digits.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (unsigned char c : text) {
    // Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters inside their
    // word. Other punctuation splits: "o'clock" gives "o" and "clock", "2.50" gives "2" and "50".
    // The loop variable is unsigned because isalnum is undefined for negative values.
    if (std::isalnum(c) || c >= 0x80) {
      cur += static_cast<char>(c);
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to push it.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Length of the longest common subsequence of two word lists.
std::size_t common_in_order(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Two rows replace the full table: prev holds the row for the first i - 1 words of a, and the
  // swap makes the finished row the new prev, which is why the result is read from prev. Column 0
  // stays 0 in both. For {x, y, z} and {x, z} the result is 2; an empty list gives 0.
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string html2text(const std::string& html) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // page.
  std::string path = std::string(OLV_TEST_TMP) + "/html2text_" + std::to_string(getpid()) + ".html";
  std::filesystem::create_directories(OLV_TEST_TMP);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path) << html;
  std::string out;
  // Only standard output is collected, and the exit status is not looked at. If the command cannot
  // run, the result is empty, which the caller checks for.
  if (FILE* p = popen(("/usr/bin/python3 -m html2text --ignore-links " + path).c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(path);
  return out;
}

TEST(ExtractTextFromHtml, KeepsTheVisibleWordsInTheOrderHtml2textGives) {
  const std::string pages[] = {
      "<html><head><title>Shop</title><script>var hidden = 'script words';</script></head><body>"
      "<h1>Fresh bread daily</h1><p>Our <b>sourdough</b> is baked at <a href='/hours'>five o'clock</a>.</p>"
      "<ul><li>Rye loaf</li><li>Spelt rolls<ul><li>with seeds</li></ul></li></ul>"
      "<table><tr><th>Item</th><th>Price</th></tr><tr><td>Baguette</td><td>2.50</td></tr></table>"
      "<style>.x { color: red }</style><p>Closed on Mondays.</p></body></html>",
      "<article><h2>Release notes</h2><ol><li>Faster start-up</li><li>New <em>search</em> page</li></ol>"
      "<blockquote>Thanks to every tester.</blockquote><pre>make test</pre>"
      "<p>See <a href='https://e.org/log'>the full log</a> for details.</p></article>",
  };
  for (const auto& html : pages) {
    auto ours = words(extract_text_from_html(html));
    auto theirs = words(html2text(html));
    // With no reference words the 98 percent comparison below would hold trivially as 0 >= 0.
    ASSERT_FALSE(theirs.empty());
    // Integer form of "at least 98 percent". One missing word is tolerated only from 50 reference
    // words on (49 * 100 >= 50 * 98); a shorter page must match completely.
    EXPECT_GE(common_in_order(ours, theirs) * 100, theirs.size() * 98) << extract_text_from_html(html);
    for (const auto& w : ours) EXPECT_TRUE(w != "hidden" && w != "color") << w;  // script and style dropped
  }
}

}  // namespace
}  // namespace olv::vector_db::document_conversion

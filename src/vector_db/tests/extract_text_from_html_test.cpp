#include <gtest/gtest.h>

#include "src/vector_db/document_conversion/extract_text_from_html.h"

namespace olv::vector_db::document_conversion {
namespace {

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

TEST(ExtractTextFromHtml, DeepNestingNeitherCrashesNorLosesText) {
  std::string html;
  for (int i = 0; i < 200000; ++i) html += "<div>";
  html += "deep words";
  std::string md = extract_text_from_html(html);
  EXPECT_NE(md.find("deep words"), std::string::npos);
}

}  // namespace
}  // namespace olv::vector_db::document_conversion

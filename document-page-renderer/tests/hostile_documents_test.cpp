// Small hostile documents, each of which once crashed a reader, ran for
// minutes or wrote gigabytes: each now ends in its result or its error, with
// output of a bounded size.

#include <gtest/gtest.h>

#include <string>

#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/page_renderer/document_renderer.h"
#include "document-page-renderer/quillet/convert.h"
#include "document-page-renderer/tests/doc_fixtures.h"

namespace olv::page_renderer {
namespace {

using doc::testing::fixture;

enum class Step { docx_markdown, pdf_markdown, convert, render_first_page };

// The step's output (markdown, or the page's size) or its error, whole.
struct Outcome {
  bool ok = false;
  std::string text;
};

Outcome run(Step step, const std::string& name) {
  const auto path = fixture(name);
  auto from = [](const auto& r, auto text) {
    return r ? Outcome{true, text(*r)} : Outcome{false, r.error().full()};
  };
  switch (step) {
    case Step::docx_markdown: return from(convert_docx(path), [](const auto& d) { return d.markdown; });
    case Step::pdf_markdown: return from(convert_pdf(path), [](const auto& d) { return d.markdown; });
    case Step::convert: {
      auto r = quillet::convert(path.string());
      return r ? Outcome{true, *r} : Outcome{false, r.error().text()};
    }
    case Step::render_first_page: {
      auto renderer = DocumentRenderer::open(path, 150);
      if (!renderer) return {false, renderer.error().full()};
      return from(renderer->render_page(0),
                  [](const auto& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); });
    }
  }
  return {};
}

TEST(HostileDocuments, EndInTheirResultOrTheirError) {
  struct Case {
    const char* name;
    Step step;
    bool ok;
    std::string contains;   // in the output or the error
    std::size_t max_bytes;  // of the output
  };
  const Case cases[] = {
      // Style chains thousands deep, through a cycle: once minutes per file.
      {"style-chains.docx", Step::docx_markdown, true, "\n\n## **para 7999**\n", 1 << 20},
      // Member paths 400,000 and 32,000 folders deep: once an abort and 2 GB
      // of drawn indentation; the tree is drawn to a bounded depth.
      {"deep-path.tar", Step::convert, true, "leaf.txt\n```\n\n# File: a/a/", 2 << 20},
      {"deep-names.zip", Step::convert, true, "/two.txt\n\n```txt\ntwo.txt\n```", 1 << 20},
  };
  for (const auto& c : cases) {
    const Outcome got = run(c.step, c.name);
    EXPECT_EQ(got.ok, c.ok) << c.name << ": " << got.text.substr(0, 300);
    EXPECT_NE(got.text.find(c.contains), std::string::npos) << c.name << ": " << got.text.substr(0, 300);
    EXPECT_LE(got.text.size(), c.max_bytes) << c.name;
  }
}

}  // namespace
}  // namespace olv::page_renderer

// Small hostile documents, each of which once crashed a reader, ran for
// minutes or wrote gigabytes: each now ends in its result or its error, with
// output of a bounded size.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/page_renderer/document_renderer.h"
#include "document-page-renderer/quillet/convert.h"
#include "document-page-renderer/tests/doc_fixtures.h"
#include "tools/testing/sanitizer.h"

namespace olv::page_renderer {
namespace {

using doc::testing::fixture;

enum class Step {
  docx_markdown,
  pdf_markdown,
  convert,
  render_first_page,
  // In olv-doc with 1 GiB of address space, as a worker process runs: for
  // files whose reading grows until memory runs out.
  render_first_page_in_1gib,
  // In olv-doc with the address space a 64 MiB document may take (twice its
  // size and 256 MiB) and 100 MiB for the program itself.
  docx_markdown_in_bound_of_64mib,
};

// The step's output (markdown, or the page's size) or its error, whole.
struct Outcome {
  bool ok = false;
  std::string text;
};

// olv-doc with `args` under an address-space limit of `bytes`.
Outcome olv_doc(std::uint64_t bytes, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(OLV_BINARY_DIR) + "/bin/olv-doc");
  auto r = olv::test::run_command({olv::test::under_address_space_limit(bytes, std::move(args)), {}, {}});
  if (!r) return {false, r.error()};
  return {r->exit_code == 0, r->output};
}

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
    case Step::render_first_page_in_1gib:
      return olv_doc(std::uint64_t{1} << 30, {"render", path.string(), "0", "--out", "/dev/null"});
    case Step::docx_markdown_in_bound_of_64mib:
      return olv_doc(std::uint64_t{2 * 64 + 256 + 100} << 20, {"markdown", path.string()});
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
      // A 15 KB file stating twenty million objects: once 775 MB per load,
      // loaded once per page range, and heap corruption when memory ran out.
      {"huge-size.pdf", Step::pdf_markdown, false, "/Size 20000000 is more objects than a file of", 4096},
      {"huge-size.pdf", Step::render_first_page, false, "/Size 20000000 is more objects than a file of", 4096},
      // 64 MiB of text held as records far larger than the text: refused
      // within the bound, where 700 MiB once aborted at 5 GB.
      {"paras-64mib.docx", Step::docx_markdown_in_bound_of_64mib, false, "needs more memory than reading it may take", 4096},
      {"runs-64mib.docx", Step::docx_markdown_in_bound_of_64mib, false, "failed to convert DOCX", 4096},
      // Two million nested graphics states: once an abort. Memory runs out
      // either in the renderer, which answers "PDF page 1 cannot be rendered:
      // out of memory", or on another of the worker's threads, which ends the
      // worker, and the page's step answers that the worker "ran out of
      // memory": which one is a matter of timing.
      {"nested-q.pdf", Step::render_first_page_in_1gib, false, "out of memory", 4096},
  };
  for (const auto& c : cases) {
    if (olv::test::kAddressSanitizer && c.step == Step::render_first_page_in_1gib) {
      std::printf("Under AddressSanitizer %s is skipped: it fails only by its address-space limit, left out "
                  "there, and takes some 15 GB without it\n", c.name);
      continue;
    }
    const Outcome got = run(c.step, c.name);
    EXPECT_EQ(got.ok, c.ok) << c.name << ": " << got.text.substr(0, 300);
    EXPECT_NE(got.text.find(c.contains), std::string::npos) << c.name << ": " << got.text.substr(0, 300);
    EXPECT_LE(got.text.size(), c.max_bytes) << c.name;
    // Failures are the reader's own, never memory running out.
    if (c.step == Step::docx_markdown_in_bound_of_64mib) EXPECT_EQ(got.text.find("out of memory"), std::string::npos) << got.text;
  }
}

}  // namespace
}  // namespace olv::page_renderer

// Hostile documents, one table: each goes the road the application gives it
// (through a worker), must end in its result or its error with output of a
// bounded size, and the next request is served. A case names its file, how
// the file is made, its road, whether it succeeds, a text its output (or its
// whole error) holds, and the most bytes of output.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "src/document_worker/client.h"
#include "tools/testing/sanitizer.h"
#include "tools/testing/temp_dir.h"

namespace olv::document_worker {
namespace {

namespace fs = std::filesystem;

enum class Road {
  markdown,  // PDF and DOCX to markdown, as the ingestion's text pass
  convert,   // the multi-format converter, as for slides and sheets
  html,      // the file's text as a page, as the web tools and HTML files
  pages,     // a page count at 150 DPI, as the OCR pass begins
  render,    // the first page at 150 DPI, as the OCR pass reads it
  links,     // the file's text as a search results page, as the web search
};

// How a case's file comes to be.
using Make = std::function<void(const fs::path&)>;

Make bytes(std::string content) {
  return [content = std::move(content)](const fs::path& p) { std::ofstream(p, std::ios::binary) << content; };
}
Make copy_of(const char* fixture) {
  return [fixture](const fs::path& p) { fs::copy_file(fs::path(OLV_DOC_FIXTURES) / fixture, p); };
}
Make fifo() {
  return [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
}
Make link_to(const char* target) {
  return [target](const fs::path& p) { fs::create_symlink(target, p); };
}
Make folder() {
  return [](const fs::path& p) { fs::create_directory(p); };
}

std::string repeat(std::string_view unit, int times) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

struct HostileDocument {
  const char* name;
  Make make;
  Road road;
  bool ok;
  std::string contains;  // "{}" stands for the file's path
  std::size_t max_bytes;
  // Fails only by the worker's address-space limit, which an AddressSanitizer
  // build leaves out: skipped there.
  bool by_address_space = false;
};

const HostileDocument kCases[] = {
    // Files that never end or never answer are refused by their metadata.
    {"fifo.docx", fifo(), Road::markdown, false, "input document is not a file: {}", 0},
    {"zero.pdf", link_to("/dev/zero"), Road::markdown, false, "input document is not a file: {}", 0},
    {"folder.docx", folder(), Road::markdown, false, "input document is not a file: {}", 0},
    {"fifo.pptx", fifo(), Road::convert, false, "Either the file is unreadable or it doesn't exist: {}", 0},
    {"zero.xlsx", link_to("/dev/zero"), Road::convert, false, "Either the file is unreadable or it doesn't exist: {}", 0},
    {"fifo.pdf", fifo(), Road::pages, false, "input document is not a file: {}", 0},
    // Broken and oversized packages fail with the converter's text.
    {"truncated.pdf", copy_of("truncated.pdf"), Road::markdown, false, "failed to convert PDF {} to Markdown: ", 0},
    {"truncated.pdf", copy_of("truncated.pdf"), Road::render, false, "failed to load PDF {}: ", 0},
    {"bomb.docx", copy_of("inflates-4gib.docx"), Road::markdown, false, "failed to convert DOCX {} to Markdown: ", 0},
    {"style-cycle.docx", copy_of("style-cycle.docx"), Road::markdown, true, "cycled item", 1 << 20},
    // Two million nested graphics states: a page error, as the OCR pass reads it.
    {"nested-q.pdf", copy_of("nested-q.pdf"), Road::render, false, "PDF page 1 cannot be rendered", 0, true},
    {"huge-size.pdf", copy_of("huge-size.pdf"), Road::pages, false, "/Size 20000000 is more objects than a file of",
     0},
    // Deep pages keep their text.
    {"deep-divs.html", bytes(repeat("<div>", 100'000) + "deep words"), Road::html, true, "deep words", 1 << 20},
    {"deep-tables.html", bytes(repeat("<table><tr><td>", 20'000) + "cell words"), Road::html, true, "cell words",
     1 << 20},
    {"deep-bold.html", bytes(repeat("<b>", 50'000) + "bold words"), Road::html, true, "bold words", 1 << 20},
    {"deep-results.html",
     bytes("<div class=\"result\"><a class=\"result__a\" href=\"https://e.com/\">Kept</a></div>" +
           repeat("<table><tr><td>", 20'000)),
     Road::links, true, "https://e.com/ Kept\n", 1 << 10},
};

std::string fill(std::string text, const fs::path& path) {
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, path.string());
  return text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

doc::Result<std::string> run(Road road, const fs::path& path) {
  switch (road) {
    case Road::markdown:
      return markdown(path);
    case Road::convert:
      return convert_document(path);
    case Road::html:
      return html_to_markdown(read(path));
    case Road::pages:
    case Road::render: {
      auto renderer = PageRenderer::open(path, 150.0f);
      if (!renderer) return std::unexpected(renderer.error());
      if (road == Road::pages) {
        auto count = renderer->page_count();
        if (!count) return std::unexpected(count.error());
        return std::to_string(*count);
      }
      auto page = renderer->render_page(0);
      if (!page) return std::unexpected(page.error());
      return std::move(page->png);
    }
    case Road::links: {
      auto links = search_result_links(read(path));
      if (!links) return std::unexpected(links.error());
      std::string out;
      for (const auto& link : *links) out += link.href + " " + link.text + "\n";
      return out;
    }
  }
  return doc::fail("no road");
}

TEST(HostileDocuments, EachEndsInItsAnswerAndTheNextRequestIsServed) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "hostile-documents");
  ASSERT_TRUE(dir) << dir.error();
  int index = 0;
  for (const auto& c : kCases) {
    if (test::kAddressSanitizer && c.by_address_space) {
      std::printf("Under AddressSanitizer %s is skipped: it fails only by the worker's address-space limit, "
                  "left out there, and takes some 15 GB without it\n", c.name);
      continue;
    }
    const fs::path path = *dir / std::to_string(index++) / c.name;
    fs::create_directories(path.parent_path());
    c.make(path);
    auto answer = run(c.road, path);
    const std::string got = answer ? *answer : answer.error().full();
    EXPECT_EQ(answer.has_value(), c.ok) << c.name << ": " << got.substr(0, 300);
    EXPECT_NE(got.find(fill(c.contains, path)), std::string::npos) << c.name << ": " << got.substr(0, 300);
    if (answer) EXPECT_LE(answer->size(), c.max_bytes) << c.name;
    auto served = html_to_markdown("<p>next</p>");
    ASSERT_TRUE(served) << "after " << c.name << ": " << served.error().full();
  }
}

}  // namespace
}  // namespace olv::document_worker

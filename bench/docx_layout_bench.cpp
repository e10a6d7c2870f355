// DOCX page layout and rasterising on a generated ~30-page python3-docx file
// (headings, paragraphs, lists, a table and a picture per chapter):
//   - layout: milliseconds per page of open + layout input + layout (target <= 5);
//   - one laid-out page rasterised at 150 DPI to PNG, beside `pdftoppm -r 150`
//     on the same page of LibreOffice's PDF export of the file (target <= 1.5x);
//     the whole `olv-doc render` process is printed beside it as well;
//   - the OCR pattern: page_count, then render_page for every page.
// Medians over the rounds; the peer runs in the same rounds.
//
//   docx_layout_bench [rounds, default 7]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/engine.h"
#include "document-page-renderer/markdown_converters/dovrex/raster/render.h"
#include "document-page-renderer/page_renderer/document_renderer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "docx_layout_bench: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns wall time from just before the spawn until the child has ended, so process start-up is
// part of the figure. A child that is killed by a signal or exits with a non-zero code ends the
// bench.
double run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument list of a new process must end with a null pointer. The other entries point into
  // argv's strings, which outlive the call.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
  return ms;
}

// Takes a copy, so the caller's order is kept. The list must not be empty; for an even count the
// upper middle is returned, as in 3 for {1, 2, 3, 4}.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace olv;
  // Text that is not a number reads as 0 and is raised to 1, so the medians have at least one
  // value.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // olv-doc is expected beside this executable, whatever the current directory is.
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path dir = fs::temp_directory_path() / ("olv-docx-layout-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Runs first, since the DOCX and PDF opened below are its output.
  run({"/usr/bin/python3", OLV_DOC_FIXTURE_SCRIPT, dir.string(), "layout-bench"});
  const fs::path docx = dir / "bench-layout.docx";
  const std::string pdf = (dir / "bench-layout.pdf").string();

  std::vector<double> layout_per_page, raster, peer, process, ocr;
  std::size_t pages = 0;
  // One extra round runs in full and is thrown away: the default of 7 gives 8 passes and 7
  // samples.
  for (int round = 0; round < rounds + 1; ++round) {  // the first round warms caches
    // Opening is timed on purpose, because a caller with only a file pays for it too.
    auto start = Clock::now();
    auto document = dovrex::Document::open(docx);
    if (!document) die(document.error().message());
    auto input = document->build_layout_input();
    if (!input) die(input.error().message());
    auto result = dovrex::layout::layout_document(*input);
    if (!result) die(result.error().text());
    const double layout_ms = ms_since(start);
    pages = result->pages.size();

    start = Clock::now();
    // Index 1 is the second page, so the document needs at least two. Layout is already done and
    // stays outside this timing.
    auto pixmap = dovrex::raster::render_page_to_pixmap(result->pages[1], result->fonts, 150);
    if (!pixmap) die(pixmap.error().message());
    auto png = dovrex::raster::encode_pixmap_png(*pixmap);
    if (!png) die(png.error().message());
    const double raster_ms = ms_since(start);

    // pdftoppm counts pages from 1, so its page 2 is index 1 above and the "1" given to olv-doc
    // below. All three must change together.
    const double peer_ms = run({"pdftoppm", "-r", "150", "-f", "2", "-l", "2", pdf, (dir / "peer").string()});
    // This starts from the file and so repeats opening and layout, unlike the raster figure.
    const double process_ms =
        run({(bin / "olv-doc").string(), "render", docx.string(), "1", "--dpi", "150", "--out", (dir / "ours.png").string()});

    // A new renderer each round, so opening the file is included and nothing is carried over from
    // the renderer of the round before.
    start = Clock::now();
    auto renderer = page_renderer::DocumentRenderer::open(docx, 150.0f);
    if (!renderer) die(renderer.error().message());
    auto count = renderer->page_count();
    if (!count) die(count.error().message());
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (auto page = renderer->render_page(i); !page) die(page.error().message());
    }
    const double ocr_ms = ms_since(start);
    // Skipped only after all the work, so that each of the measured paths has been warmed.
    if (round == 0) continue;
    // Divided by the page count of this round's own layout; 90 ms for 30 pages is recorded as 3
    // ms.
    layout_per_page.push_back(layout_ms / static_cast<double>(pages));
    raster.push_back(raster_ms);
    peer.push_back(peer_ms);
    process.push_back(process_ms);
    ocr.push_back(ocr_ms);
  }
  // The peer's median is the divisor of both ratios, so below 1 means ours was faster.
  const double r = median(raster), p = median(peer), q = median(process);
  std::printf("pages: %zu\n", pages);
  std::printf("layout: %.2f ms per page (target <= 5)\n", median(layout_per_page));
  std::printf("one page at 150 DPI to PNG: %.1f ms; pdftoppm -r 150: %.1f ms; ratio %.2fx (target <= 1.5x)\n", r, p,
              r / p);
  std::printf("olv-doc render process (layout included): %.1f ms; ratio %.2fx\n", q, q / p);
  std::printf("page_count + every render_page: %.0f ms (%.1f ms per page)\n", median(ocr),
              median(ocr) / static_cast<double>(pages));
  fs::remove_all(dir);
  return 0;
}

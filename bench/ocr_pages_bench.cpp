// Page OCR without the model's own time: a 20-page Letter PDF (printed by
// chromium) read by ocr_document_pages with a scripted backend that answers
// at once, so the figure is rendering (in a document worker, as the
// application renders), PNG, base64 and hand-over. Against `pdftoppm -r 150
// -png` on the same file in the same run. Prints the median pages per second
// of each and the ratio ours / pdftoppm (target: at least 0.70).
//
//   ocr_pages_bench [rounds, default 5]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/median_timing.h"
#include "src/document_ocr/ocr_pages.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "src/document_worker/worker.h"
#include "src/state/headless_host.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPages = 20;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "ocr_pages_bench: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // The pages are rendered in document workers: this program started again.
  if (auto status = olv::document_worker::run_if_worker(argc, argv)) return *status;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "ocr-pages-bench");
  if (!dir) die(dir.error());
  const fs::path pdf = dir->path() / "letter-20.pdf";
  bench::run_or_die("/usr/bin/python3 '" OLV_OCR_PDF_SCRIPT "' '" + pdf.string() + "' " + std::to_string(kPages));

  olv::document_ocr::testing::OcrHub hub;
  olv::document_ocr::testing::ScriptedOcr ocr;
  auto host = std::make_shared<olv::state::HeadlessHost>(dir->path() / "data");
  const olv::download_manager::Downloads downloads;
  hub.place_files(dir->path() / "data" / "model");

  std::size_t pages_read = 0;
  auto ours = [&] {
    auto pages = olv::document_ocr::ocr_document_pages(host, downloads, pdf, std::nullopt, "Read this page");
    if (!pages) die(pages.error().full());
    pages_read = pages->size();
  };
  ours();  // the model load, once per process
  if (pages_read != kPages) die("read " + std::to_string(pages_read) + " pages");
  const fs::path out = dir->path() / "pdftoppm";
  fs::create_directories(out);
  auto peer = [&] { bench::run_or_die("pdftoppm -r 150 -png '" + pdf.string() + "' '" + (out / "p").string() + "'"); };
  peer();

  const double ours_ms = bench::median_ms(ours, rounds);
  const double peer_ms = bench::median_ms(peer, rounds);
  const double ours_rate = kPages * 1000.0 / ours_ms;
  const double peer_rate = kPages * 1000.0 / peer_ms;
  std::printf("OCR pages (scripted model), %d Letter pages at 150 DPI, median of %d\n", kPages, rounds);
  std::printf("  ocr_document_pages   %8.1f ms  %6.2f pages/s\n", ours_ms, ours_rate);
  std::printf("  pdftoppm -r 150 -png %8.1f ms  %6.2f pages/s\n", peer_ms, peer_rate);
  std::printf("  rate ours / pdftoppm %.2f (target >= 0.70)\n", ours_rate / peer_rate);
  return 0;
}

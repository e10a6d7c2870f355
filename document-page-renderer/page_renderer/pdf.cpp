#include "document-page-renderer/page_renderer/pdf.h"

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <SplashOutputDev.h>
#include <fontconfig/fontconfig.h>
#include <goo/GooString.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/image/codec.h"

namespace olv::page_renderer {
namespace {

// poppler reports its errors through one process-wide callback, on the thread
// that meets them; each load collects the messages of its own thread.
thread_local std::vector<std::string>* collected = nullptr;

void on_poppler_error(ErrorCategory, Goffset, const char* message) {
  if (!collected || !message) return;
  std::string text = message;
  // A repeated message is kept once.
  if (std::find(collected->begin(), collected->end(), text) == collected->end()) collected->push_back(std::move(text));
}

// poppler's settings (fonts, encodings) are process-wide and made once.
void init_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(on_poppler_error);
  });
}

std::once_flag fonts_once;
std::shared_future<void> fonts_ready;
std::atomic<bool> fonts_started{false};

struct Collect {
  std::vector<std::string> messages;
  Collect() { collected = &messages; }
  ~Collect() { collected = nullptr; }
  std::string text() const {
    std::string out;
    for (const auto& m : messages) {
      if (!out.empty()) out += "; ";
      out += m;
    }
    return out;
  }
};

}  // namespace

doc::Result<std::unique_ptr<PDFDoc>> load_pdf(const std::filesystem::path& path) {
  init_poppler();
  Collect collect;
  auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()));
  if (document->isOk()) return document;
  std::string reason;
  if (document->getErrorCode() == errEncrypted) {
    reason = "the document is encrypted";
  } else {
    reason = collect.text();
    if (reason.empty()) reason = "the file is not a readable PDF document";
  }
  return doc::fail(fmt::format("failed to load PDF {}: {}", path.string(), reason));
}

void prepare_fonts() {
  std::call_once(fonts_once, [] {
    try {
      fonts_ready = std::async(std::launch::async, [] {
                      fonts_started = true;
                      FcInit();
                    }).share();
    } catch (const std::system_error&) {
      // No thread to spare: poppler loads the set-up itself when it needs it.
    }
  });
}

doc::Result<std::unique_ptr<SplashBitmap>> rasterize_pdf_page(PDFDoc& document, int index, double dpi) {
  init_poppler();
  Collect collect;
  if (!(dpi > 0) || dpi > 10000) return doc::fail(fmt::format("invalid resolution {} DPI", dpi));
  if (index < 0 || index >= document.getNumPages()) return doc::fail(fmt::format("PDF page {} cannot be read", index + 1));
  const int number = index + 1;
  // The same bounds as for decoded images: a huge page or resolution is
  // refused before any pixel is allocated.
  const double w = std::ceil(document.getPageMediaWidth(number) * dpi / 72.0);
  const double h = std::ceil(document.getPageMediaHeight(number) * dpi / 72.0);
  const image::DecodeLimits limits;
  if (w > limits.max_side || h > limits.max_side || w * h > static_cast<double>(std::uint64_t{1} << 28)) {
    return doc::fail(fmt::format("PDF page {} at {} DPI would be {}x{} pixels, over the limit", number, dpi, w, h));
  }
  prepare_fonts();
  // A set-up under way is waited for; one whose thread has not run yet (a
  // busy machine) is done here instead (fontconfig keeps whichever ends first).
  if (fonts_ready.valid() && fonts_started) {
    fonts_ready.wait();
  } else {
    FcInit();
  }
  SplashColor paper{255, 255, 255};
  SplashOutputDev device(splashModeRGB8, 4, false, paper);
  device.setFontAntialias(true);
  device.setVectorAntialias(true);
  device.setFreeTypeHinting(false, false);
  device.startDoc(&document);
  document.displayPage(&device, number, dpi, dpi, 0, true, false, false);
  std::unique_ptr<SplashBitmap> bitmap(device.takeBitmap());
  if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 || !bitmap->getDataPtr()) {
    const std::string reason = collect.text();
    return doc::fail(fmt::format("PDF page {} cannot be rendered{}{}", number, reason.empty() ? "" : ": ", reason));
  }
  return bitmap;
}

}  // namespace olv::page_renderer

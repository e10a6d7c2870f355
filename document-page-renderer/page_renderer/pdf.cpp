#include "document-page-renderer/page_renderer/pdf.h"

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <SplashOutputDev.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <goo/GooString.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "document-page-renderer/page_renderer/pdf_form_fields.h"
#include "document-page-renderer/page_renderer/pdf_object_bounds.h"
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

namespace {

// The file's stated object numbers against its length, read through a
// private mapping; a file that cannot be mapped is left to the reader.
std::optional<std::string> implausible_numbers_in(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> reason;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      reason = implausible_object_numbers(std::string_view(static_cast<const char*>(map), size));
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return reason;
}

}  // namespace

doc::Result<std::unique_ptr<PDFDoc>> load_pdf(const std::filesystem::path& path, bool* rebuilt) {
  init_poppler();
  if (auto reason = implausible_numbers_in(path)) {
    return doc::fail(fmt::format("failed to load PDF {}: {}", path.string(), *reason));
  }
  Collect collect;
  // The reader may also rebuild the table later, while the document lives:
  // the flag outlives this call.
  auto rebuilding = std::make_shared<std::atomic<bool>>(false);
  auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()), std::nullopt, std::nullopt,
                                           nullptr, [rebuilding] { *rebuilding = true; });
  if (rebuilt) *rebuilt = *rebuilding;
  if (document->isOk()) {
    keep_form_fields_a_tree(*document);
    return document;
  }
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
  // The bitmap is the page's size at this resolution rounded up.
  double w = std::ceil(document.getPageMediaWidth(number) * dpi / 72.0);
  double h = std::ceil(document.getPageMediaHeight(number) * dpi / 72.0);
  if (document.getPageRotate(number) == 90 || document.getPageRotate(number) == 270) std::swap(w, h);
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
  // Drawn on white as pdftoppm draws, but with the coverage kept (a device
  // made without a paper colour keeps it): laying the paper under the ink is
  // left to paper_row, which does it only for rows with partial cover, on
  // whichever thread reads them.
  SplashColor paper{255, 255, 255};
  SplashOutputDev device(splashModeRGB8, 4, false, nullptr);
  device.setPaperColor(paper);
  device.setFontAntialias(true);
  device.setVectorAntialias(true);
  device.setFreeTypeHinting(false, false);
  device.startDoc(&document);
  document.displayPageSlice(&device, number, dpi, dpi, 0, true, false, false, 0, 0, static_cast<int>(w),
                            static_cast<int>(h));
  std::unique_ptr<SplashBitmap> bitmap(device.takeBitmap());
  if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 || !bitmap->getDataPtr()) {
    const std::string reason = collect.text();
    return doc::fail(fmt::format("PDF page {} cannot be rendered{}{}", number, reason.empty() ? "" : ": ", reason));
  }
  return bitmap;
}

namespace {

// Poppler's own rounding of x / 255.
inline std::uint8_t div255(int x) { return static_cast<std::uint8_t>((x + (x >> 8) + 0x80) >> 8); }

// The widest page a white row is kept for; wider pages write theirs.
constexpr int kWhiteRowPixels = 16384;

// Whether all `n` bytes from `p` on are `value`, eight at a time.
bool all_bytes(const std::uint8_t* p, int n, std::uint8_t value) {
  const std::uint64_t word = value * 0x0101010101010101ull;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, p + i, 8);
    if (eight != word) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

const std::uint8_t* white_row() {
  static const auto* row = [] {
    auto* r = new std::uint8_t[3 * kWhiteRowPixels];
    std::fill_n(r, 3 * kWhiteRowPixels, std::uint8_t{255});
    return r;
  }();
  return row;
}

}  // namespace

const std::uint8_t* paper_row(const SplashBitmap& bitmap, int y, std::uint8_t* scratch) {
  const int width = bitmap.getWidth();
  const auto* color = reinterpret_cast<const std::uint8_t*>(bitmap.getDataPtr()) +
                      static_cast<std::ptrdiff_t>(y) * bitmap.getRowSize();
  const std::uint8_t* cover = bitmap.getAlphaPtr();
  if (cover == nullptr) return color;
  cover += static_cast<std::ptrdiff_t>(y) * width;
  // Whole rows first: most rows of a page are bare paper.
  if (width <= kWhiteRowPixels && all_bytes(cover, width, 0x00)) return white_row();
  if (all_bytes(cover, width, 0xFF)) return color;
  auto pixel = [&](int x) {
    const int a = cover[x];
    const std::uint8_t* in = color + 3 * x;
    std::uint8_t* out = scratch + 3 * x;
    if (a == 0) {
      out[0] = out[1] = out[2] = 255;
    } else if (a == 255) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    } else {
      const int under = (255 - a) * 255;
      out[0] = div255(under + a * in[0]);
      out[1] = div255(under + a * in[1]);
      out[2] = div255(under + a * in[2]);
    }
  };
  // Eight pixels at a time where they are all bare or all inked.
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, cover + x, 8);
    if (eight == 0) {
      std::memset(scratch + 3 * x, 255, 24);
    } else if (eight == ~std::uint64_t{0}) {
      std::memcpy(scratch + 3 * x, color + 3 * x, 24);
    } else {
      for (int i = x; i < x + 8; ++i) pixel(i);
    }
  }
  for (; x < width; ++x) pixel(x);
  return scratch;
}

}  // namespace olv::page_renderer

#include "document-page-renderer/page_renderer/pdf.h"

#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace olv::page_renderer {
namespace {

// poppler reports its errors through one process-wide callback, on the thread
// that meets them; each load collects the messages of its own thread.
thread_local std::vector<std::string>* collected = nullptr;

void on_poppler_error(const std::string& message, void*) {
  if (!collected) return;
  // poppler-cpp puts the category in front ("error: ..."); the description
  // is the rest. A repeated message is kept once.
  std::string text = message;
  for (std::string_view category : {"error: ", "syntax error: ", "internal error: "}) {
    if (text.starts_with(category)) text.erase(0, category.size());
  }
  if (std::find(collected->begin(), collected->end(), text) == collected->end()) collected->push_back(std::move(text));
}

void install_error_callback() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(on_poppler_error, nullptr); });
}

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

doc::Result<std::unique_ptr<poppler::document>> load_pdf(const std::filesystem::path& path) {
  install_error_callback();
  Collect collect;
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  std::string reason;
  if (!document) {
    reason = collect.text();
    if (reason.empty()) reason = "the file is not a readable PDF document";
  } else if (document->is_locked()) {
    reason = "the document is encrypted";
  }
  if (!reason.empty()) return doc::fail(fmt::format("failed to load PDF {}: {}", path.string(), reason));
  return document;
}

doc::Result<poppler::image> rasterize_pdf_page(const poppler::document& document, int index, double dpi) {
  install_error_callback();
  Collect collect;
  if (!(dpi > 0) || dpi > 10000) return doc::fail(fmt::format("invalid resolution {} DPI", dpi));
  std::unique_ptr<poppler::page> page(document.create_page(index));
  if (!page) return doc::fail(fmt::format("PDF page {} cannot be read", index + 1));
  // The same bounds as for decoded images: a huge page or resolution is
  // refused before any pixel is allocated.
  const poppler::rectf box = page->page_rect();
  const double w = std::ceil(box.width() * dpi / 72.0);
  const double h = std::ceil(box.height() * dpi / 72.0);
  const image::DecodeLimits limits;
  if (w > limits.max_side || h > limits.max_side || w * h > static_cast<double>(std::uint64_t{1} << 28)) {
    return doc::fail(fmt::format("PDF page {} at {} DPI would be {}x{} pixels, over the limit", index + 1, dpi, w, h));
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_argb32);
  poppler::image img = renderer.render_page(page.get(), dpi, dpi);
  if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) {
    const std::string reason = collect.text();
    return doc::fail(fmt::format("PDF page {} cannot be rendered{}{}", index + 1, reason.empty() ? "" : ": ", reason));
  }
  return img;
}

}  // namespace olv::page_renderer

#pragma once

// The DOCX layout engine's entry: a `LayoutInput` in, positioned pages, the
// fonts they use, the heading outline and the metadata out.

#include <string>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/paginator.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

// A layout's facts besides its pages.
struct LayoutSummary {
  std::uint32_t page_count = 0;
  std::vector<OutlineEntry> outline;
  std::optional<DocumentMetadata> metadata;
};

class Engine {
 public:
  Engine() = default;
  // Every page kept.
  LResult<LayoutResult> layout(const LayoutInput& input);
  // Each page handed to `visit` as soon as it is finished, and the body's
  // blocks laid out as pagination reaches them: neither pages nor blocks
  // are kept, so that memory follows the largest page, not the page count.
  // A page comes whole but for its page-count fields, which show their
  // placeholder until `show_page_count` gives them the count. The pages'
  // fonts are `fonts().all_font_data()` at the time. A failure can come
  // after pages were handed out; they are then to be dropped.
  LResult<LayoutSummary> layout_pages(const LayoutInput& input, const PageSink& visit);
  void show_page_count(PageFrame& page, std::uint32_t count) const;
  // Page `index` (from 0) alone and whole, the others dropped as they come;
  // nothing when the document has fewer pages.
  LResult<std::optional<PageFrame>> layout_page(const LayoutInput& input, std::uint32_t index);
  FontManager& fonts() { return fonts_; }

 private:
  FontManager fonts_;
};

// A fresh engine and font manager for every call; nothing is kept.
LResult<LayoutResult> layout_document(const LayoutInput& input);

// The heading level of a paragraph style (1 to 9), from a "HeadingN" id or a
// "heading N" style name.
std::optional<std::uint32_t> heading_level(std::string_view style_id, const StyleSheet& styles);

// The result as one JSON object (pages, fonts, outline, metadata).
std::string layout_result_json(const LayoutResult& result);

}  // namespace olv::dovrex::layout

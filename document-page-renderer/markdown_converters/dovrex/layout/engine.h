#pragma once

// The DOCX layout engine's entry: a `LayoutInput` in, positioned pages, the
// fonts they use, the heading outline and the metadata out.

#include <string>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

class Engine {
 public:
  Engine() = default;
  LResult<LayoutResult> layout(const LayoutInput& input);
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

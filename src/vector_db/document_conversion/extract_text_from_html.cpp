/*
 * Runs the HTML through the given converter, or in this process when there is none, and falls back
 * to the input itself on failure.
 */
#include "src/vector_db/document_conversion/extract_text_from_html.h"

#include "src/vector_db/document_conversion/html_to_markdown.h"

namespace olv::vector_db::document_conversion {

std::string extract_text_from_html(std::string_view html, const ConvertText& convert) {
  if (!convert) return html_to_markdown(html).value_or(std::string(html));
  auto markdown = convert(html);
  if (!markdown) return std::string(html);
  return std::move(*markdown);
}

}  // namespace olv::vector_db::document_conversion

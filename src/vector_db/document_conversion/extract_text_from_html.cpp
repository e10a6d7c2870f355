#include "src/vector_db/document_conversion/extract_text_from_html.h"

#include "src/vector_db/document_services.h"

namespace olv::vector_db::document_conversion {

std::string extract_text_from_html(std::string_view html) {
  auto markdown = document_services().convert_html(html);
  if (!markdown) return std::string(html);
  return std::move(*markdown);
}

}  // namespace olv::vector_db::document_conversion

#pragma once

#include <string>
#include <string_view>

namespace olv::vector_db::document_conversion {

// HTML (a whole document or a fragment) as markdown: headings, paragraphs,
// links, lists, emphasis, code, block quotes and tables; head, script and
// style are dropped. Never fails: when the HTML cannot be converted the input
// comes back unchanged.
std::string extract_text_from_html(std::string_view html);

}  // namespace olv::vector_db::document_conversion

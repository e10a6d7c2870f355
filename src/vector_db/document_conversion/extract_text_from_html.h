#pragma once

#include <string>
#include <string_view>

namespace olv::vector_db::document_conversion {

// HTML as markdown through the installed HTML converter (document_services:
// a document worker in the application, html_to_markdown in this process
// otherwise). Never fails: when the HTML cannot be converted the input comes
// back unchanged.
std::string extract_text_from_html(std::string_view html);

}  // namespace olv::vector_db::document_conversion

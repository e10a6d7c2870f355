#pragma once

#include <string>
#include <string_view>

#include "src/vector_db/document_services.h"

namespace olv::vector_db::document_conversion {

// HTML as markdown through `convert` (the application's HTML converter: a
// document worker; empty: html_to_markdown in this process). Never fails:
// when the HTML cannot be converted the input comes back unchanged.
std::string extract_text_from_html(std::string_view html, const ConvertText& convert = {});

}  // namespace olv::vector_db::document_conversion

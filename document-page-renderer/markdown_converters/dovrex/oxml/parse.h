#pragma once

// Readers of the package's XML parts into the records of model.h. Each fails
// with a message naming the part when the XML is not well formed or nests
// past the reader's bounds.

#include <string_view>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/model.h"

namespace olv::dovrex::oxml {

// Tables nest at most this deep; element wrappers (content controls, smart
// tags, ...) at most kMaxWrapperDepth.
inline constexpr int kMaxTableDepth = 64;
inline constexpr int kMaxWrapperDepth = 256;

doc::Result<CT_Document> parse_document(std::string_view xml, std::string_view part_name);
doc::Result<CT_Styles> parse_styles(std::string_view xml, std::string_view part_name);
doc::Result<CT_Numbering> parse_numbering(std::string_view xml, std::string_view part_name);
doc::Result<CT_Footnotes> parse_notes(std::string_view xml, std::string_view part_name);
doc::Result<CT_HdrFtr> parse_header_footer(std::string_view xml, std::string_view part_name);
doc::Result<Theme> parse_theme(std::string_view xml, std::string_view part_name);
doc::Result<CoreProperties> parse_core_properties(std::string_view xml, std::string_view part_name);

}  // namespace olv::dovrex::oxml

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olv::vector_db::document_conversion {

// HTML (a whole document or a fragment) as markdown: headings, paragraphs,
// links, lists, emphasis, code, block quotes and tables; head, script and
// style are dropped. Nothing when the parser gives no tree. Runs in this
// process: pages from outside go through extract_text_from_html, which the
// application points at a document worker.
std::optional<std::string> html_to_markdown(std::string_view html);

// Why html_to_markdown gave nothing.
inline constexpr std::string_view kUnreadableHtml = "the HTML converter could not read the page";

}  // namespace olv::vector_db::document_conversion

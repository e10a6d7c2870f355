#pragma once

// The requests a document worker answers: the operation's name, then its
// arguments; the fields of an ok answer follow. Paths are sent as their bytes.
//
//   markdown      PATH                 -> MARKDOWN      PDF or DOCX by the extension
//   convert       PATH                 -> MARKDOWN      the multi-format converter
//   html          HTML                 -> MARKDOWN
//   page-count    PATH DPI             -> COUNT
//   render-page   PATH DPI INDEX       -> PNG INDEX WIDTH HEIGHT
//   docx-layout   PATH                 -> JSON          the laid-out pages
//   search-links  HTML                 -> LINKS         a results page's links
//
// DPI is a decimal float; counts, indexes and sizes are decimal integers;
// LINKS is each link's href and text, packed (message.h).

#include <string_view>

namespace olv::document_worker::operation {

inline constexpr std::string_view kMarkdown = "markdown";
inline constexpr std::string_view kConvert = "convert";
inline constexpr std::string_view kHtml = "html";
inline constexpr std::string_view kPageCount = "page-count";
inline constexpr std::string_view kRenderPage = "render-page";
inline constexpr std::string_view kDocxLayout = "docx-layout";
inline constexpr std::string_view kSearchLinks = "search-links";

}  // namespace olv::document_worker::operation

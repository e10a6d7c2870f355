#pragma once

#include <string>
#include <string_view>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::docx {

// A Word package's body as markdown, from a walk over word/document.xml that
// knows a handful of element names by their usual prefixes.
Result<std::string> parse_docx(std::string_view content, CallContext& ctx);

}  // namespace quillet::docx

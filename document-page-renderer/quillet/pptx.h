#pragma once

#include <string>
#include <string_view>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::pptx {

// Each slide part in archive order as "## Slide number N" and its text.
Result<std::string> parse_pptx(std::string_view content, CallContext& ctx);

}  // namespace quillet::pptx

#pragma once

#include <string>
#include <string_view>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::opendoc {

// An OpenDocument text or presentation's content.xml as markdown.
Result<std::string> parse_opendoc(std::string_view content, CallContext& ctx);

}  // namespace quillet::opendoc

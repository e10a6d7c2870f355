#pragma once

// Office files saved with a password cannot be read without it; the
// converters' failures on them say so instead of naming what did not parse.

#include <string_view>

#include "document-page-renderer/quillet/context.h"

namespace quillet {

// An Office Open XML document wrapped in a compound file with its key data,
// a legacy workbook whose records turn encrypted (FILEPASS) with another
// password than the built-in one, or an OpenDocument package whose manifest
// gives encryption data for its parts.
bool password_protected(std::string_view content, CallContext& ctx);

}  // namespace quillet

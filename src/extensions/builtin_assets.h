#pragma once

// The bridge script, theme stylesheet and theme module that the extension web
// server sends from memory.

#include <optional>
#include <string_view>

namespace olv::extensions {

struct BuiltinFile {
  std::string_view content_type;
  std::string_view bytes;
};

// The built-in file at the request path ("bridge/extension-bridge.js",
// "shared/olv-extension-theme.css", "shared/olv-extension-theme.js").
std::optional<BuiltinFile> builtin_file(std::string_view route);

}  // namespace olv::extensions

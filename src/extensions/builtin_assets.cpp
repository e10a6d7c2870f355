/*
 * Looks up an extension web file by its exact route and answers its content type and bytes from
 * static buffers filled once per process. The answer holds views into those buffers, not copies of
 * them.
 */
#include "src/extensions/builtin_assets.h"

#include <array>
#include <string>

#include "platform/shell/asset_table.h"
#include "src/extensions/embedded_files.h"

namespace olv::extensions {
namespace {

struct Builtin {
  std::string_view route;
  std::string_view content_type;
  std::string bytes;
};

// Unpacked once, on first use; the server answers from these buffers.
const std::array<Builtin, 3>& builtins() {
  static const std::array<Builtin, 3> files = [] {
    const shell::AssetTable table(embedded_files());
    // A key the table can't supply becomes an empty body, so its route still answers a file.
    auto get = [&](std::string_view key) { return table.get(key).value_or(std::string()); };
    return std::array<Builtin, 3>{
        Builtin{"bridge/extension-bridge.js", "application/javascript; charset=utf-8", get("/bridge/extension-bridge.js")},
        Builtin{"shared/olv-extension-theme.css", "text/css; charset=utf-8", get("/shared/olv-extension-theme.css")},
        Builtin{"shared/olv-extension-theme.js", "application/javascript; charset=utf-8",
                get("/shared/olv-extension-theme.js")}};
  }();
  return files;
}

}  // namespace

std::optional<BuiltinFile> builtin_file(std::string_view route) {
  // Routes carry no leading slash, unlike the keys of the table.
  for (const auto& b : builtins())
    if (b.route == route) return BuiltinFile{b.content_type, b.bytes};
  return std::nullopt;
}

}  // namespace olv::extensions

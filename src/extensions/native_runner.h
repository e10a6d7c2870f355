#pragma once

// Running an extension's native program once: one JSON request on its
// standard input, one JSON reply on its standard output.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/json/node.h"
#include "src/extensions/manifest.h"

namespace olv::extensions {

// The canonical program path, which must be a file inside the canonical
// extension folder.
std::expected<std::filesystem::path, std::string> resolve_native_binary_path(const std::filesystem::path& folder,
                                                                             const std::string& binary_path);

// Starts the program with the binary's args in the extension folder, writes
// the request while collecting its output, waits at most 60 s, logs the run
// and its output lines, and interprets the reply. A program still running at
// the limit is left running and reaped when it ends.
std::expected<json::Value, std::string> invoke_native_binary(const std::string& extension_id,
                                                             const std::filesystem::path& folder,
                                                             const ExtensionNativeBinary& binary,
                                                             const std::string& function, json::Value args);

}  // namespace olv::extensions

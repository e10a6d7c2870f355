#pragma once

// Capability discovery: what an extension may use of the host, from its
// manifest alone.

#include <string_view>

#include "platform/json/node.h"
#include "src/extensions/manifest.h"

namespace olv::extensions::host {

json::Value extension_filesystem_capabilities(const ExtensionManifest& manifest);
json::Value extension_storage_capabilities(const ExtensionManifest& manifest);
json::Value extension_builtin_tools_capabilities();
json::Value extension_builtin_tools_mcp_capabilities();

// The whole answer of get_app_info for the caller.
json::Value get_app_info(std::string_view extension_id, const ExtensionManifest& manifest);

}  // namespace olv::extensions::host

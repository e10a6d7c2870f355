#include "src/extensions/extension_manager.h"

#include <algorithm>

#include "platform/json/write.h"

namespace olv::extensions {

std::string_view to_string(ExtensionInstallType type) {
  return type == ExtensionInstallType::Developer ? "developer" : "installed";
}

json::Ordered write_json(const ExtensionInfo& info) {
  return json::ObjectWriter()
      .field("id", info.id)
      .field("name", info.name)
      .field("version", info.version)
      .field("author", info.author)
      .field("description", info.description)
      .field("entry", info.entry)
      .field("permissions", info.permissions)
      .field("hasNativeCode", info.has_native_code)
      .field("nativeFunctions", info.native_functions)
      .field("installedPath", info.installed_path)
      .field("installType", info.install_type)
      .done();
}

ExtensionInfo loaded_extension_info(const LoadedExtension& extension) {
  const ExtensionManifest& m = extension.manifest;
  return ExtensionInfo{m.id,
                       m.name,
                       m.version,
                       m.author,
                       m.description,
                       m.entry,
                       m.permissions,
                       m.native.has_value(),
                       m.native_function_names(),
                       extension.installed_path.string(),
                       std::string(to_string(extension.install_type))};
}

std::vector<ExtensionInfo> ExtensionManager::list_extensions() const {
  std::vector<ExtensionInfo> list;
  list.reserve(extensions.size());
  for (const auto& [id, extension] : extensions) list.push_back(loaded_extension_info(extension));
  std::stable_sort(list.begin(), list.end(), [](const ExtensionInfo& a, const ExtensionInfo& b) { return a.name < b.name; });
  return list;
}

}  // namespace olv::extensions

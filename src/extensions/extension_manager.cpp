#include "src/extensions/extension_manager.h"

#include <algorithm>

namespace olv::extensions {

std::string_view to_string(ExtensionInstallType type) {
  return type == ExtensionInstallType::Developer ? "developer" : "installed";
}

OLV_JSON_FIELDS_IO(ExtensionInfo)

ExtensionInfo loaded_extension_info(const LoadedExtension& extension) {
  ExtensionInfo info;
  json::assign_by_name(info, extension.manifest);
  info.has_native_code = extension.manifest.native.has_value();
  info.native_functions = extension.manifest.native_function_names();
  info.installed_path = extension.installed_path.string();
  info.install_type = std::string(to_string(extension.install_type));
  return info;
}

void ExtensionManager::replace_extensions(ExtensionMap found, std::optional<std::string_view> reinstalled) {
  for (auto& [id, extension] : found) {
    const auto before = extensions.find(id);
    if (before != extensions.end() && id != reinstalled) {
      extension.installation = before->second.installation;
    } else {
      extension.installation = ++installations;
    }
  }
  extensions = std::move(found);
}

std::vector<ExtensionInfo> ExtensionManager::list_extensions() const {
  std::vector<ExtensionInfo> list;
  list.reserve(extensions.size());
  for (const auto& [id, extension] : extensions) list.push_back(loaded_extension_info(extension));
  std::stable_sort(list.begin(), list.end(), [](const ExtensionInfo& a, const ExtensionInfo& b) { return a.name < b.name; });
  return list;
}

}  // namespace olv::extensions

#pragma once

// The extension registry: the extensions root, the web server's address and
// the extensions found under the root. One instance lives in the shared state
// behind a reader-writer lock; it changes only by a whole new map.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/fields.h"
#include "src/extensions/manifest.h"

namespace olv::extensions {

enum class ExtensionInstallType { Installed, Developer };

// "installed" or "developer".
std::string_view to_string(ExtensionInstallType type);

struct LoadedExtension {
  ExtensionManifest manifest;  // parsed and valid
  // Where the files come from: the entry itself, or a developer's canonical
  // source folder.
  std::filesystem::path installed_path;
  // The entry under the extensions root.
  std::filesystem::path mount_path;
  ExtensionInstallType install_type = ExtensionInstallType::Installed;
  // Which installation of the id this is: a refresh keeps it, installing the
  // id again gives a new one. A call made to one installation never runs
  // another's program.
  std::uint64_t installation = 0;
};

// Public extension metadata surfaced to the UI.
struct ExtensionInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string entry;
  std::vector<std::string> permissions;
  bool has_native_code = false;
  std::vector<std::string> native_functions;
  std::string installed_path;
  std::string install_type;

  static constexpr json::Form kJsonForm{.name = "ExtensionInfo", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("version", r.version);
    f("author", r.author);
    f("description", r.description);
    f("entry", r.entry);
    f("permissions", r.permissions);
    f("has_native_code", r.has_native_code);
    f("native_functions", r.native_functions);
    f("installed_path", r.installed_path);
    f("install_type", r.install_type);
  }
};

json::Status read_json(json::Node n, ExtensionInfo& out);
json::Ordered write_json(const ExtensionInfo& info);

ExtensionInfo loaded_extension_info(const LoadedExtension& extension);

using ExtensionMap = std::unordered_map<std::string, LoadedExtension>;

struct ExtensionManager {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> base_url;
  ExtensionMap extensions;
  std::uint64_t installations = 0;  // the last installation number given

  // Puts `found` in place of the table: an extension that stays keeps its
  // installation number unless it is `reinstalled`; the others get new ones.
  void replace_extensions(ExtensionMap found, std::optional<std::string_view> reinstalled = std::nullopt);

  // Every extension's description, sorted by name in byte order (stable).
  std::vector<ExtensionInfo> list_extensions() const;
};

}  // namespace olv::extensions

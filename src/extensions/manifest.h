#pragma once

// The manifest "extension.json" that every extension carries, its native
// section, and the rules an extension must meet before it is loaded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"

namespace olv::extensions {

// The permission that allows an extension to run its native programs.
inline constexpr std::string_view kNativeCodePermission = "native_code";

// The one request/reply protocol native programs speak.
std::string default_native_protocol();

struct ExtensionNativeBinary {
  std::string id;
  std::string path;  // relative to the extension's folder
  std::vector<std::string> targets;  // empty: every platform
  std::vector<std::string> functions;
  std::string protocol = default_native_protocol();
  std::vector<std::string> args;

  static constexpr json::Form kJsonForm{.name = "ExtensionNativeBinary"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("path", r.path);
    f("targets", r.targets, json::defaulted);
    f("functions", r.functions, json::defaulted);
    f("protocol", r.protocol, json::defaulted);
    f("args", r.args, json::defaulted);
  }

  friend bool operator==(const ExtensionNativeBinary&, const ExtensionNativeBinary&) = default;
};

struct ExtensionNativeConfig {
  std::vector<ExtensionNativeBinary> binaries;

  static constexpr json::Form kJsonForm{.name = "ExtensionNativeConfig"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("binaries", r.binaries, json::defaulted);
  }

  // The first rule the section breaks, or none.
  std::optional<std::string> validate() const;

  friend bool operator==(const ExtensionNativeConfig&, const ExtensionNativeConfig&) = default;
};

struct ExtensionManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string entry;
  std::vector<std::string> permissions;
  std::optional<ExtensionNativeConfig> native;
  std::optional<std::string> checksum;

  static constexpr json::Form kJsonForm{.name = "ExtensionManifest"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("version", r.version);
    f("author", r.author, json::defaulted);
    f("description", r.description, json::defaulted);
    f("entry", r.entry);
    f("permissions", r.permissions, json::defaulted);
    f("native", r.native);
    f("checksum", r.checksum);
  }

  // The first rule the manifest breaks, or none. Looks at nothing on disk.
  std::optional<std::string> validate() const;
  // Exact, byte-for-byte match.
  bool has_permission(std::string_view permission) const;
  // Every native function name once, in order of first appearance.
  std::vector<std::string> native_function_names() const;

  friend bool operator==(const ExtensionManifest&, const ExtensionManifest&) = default;
};

json::Status read_json(json::Node n, ExtensionNativeBinary& out);
json::Status read_json(json::Node n, ExtensionNativeConfig& out);
json::Status read_json(json::Node n, ExtensionManifest& out);
json::Ordered write_json(const ExtensionNativeBinary& binary);
json::Ordered write_json(const ExtensionNativeConfig& config);
json::Ordered write_json(const ExtensionManifest& manifest);

// The rule an extension id breaks, or none: the id is the extension's mount
// name under the extensions root.
std::optional<std::string> validate_extension_id(std::string_view id);

// Reads a manifest from the whole text of its file; does not validate. The
// failure is the JSON reader's text (repeated keys are refused).
json::Result<ExtensionManifest> parse_manifest(std::string_view text);

}  // namespace olv::extensions

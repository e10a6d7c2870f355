/*
 * Checks whether a parsed extension manifest is usable and answers questions about its permissions
 * and native functions. The validators return the first problem as a message and nullopt when
 * there is none, so a result that holds a value means failure. The manifest check covers the id
 * and the plain fields first and hands over to the native configuration when the permission for
 * native code is present. None of them touches the disk.
 */
#include "src/extensions/manifest.h"

#include <algorithm>
#include <fmt/format.h>

#include "platform/url/utf8.h"

namespace olv::extensions {
namespace {

bool blank(std::string_view text) { return url::trim_white_space(text).empty(); }

// An empty text passes, so callers test for emptiness first.
bool only_chars(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos;
  });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Without a '-' find returns npos and the whole text is kept: \"linux-x64\" and \"linux\" both
// give \"linux\".
std::string_view os_part(std::string_view target) { return target.substr(0, target.find('-')); }

// A target without an architecture stands for the whole system: \"linux\" overlaps \"linux-x64\",
// but \"linux-x64\" and \"linux-arm64\" do not overlap.
bool targets_overlap(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool a_bare = a.find('-') == std::string_view::npos;
  const bool b_bare = b.find('-') == std::string_view::npos;
  return os_part(a) == os_part(b) && (a_bare || b_bare);
}

// An empty list means no restriction, so it overlaps with any other list.
bool target_lists_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return true;
  for (const auto& x : a)
    for (const auto& y : b)
      if (targets_overlap(x, y)) return true;
  return false;
}

}  // namespace

std::string default_native_protocol() { return "stdio-json-v1"; }

std::optional<std::string> ExtensionNativeConfig::validate() const {
  if (binaries.empty()) return "native.binaries must not be empty";
  // Refers into `binaries` without copying, which holds because the list does not change during
  // this const call.
  struct Declaration {
    std::string_view function;
    const ExtensionNativeBinary* binary;
  };
  std::vector<Declaration> declared;
  for (std::size_t i = 0; i < binaries.size(); ++i) {
    const ExtensionNativeBinary& b = binaries[i];
    if (blank(b.id)) return "native binary id must not be empty";
    if (!only_chars(b.id, "-_"))
      return "native binary id may only contain lowercase ascii letters, numbers, '-' and '_'";
    if (blank(b.path)) return "native binary path must not be empty";
    if (b.path.find("..") != std::string::npos) return "native binary path may not contain '..'";
    // front() needs a path that is not empty, which the blank test above has ensured.
    if (b.path.front() == '/' || b.path.front() == '\\')
      return "native binary path must be relative to the extension root";
    if (b.functions.empty()) return fmt::format("native binary '{}' must expose at least one function", b.id);
    for (const auto& f : b.functions) {
      if (blank(f)) return fmt::format("native binary '{}' contains an empty function name", b.id);
      if (!only_chars(f, "_.")) return fmt::format("native function '{}' contains unsupported characters", f);
    }
    if (b.protocol != default_native_protocol())
      return fmt::format("native binary '{}' uses unsupported protocol '{}'", b.id, b.protocol);
    for (std::size_t j = 0; j < i; ++j)
      if (binaries[j].id == b.id) return fmt::format("duplicate native binary id '{}'", b.id);
    for (const auto& f : b.functions) {
      // Two binaries may offer the same function as long as no target fits both, so the choice of
      // binary stays unambiguous. A function listed twice in one binary is caught as well, because
      // its target list overlaps with itself.
      for (const auto& earlier : declared)
        if (earlier.function == f && target_lists_overlap(earlier.binary->targets, b.targets))
          return fmt::format("native function '{}' is declared for overlapping targets in '{}' and '{}'", f,
                             earlier.binary->id, b.id);
      declared.push_back({f, &b});
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate_extension_id(std::string_view id) {
  if (id.empty()) return "extension id must not be empty";
  if (!only_chars(id, "-_")) return "extension id may only contain lowercase ascii letters, numbers, '-' and '_'";
  // The mount name is the id: these would replace or shadow the files the web
  // server serves to every extension.
  if (id == "shared" || id == "bridge")
    return fmt::format("extension id '{}' is reserved for the application's own files", id);
  return std::nullopt;
}

std::optional<std::string> ExtensionManifest::validate() const {
  if (auto broken = validate_extension_id(id)) return broken;
  if (blank(name)) return "extension name must not be empty";
  if (blank(entry)) return "extension entry must not be empty";
  if (entry.find("..") != std::string::npos) return "extension entry may not contain '..'";
  // The permission and the native section must appear together: either one without the other is an
  // error, so native code cannot be shipped without being declared.
  if (has_permission(kNativeCodePermission)) {
    if (!native)
      return fmt::format("extension manifest includes '{}' permission but no native configuration",
                         kNativeCodePermission);
    return native->validate();
  }
  if (native)
    return fmt::format("extension manifest includes native binaries but is missing '{}' permission",
                       kNativeCodePermission);
  return std::nullopt;
}

bool ExtensionManifest::has_permission(std::string_view permission) const { return contains(permissions, permission); }

std::vector<std::string> ExtensionManifest::native_function_names() const {
  std::vector<std::string> names;
  if (!native) return names;
  // A function offered by several binaries for different targets is listed once, at the place of
  // its first declaration.
  for (const auto& b : native->binaries)
    for (const auto& f : b.functions)
      if (!contains(names, f)) names.push_back(f);
  return names;
}

OLV_JSON_FIELDS_IO(ExtensionNativeBinary)
OLV_JSON_FIELDS_IO(ExtensionNativeConfig)
OLV_JSON_FIELDS_IO(ExtensionManifest)

json::Result<ExtensionManifest> parse_manifest(std::string_view text) { return json::read_text<ExtensionManifest>(text); }

}  // namespace olv::extensions

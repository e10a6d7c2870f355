#pragma once

// Building blocks that turn a dashboard package into a folder on disk: the
// distribution manifest, the payload archive, the one extension folder inside
// it, a recursive copy and the manifest of a folder. None touches the registry.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "src/extensions/manifest.h"

namespace olv::extensions {

// The "extension.json" published under a package address. Values stay as
// received; validation trims copies only.
struct DashboardExtensionDistributionManifest {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::string payload_sha256;

  // The six keys in declaration order; author and description null when absent.
  static constexpr json::Form kJsonForm{.name = "DashboardExtensionDistributionManifest", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("version", r.version);
    f("author", r.author);
    f("description", r.description);
    f("payload_sha256", r.payload_sha256);
  }
};

json::Status read_json(json::Node n, DashboardExtensionDistributionManifest& out);
json::Ordered write_json(const DashboardExtensionDistributionManifest& manifest);

std::optional<std::string> validate_dashboard_extension_distribution_manifest(
    const DashboardExtensionDistributionManifest& manifest);

// The slowest transfer from a package host that still counts as alive: a
// host that sends headers and then nothing fails after this many seconds.
inline constexpr long kPackageHostLowSpeedBytesPerSecond = 1024;
inline constexpr long kPackageHostLowSpeedSeconds = 20;

// One GET of "<address without surrounding space and trailing slashes>/extension.json"
// with Cache-Control no-cache, read (at most the 1 MiB a manifest may hold, at
// the package hosts' lowest speed) and validated.
std::expected<DashboardExtensionDistributionManifest, std::string>
fetch_dashboard_extension_distribution_manifest_from_package_url(std::string_view package_url);

inline constexpr std::size_t kMaxArchiveEntries = 20'000;
inline constexpr std::uint64_t kMaxArchiveUnpackedBytes = 536'870'912;

// Extracts an xz-compressed tar archive into an existing folder. Only regular
// files and folders are accepted; paths must stay inside the folder; at most
// 20,000 entries and 512 MiB of file data. What was written before a failure
// stays (the caller discards the folder).
std::optional<std::string> extract_dashboard_extension_archive(const std::filesystem::path& archive,
                                                               const std::filesystem::path& destination);

// The folder holding "extension.json": the extraction folder itself, or its
// only sub-folder that holds one.
std::expected<std::filesystem::path, std::string> find_single_extension_root(const std::filesystem::path& extracted);

// Copies folders and regular files (links followed) into an existing folder;
// anything else, a dangling link included, is skipped.
std::optional<std::string> copy_dir_recursive(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

// The folder's "extension.json", read and checked against the manifest rules.
std::expected<ExtensionManifest, std::string> load_manifest(const std::filesystem::path& folder);

// Lower-case trimmed copy; true when it is 64 hexadecimal characters.
std::string normalize_sha256(std::string_view digest);
bool is_sha256_hex(std::string_view digest);

}  // namespace olv::extensions

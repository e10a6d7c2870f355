#include "src/extensions/discovery.h"

#include <fmt/format.h>

#include "platform/url/utf8.h"
#include "src/extensions/developer_mount.h"
#include "src/extensions/file_io.h"
#include "src/state/host.h"

namespace olv::extensions {
namespace fs = std::filesystem;

std::expected<std::optional<LoadedExtension>, std::string> load_extension_entry(const fs::path& entry) {
  auto followed = file_io::metadata(entry, true);
  if (!followed || !file_io::is_dir(*followed)) return std::nullopt;

  auto source = developer_source_path(entry);
  if (!source) return std::unexpected(std::move(source.error().text));
  const fs::path manifest_folder = source->value_or(entry);
  const fs::path manifest_path = manifest_folder / "extension.json";
  if (!*source && !file_io::exists(manifest_path)) return std::nullopt;

  auto text = file_io::read_text(manifest_path);
  if (!text) return std::unexpected(fmt::format("read extension manifest failed: {}: {}", manifest_path.string(), text.error()));
  auto manifest = parse_manifest(*text);
  if (!manifest)
    return std::unexpected(
        fmt::format("parse extension manifest failed: {}: {}", manifest_path.string(), manifest.error().message()));
  if (auto broken = manifest->validate()) return std::unexpected(*broken);

  auto own = file_io::metadata(entry, false);
  if (!own) return std::unexpected(fmt::format("read extension metadata failed: {}: {}", entry.string(), own.error()));
  ExtensionInstallType type = ExtensionInstallType::Installed;
  if (file_io::is_link(*own)) {
    type = ExtensionInstallType::Developer;
  } else {
    auto again = developer_source_path(entry);
    if (!again) return std::unexpected(std::move(again.error().text));
    if (*again) type = ExtensionInstallType::Developer;
  }
  return LoadedExtension{std::move(*manifest), manifest_folder, entry, type};
}

namespace {

std::expected<ExtensionMap, std::string> scan(const fs::path& root,
                                              const std::function<void(const std::string&)>* skipped) {
  ExtensionMap map;
  if (!file_io::metadata(root, true)) return map;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::unexpected("read_dir failed: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("read_dir entry failed: " + ec.message());
    auto loaded = load_extension_entry(it->path());
    std::optional<std::string> broken;
    if (!loaded) {
      broken = loaded.error();
    } else if (*loaded && map.contains((*loaded)->manifest.id)) {
      broken = "duplicate extension id discovered: " + (*loaded)->manifest.id;
    }
    if (broken) {
      if (!skipped) return std::unexpected(*broken);
      (*skipped)(*broken);
      continue;
    }
    if (*loaded) {
      std::string id = (*loaded)->manifest.id;
      map.emplace(std::move(id), std::move(**loaded));
    }
  }
  if (ec) return std::unexpected("read_dir entry failed: " + ec.message());
  return map;
}

}  // namespace

std::expected<fs::path, std::string> extension_root(const state::Host& host) {
  auto data = host.app_data_dir();
  if (!data) return std::unexpected("app_data_dir not available: " + data.error());
  return *data / "extensions";
}

std::expected<std::optional<fs::path>, MountError> developer_source_path(const fs::path& entry) {
  const std::string name = entry.filename().string();
  // What failed at a path, then the system's reason: the path as it is, and
  // in the form without paths as `shown`.
  auto failed = [](std::string_view what, const fs::path& path, std::string_view shown, std::string_view reason) {
    return std::unexpected(MountError{fmt::format("{}: {}: {}", what, path.string(), reason),
                                      fmt::format("{}: {}: {}", what, shown, reason)});
  };
  auto own = file_io::metadata(entry, false);
  if (!own) return failed("read extension metadata failed", entry, name, own.error());
  if (file_io::is_link(*own)) {
    auto target = file_io::canonical(entry);
    if (!target) return failed("canonicalize developer mount failed", entry, name, target.error());
    return std::optional<fs::path>(*target);
  }
  const fs::path marker = entry / kDeveloperMarker;
  if (!file_io::metadata(marker, false)) return std::nullopt;
  // A marker among other files is package content, never ours: the folder
  // stays an ordinary entry and the marker is not read.
  auto mount = is_developer_mount_folder(entry);
  if (!mount) return failed("read developer mount failed", entry, name, mount.error());
  if (!*mount) return std::nullopt;
  const std::string shown_marker = name + "/" + std::string(kDeveloperMarker);
  auto text = file_io::read_text(marker);
  if (!text) return failed("read developer source marker failed", marker, shown_marker, text.error());
  const fs::path source{std::string(url::trim_white_space(*text))};
  auto st = source.empty() ? std::expected<struct stat, std::string>(std::unexpected("")) : file_io::metadata(source, true);
  if (!st || !file_io::is_dir(*st)) {
    return std::unexpected(
        MountError{fmt::format("developer extension source path is not a directory: {}", source.string()),
                   fmt::format("developer extension source path is not a directory: the one {} names", shown_marker)});
  }
  auto canonical = file_io::canonical(source);
  if (!canonical) {
    return std::unexpected(MountError{
        fmt::format("canonicalize developer source path failed: {}: {}", source.string(), canonical.error()),
        fmt::format("canonicalize developer source path failed: the one {} names: {}", shown_marker,
                    canonical.error())});
  }
  return std::optional<fs::path>(*canonical);
}

std::expected<ExtensionMap, std::string> discover_extensions(const fs::path& root) { return scan(root, nullptr); }

std::expected<ExtensionMap, std::string> discover_extensions_skipping_broken(
    const fs::path& root, const std::function<void(const std::string&)>& skipped) {
  return scan(root, &skipped);
}

}  // namespace olv::extensions

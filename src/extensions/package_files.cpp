/*
 * Finds the one extension folder in an unpacked payload, copies folder trees and loads a folder's
 * manifest. Links are followed throughout, and failures come back as text.
 */
#include <fmt/format.h>

#include "src/extensions/file_io.h"
#include "src/extensions/package.h"

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {

bool is_file_following_links(const fs::path& path) {
  auto st = file_io::metadata(path, true);
  return st && file_io::is_regular(*st);
}

bool is_dir_following_links(const fs::path& path) {
  auto st = file_io::metadata(path, true);
  return st && file_io::is_dir(*st);
}

}  // namespace

std::expected<fs::path, std::string> find_single_extension_root(const fs::path& extracted) {
  // A manifest at the top settles the search, so sub-folders with manifests of their own are then
  // not counted as further roots.
  if (is_file_following_links(extracted / "extension.json")) return extracted;
  std::error_code ec;
  fs::directory_iterator it(extracted, ec);
  if (ec) return std::unexpected(fmt::format("failed to read extracted dashboard extension: {}", ec.message()));
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    // Only direct sub-folders are looked at: "a/extension.json" makes "a" a candidate,
    // "a/b/extension.json" does not.
    if (is_dir_following_links(path) && is_file_following_links(path / "extension.json")) candidates.push_back(path);
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops. This
  // check tells a read error from a complete listing.
  if (ec) return std::unexpected(fmt::format("failed to read extracted entry: {}", ec.message()));
  if (candidates.empty()) return std::unexpected("dashboard extension payload does not contain extension.json");
  if (candidates.size() > 1) return std::unexpected("dashboard extension payload contains multiple extension roots");
  return candidates.front();
}

std::optional<std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fmt::format("read_dir failed: {}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    if (is_dir_following_links(from)) {
      fs::create_directories(to, ec);
      if (ec) return fmt::format("create_dir_all failed: {}", ec.message());
      // The inner call has its own error code, and the first failure ends the whole copy; what was
      // copied until then stays.
      if (auto err = copy_dir_recursive(from, to)) return err;
    } else if (is_file_following_links(from)) {
      // Files of the same name are replaced, while other files already in the destination stay.
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return fmt::format("copy failed ({} -> {}): {}", from.string(), to.string(), ec.message());
    }
  }
  if (ec) return fmt::format("read_dir entry failed: {}", ec.message());
  return std::nullopt;
}

std::expected<ExtensionManifest, std::string> load_manifest(const fs::path& folder) {
  auto text = file_io::read_text(folder / "extension.json");
  if (!text) return std::unexpected(fmt::format("failed to read extension manifest: {}", text.error()));
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::unexpected(fmt::format("failed to parse extension manifest: {}", manifest.error().message()));
  // Text that parses can still break the manifest rules, so callers get a manifest only after both
  // steps.
  if (auto invalid = manifest->validate()) return std::unexpected(*invalid);
  return std::move(*manifest);
}

}  // namespace olv::extensions

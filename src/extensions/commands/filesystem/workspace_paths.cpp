/*
 * Cleans up command arguments and maps paths between the form extensions write and the form the
 * workspace stores. Nearly all of the path work rests on one routine that checks the prefix,
 * splits the path, drops blank pieces and rejects segments that could climb out of the folder. The
 * lookup and directory helpers build on its result, and the reverse mapping strips the same root
 * again. Blank text is treated like absent text throughout.
 */
#include "src/extensions/commands/filesystem/workspace_paths.h"

#include <fmt/format.h>

#include "platform/url/utf8.h"

namespace olv::extensions::filesystem {

namespace {

std::string trimmed(std::string_view text) { return std::string(url::trim_white_space(text)); }

// Puts a slash before each segment, so the result is absolute: "extensions", "x1", "a" gives
// "/extensions/x1/a".
std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> required_trimmed(std::string_view value, std::string_view field) {
  std::string out = trimmed(value);
  if (out.empty()) return std::unexpected(fmt::format("{} is required", field));
  return out;
}

std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out = trimmed(*value);
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<std::string, std::string> require_dashboard_token(const std::optional<std::string>& token,
                                                                std::string_view command) {
  if (auto t = normalize_optional_string(token)) return std::move(*t);
  return std::unexpected(fmt::format(
      "Dashboard session token is unavailable; log in again before {} can sync workspace files.", command));
}

std::string persisted_extension_root(std::string_view extension_id) {
  return "/extensions/" + std::string(extension_id);
}

std::expected<WorkspaceSegments, std::string> normalize_extension_workspace_segments(
    std::string_view extension_id, std::string_view path, const std::optional<std::string>& fallback_name) {
  std::string p = trimmed(path);
  if (p.empty()) {
    if (!fallback_name) return std::unexpected("filesystem path is required");
    p = std::string(kAliasRoot) + "/" + *fallback_name;
  }
  if (p.front() != '/') return std::unexpected("filesystem paths must be absolute and start with /extension");
  // The root and the bare alias are tested before the general prefix check, which would refuse
  // both as well but with a less exact message.
  if (p == "/") return std::unexpected("filesystem root cannot be used as a file path");
  if (p == kAliasRoot) return std::unexpected("/extension is a directory, not a file path");
  // The slash is part of the test, so a stored path such as "/extensions/x1/a" is not mistaken for
  // an alias path.
  if (!p.starts_with(std::string(kAliasRoot) + "/")) {
    return std::unexpected("extension filesystem paths must start with /extension/");
  }
  std::vector<std::string> pieces;
  std::string_view rest = std::string_view(p).substr(kAliasRoot.size());
  std::size_t pos = 0;
  // The bound is inclusive so that the piece after the last slash is handled too; pos then moves
  // past the end and the loop stops. "/extension/ a //b.txt" yields "a" and "b.txt", as pieces
  // that are empty after trimming are dropped.
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string piece = trimmed(rest.substr(pos, end - pos));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    pos = end + 1;
  }
  // Reached by paths such as "/extension/" or "/extension//", which pass the prefix test but name
  // nothing.
  if (pieces.empty() && fallback_name) {
    std::string name = trimmed(*fallback_name);
    if (!name.empty()) pieces.push_back(std::move(name));
  }
  if (pieces.empty()) return std::unexpected("workspace file path is required");
  // The test runs on trimmed pieces and covers the fallback name, so " .. " is refused as well.
  // Dots inside a longer name, as in "a..b", are allowed.
  for (const auto& s : pieces) {
    if (s == "." || s == ".." || s.find('\\') != std::string::npos) {
      return std::unexpected("workspace file paths cannot contain '.', '..', or '\\' segments");
    }
  }
  WorkspaceSegments out;
  // Copied before the loop below moves the pieces away.
  out.file_name = pieces.back();
  out.segments.reserve(pieces.size() + 2);
  out.segments.push_back("extensions");
  out.segments.emplace_back(extension_id);
  for (auto& s : pieces) out.segments.push_back(std::move(s));
  return out;
}

std::expected<std::string, std::string> normalize_extension_workspace_lookup_path(std::string_view extension_id,
                                                                                  std::string_view path) {
  // No fallback name is passed, so a path that names no file is an error here.
  auto segments = normalize_extension_workspace_segments(extension_id, path);
  if (!segments) return std::unexpected(std::move(segments.error()));
  return join_path(segments->segments);
}

std::expected<std::string, std::string> normalize_extension_workspace_dir_path(std::string_view extension_id,
                                                                               std::string_view path) {
  // The bare alias has to be caught first, because the segment routine refuses it as a file path.
  if (url::trim_white_space(path) == kAliasRoot) return persisted_extension_root(extension_id);
  return normalize_extension_workspace_lookup_path(extension_id, path);
}

std::string persisted_extension_path_to_alias(std::string_view extension_id, std::string_view persisted) {
  const std::string root = persisted_extension_root(extension_id);
  if (persisted == root) return std::string(kAliasRoot);
  // With id x1, "/extensions/x1/a/b.txt" becomes "/extension/a/b.txt", while "/extensions/x12/a"
  // fails the slash test and comes back unchanged.
  if (persisted.starts_with(root + "/")) return std::string(kAliasRoot) + "/" + std::string(persisted.substr(root.size() + 1));
  return std::string(persisted);
}

std::optional<std::string> get_filename_from_workspace_path(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::size_t end = p.size();
  for (;;) {
    // The test for 0 keeps end - 1 from wrapping when the text is empty or the scan has reached a
    // leading slash.
    std::size_t slash = end == 0 ? std::string::npos : p.rfind('/', end - 1);
    std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string piece = trimmed(std::string_view(p).substr(begin, end - begin));
    if (!piece.empty()) return piece;
    if (slash == std::string::npos) return std::nullopt;
    // Steps left past a blank piece: in "docs/a.txt/ " the last piece is blank, so end moves to
    // the slash at index 10 and the next round returns "a.txt".
    end = slash;
  }
}

}  // namespace olv::extensions::filesystem

#include "src/extensions/web_routes.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "src/extensions/builtin_assets.h"
#include "src/extensions/discovery.h"
#include "src/extensions/file_io.h"

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {

using http_server::FileBody;
using http_server::Response;

constexpr std::string_view kTraversal = "path traversal blocked";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Content-Type, then (on every answer but 405) the headers that keep a page
// from being cached.
std::vector<std::pair<std::string, std::string>> headers(std::string_view content_type, bool no_store = true) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(4);
  out.emplace_back("Content-Type", content_type);
  if (no_store) {
    out.emplace_back("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    out.emplace_back("Pragma", "no-cache");
    out.emplace_back("Expires", "0");
  }
  return out;
}

Response text(unsigned status, std::string body) { return {status, headers(kPlainText), std::move(body)}; }

// The segments of a relative path, without empty and "." ones.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view s = path.substr(start, end - start);
    if (!s.empty() && s != ".") out.push_back(s);
    start = end + 1;
  }
  return out;
}

bool refused(std::string_view segment) { return segment == ".."; }

// True when `inner` lies in `outer`, segment by segment.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool holds_index(const fs::path& folder) {
  auto st = file_io::metadata(folder / "index.html", true);
  return st.has_value();
}

// The file an extension request names before the index and fallback rules.
fs::path candidate_file(const fs::path& base_dir, const std::vector<std::string_view>& relative) {
  fs::path candidate = base_dir;
  for (auto s : relative) candidate /= s;
  if (relative.empty()) candidate /= "index.html";
  return candidate;
}

// The file an extension request sends, by the index and fallback rules.
fs::path choose_extension_file(const fs::path& base_dir, const std::vector<std::string_view>& relative) {
  const fs::path candidate = candidate_file(base_dir, relative);
  auto st = file_io::metadata(candidate, true);
  if (st) {
    if (file_io::is_dir(*st) && holds_index(candidate)) return candidate / "index.html";
    return candidate;
  }
  if (!relative.empty() && fs::path(relative.back()).has_extension()) return candidate;
  // A page routes its own addresses: the nearest index.html upward, within
  // the base folder.
  fs::path folder = candidate;
  for (;;) {
    if (!lies_within(folder, base_dir)) break;
    if (holds_index(folder)) return folder / "index.html";
    if (folder == base_dir || !folder.has_relative_path()) break;
    folder = folder.parent_path();
  }
  return candidate;
}

// The common case in a few calls: a mount right under the root as given, and
// a regular file that the kernel opens from the base folder without resolving
// out of it. Such a file is the one the index and fallback rules choose, and
// it passes every check of safe_read_file (its canonical path lies in the
// base folder's, the mount's parent is the root); anything else takes those
// rules and checks, which also give the refusals their texts. Resolving never
// leaves the base folder, so nothing but what lies in it is ever opened.
std::optional<FileBody> open_within_base(const fs::path& root, const ResolvedRequest& request) {
  if (request.mount_dir.parent_path() != root) return std::nullopt;
  const std::string& base = request.base_dir.native();
  const std::string& file = request.file_path.native();
  if (file.size() <= base.size() + 1 || !file.starts_with(base) || file[base.size()] != '/') return std::nullopt;
  auto fd = file_io::open_for_reading_beneath(request.base_dir, file.substr(base.size() + 1));
  if (!fd) return std::nullopt;
  struct stat held {};
  if (::fstat(fd->get(), &held) != 0 || !file_io::is_regular(held)) return std::nullopt;
  return FileBody{std::move(*fd), static_cast<std::uint64_t>(held.st_size)};
}

// What safe_read_file does once its first look found file_path to be a
// regular file.
std::expected<std::optional<FileBody>, std::string> read_regular(const fs::path& root, const ResolvedRequest& request) {
  auto canonical_root = file_io::canonical(root);
  if (!canonical_root) return std::unexpected("canonicalize root failed: " + canonical_root.error());
  if (!request.mount_dir.has_parent_path()) return std::unexpected(std::string(kTraversal));
  // The parent of a routed mount is the root as given: its canonical form is
  // already known.
  const fs::path parent_dir = request.mount_dir.parent_path();
  if (parent_dir != root) {
    auto parent = file_io::canonical(parent_dir);
    if (!parent) return std::unexpected("canonicalize request parent failed: " + parent.error());
    if (*parent != *canonical_root) return std::unexpected(std::string(kTraversal));
  }
  // Opened first and checked by what it is, so the file sent is the one that
  // passed; a file that cannot be opened is checked by its path and its open
  // error reported after the checks.
  auto opened = file_io::open_for_reading(request.file_path);
  auto file = opened ? file_io::canonical(opened->get(), request.file_path) : file_io::canonical(request.file_path);
  if (!file) return std::unexpected("canonicalize path failed: " + file.error());
  auto base = file_io::canonical(request.base_dir);
  if (!base) return std::unexpected("canonicalize request root failed: " + base.error());
  if (!lies_within(*file, *base)) return std::unexpected(std::string(kTraversal));
  if (!opened) return std::unexpected("read file failed: " + opened.error());
  struct stat held {};
  if (::fstat(opened->get(), &held) != 0) {
    return std::unexpected("read file failed: " + std::system_category().message(errno));
  }
  // Replaced by something else since the first look.
  if (!file_io::is_regular(held)) return std::nullopt;
  return FileBody{std::move(*opened), static_cast<std::uint64_t>(held.st_size)};
}

Response file_answer(const fs::path& path, FileBody file) {
  return {200, headers(mime_for_path(path)), std::move(file)};
}

Response send(const fs::path& root, const ResolvedRequest& request) {
  auto file = safe_read_file(root, request);
  if (!file) return text(400, file.error());
  if (!*file) return text(404, "not found");
  return file_answer(request.file_path, std::move(**file));
}

}  // namespace

std::string_view mime_for_path(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".js") return "application/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::expected<std::optional<FileBody>, std::string> safe_read_file(const fs::path& root,
                                                                    const ResolvedRequest& request) {
  auto st = file_io::metadata(request.file_path, true);
  if (!st || !file_io::is_regular(*st)) return std::nullopt;
  if (auto file = open_within_base(root, request)) return file;
  return read_regular(root, request);
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

Response host_refused() { return text(400, "host not allowed"); }

Response answer_request(const fs::path& root, std::string_view method, std::string_view target) {
  if (method != "GET" && method != "HEAD") return {405, headers(kPlainText, false), std::string("method not allowed")};

  std::string_view r = target.substr(0, target.find('?'));
  while (!r.empty() && r.front() == '/') r.remove_prefix(1);

  if (auto builtin = builtin_file(r)) return {200, headers(builtin->content_type), builtin->bytes};

  if (r.starts_with("shared/")) {
    auto parts = segments(r.substr(7));
    const fs::path shared = root / "shared";
    fs::path file = shared;
    for (auto s : parts) {
      if (refused(s)) return text(400, std::string(kTraversal));
      file /= s;
    }
    ResolvedRequest request{shared, shared, std::move(file)};
    if (auto opened = open_within_base(root, request)) return file_answer(request.file_path, std::move(*opened));
    return send(root, request);
  }

  if (r.empty() || r.starts_with('.')) return text(400, std::string(kTraversal));
  auto parts = segments(r);
  if (parts.empty()) return text(400, std::string(kTraversal));
  for (auto s : parts)
    if (refused(s)) return text(400, std::string(kTraversal));
  const fs::path mount_dir = root / parts.front();
  auto source = developer_source_path(mount_dir);
  // Over HTTP without the local paths: a page learns nothing of the folders.
  if (!source) return text(400, std::move(source.error().without_paths));
  const fs::path base_dir = source->value_or(mount_dir);
  const std::vector<std::string_view> relative(parts.begin() + 1, parts.end());
  ResolvedRequest request{mount_dir, base_dir, candidate_file(base_dir, relative)};
  if (auto opened = open_within_base(root, request)) return file_answer(request.file_path, std::move(*opened));
  request.file_path = choose_extension_file(base_dir, relative);
  return send(root, request);
}

}  // namespace olv::extensions

#include "src/local_dashboard_server/artifact_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/json/detail/utf8.h"
#include "platform/url/percent_encode.h"

namespace olv::local_dashboard_server {

namespace fs = std::filesystem;

namespace {

ArtifactError bad_request(std::string text) { return {400, std::move(text)}; }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The decoded path's parts, or the error it earns. Repeated slashes count as
// one and "." is dropped, except a leading "." or a leading slash (an escaped
// one, since unescaped leading slashes are gone), which like ".." could step
// out of the root.
std::variant<std::vector<std::string>, ArtifactError> path_parts(std::string_view decoded) {
  std::vector<std::string> parts;
  bool any = false;
  bool escapes = false;
  bool reserved = false;
  if (!decoded.empty() && decoded.front() == '/') {
    any = true;
    escapes = true;
  }
  std::size_t pos = 0;
  bool first = true;
  while (pos <= decoded.size() && !escapes && !reserved) {
    const std::size_t slash = decoded.find('/', pos);
    const std::string_view part =
        decoded.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? decoded.size() + 1 : slash + 1;
    if (part.empty()) continue;
    const bool at_start = first;
    first = false;
    if (part == ".") {
      if (at_start) {
        any = true;
        escapes = true;
      }
      continue;
    }
    any = true;
    if (part == "..") {
      escapes = true;
    } else if (part == ".uploads") {
      reserved = true;
    } else {
      parts.emplace_back(part);
    }
  }
  if (!any) return bad_request("empty artifact path blocked");
  if (reserved) return bad_request("reserved artifact path blocked");
  if (escapes) return bad_request("path traversal blocked");
  return parts;
}

// True when every part of `root` begins `candidate`.
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator adds no part
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

ArtifactAnswer read_local_artifact_response(std::string_view method, std::string_view target,
                                            const fs::path& root) {
  const bool head = method == "HEAD";
  if (!head && method != "GET") return ArtifactError{405, "method not allowed"};

  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string decoded = url::percent_decode(path);
  if (!json::detail::is_valid_utf8(decoded)) return bad_request("invalid artifact path encoding");

  auto parts = path_parts(decoded);
  if (auto* error = std::get_if<ArtifactError>(&parts)) return std::move(*error);
  fs::path candidate = root;
  for (const auto& part : std::get<std::vector<std::string>>(parts)) {
    // A name with a NUL byte names no file.
    if (part.find('\0') != std::string::npos) return ArtifactError{404, "not found"};
    candidate /= part;
  }

  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ArtifactError{404, "not found"};

  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return bad_request("canonicalize artifact root failed: " + ec.message());
  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return bad_request("canonicalize artifact failed: " + ec.message());
  // Links inside the root must not lead out of it.
  if (!lies_inside(canonical, canonical_root)) return bad_request("path traversal blocked");

  if (head) {
    if (::stat(canonical.c_str(), &info) != 0) return bad_request("metadata failed: " + errno_text(errno));
    if (!S_ISREG(info.st_mode)) return ArtifactError{404, "not found"};
    return ArtifactFile{os::UniqueFd(), static_cast<std::uint64_t>(info.st_size)};
  }
  os::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return bad_request("read artifact failed: " + errno_text(errno));
  if (::fstat(fd.get(), &info) != 0) return bad_request("metadata failed: " + errno_text(errno));
  // Replaced by a folder since the check above.
  if (!S_ISREG(info.st_mode)) return ArtifactError{404, "not found"};
  return ArtifactFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace olv::local_dashboard_server

/*
 * Maps a hub URL and a file name to a place in the models folder. Owner and repository are parsed
 * in one function, and the folder name, the write path, the prefix stripping and the lookup build
 * on its result. For a URL that is not on the hub, the path functions use the file name alone.
 * Only the lookup touches the disk.
 */
#include "src/utils/huggingface_paths.h"

#include <algorithm>
#include <system_error>

namespace olv::utils {
namespace {

// Hosts after parsing: IPv6 in brackets, IPv4 as dotted decimal digits.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool path_exists(const std::filesystem::path& path) {
  // With the error code overload a path that cannot be examined counts as absent instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::filesystem::path safe_relative_path(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const auto& part : path.relative_path()) {
    const auto& text = part.native();
    // ".." is dropped, not applied: "a/../b" becomes "a/b", not "b".
    if (text.empty() || text == "." || text == "..") continue;
    out /= part;
  }
  return out;
}

std::string sanitize_path_segment(std::string_view segment) {
  std::string out(segment);
  for (char& c : out) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  // Replacing characters keeps the length, so this applies only to an empty segment, such as the
  // repository in "/owner/".
  if (out.empty()) out = "model";
  return out;
}

std::optional<std::pair<std::string, std::string>> huggingface_owner_repo(const url::Url& url,
                                                                          std::string_view hub_host) {
  const std::string host = url.hostname();
  if (host.empty() || is_ip_address(host) || host != hub_host) return std::nullopt;
  if (url.has_opaque_path()) return std::nullopt;
  const std::string pathname = url.pathname();
  std::string_view path = pathname;
  if (path.starts_with('/')) path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash);
  std::string_view rest = path.substr(slash + 1);
  // Without a further slash find gives npos and substr takes all of rest, so "/owner/repo" and
  // "/owner/repo/resolve/main/x.gguf" give the same pair.
  std::string_view repo = rest.substr(0, rest.find('/'));
  return std::pair{sanitize_path_segment(owner), sanitize_path_segment(repo)};
}

std::optional<std::string> huggingface_repo_dir(const url::Url& url, std::string_view hub_host) {
  auto owner_repo = huggingface_owner_repo(url, hub_host);
  if (!owner_repo) return std::nullopt;
  return owner_repo->first + "--" + owner_repo->second;
}

std::filesystem::path local_huggingface_output_path(const std::filesystem::path& models_folder, const url::Url& url,
                                                    std::string_view file, std::string_view hub_host) {
  const std::filesystem::path rel = safe_relative_path(std::filesystem::path(file));
  auto repo_dir = huggingface_repo_dir(url, hub_host);
  if (!repo_dir) return models_folder / rel;
  const std::string_view first = file.substr(0, file.find_first_of("/\\"));
  // The file already names its repository folder; adding it again would give
  // owner--repo/owner--repo/x.gguf.
  if (first == *repo_dir) return models_folder / rel;
  return models_folder / *repo_dir / rel;
}

std::string strip_huggingface_repo_prefix(const url::Url& url, std::string_view file, std::string_view hub_host) {
  auto owner_repo = huggingface_owner_repo(url, hub_host);
  if (!owner_repo) return std::string(file);
  // At most one prefix is removed, the longer form being tried first: for owner a and repository
  // b, "a--b/b/x.gguf" becomes "b/x.gguf".
  for (const std::string& prefix : {owner_repo->first + "--" + owner_repo->second + "/", owner_repo->second + "/"}) {
    if (file.starts_with(prefix)) return std::string(file.substr(prefix.size()));
  }
  return std::string(file);
}

std::filesystem::path existing_or_huggingface_output_path(const std::filesystem::path& models_folder,
                                                          const url::Url& url, std::string_view file,
                                                          std::string_view hub_host) {
  const std::filesystem::path hub = local_huggingface_output_path(models_folder, url, file, hub_host);
  if (path_exists(hub)) return hub;
  const std::filesystem::path rel = safe_relative_path(std::filesystem::path(file));
  if (auto owner_repo = huggingface_owner_repo(url, hub_host)) {
    // This folder name lacks the owner, so repositories of equal name share it; that is why it is
    // tried only after the full name.
    std::filesystem::path repo_only = models_folder / owner_repo->second / rel;
    if (path_exists(repo_only)) return repo_only;
  }
  std::filesystem::path plain = models_folder / rel;
  if (path_exists(plain)) return plain;
  // Nothing exists in any of the places, so the caller gets the path a new download would be
  // written to.
  return hub;
}

}  // namespace olv::utils

/*
 * Creates and checks the path values used for folders and files, and searches folder trees by file
 * name. Each factory inspects the file system once and then wraps the path, so a later change on
 * disk shows up only when an operation fails. Failures of either error style pass through the
 * fs_error helpers, which attach the operation and path. find_specific_file starts the recursive
 * search, whose matches go through ValidFile::create.
 */
#include "olv-model-server/src/server/types/file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>

namespace olv::model_server {
namespace {

namespace fs = std::filesystem;

using Result = std::expected<ValidFile, ModelServerError>;

// Returning std::unexpected lets functions with different value types share this helper.
std::unexpected<ModelServerError> fs_error(std::string_view operation, const fs::path& path, IoError source) {
  return std::unexpected(ModelServerError::file_system(operation, path, std::move(source)));
}

std::unexpected<ModelServerError> fs_error(std::string_view operation, const fs::path& path,
                                           const std::error_code& error) {
  return std::unexpected(ModelServerError::file_system(operation, path, error));
}

using DirId = std::pair<dev_t, ino_t>;

// One directory level of the search. `visited` keeps a ring of directory
// links from being walked for ever.
Result search(const fs::path& dir, std::string_view name, std::set<DirId>& visited) {
  // The handle closes the directory on every return path. It stays open while subfolders are
  // searched, so one descriptor is held per level.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return fs_error("read dir", dir, IoError::from_errno(errno));
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because the stat below may have set it.
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fs_error("read dir entry", dir, IoError::from_errno(errno));
      break;
    }
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    fs::path child = dir / entry->d_name;
    struct stat st {};
    if (::stat(child.c_str(), &st) != 0) continue;  // a dangling link is neither file nor folder
    if (S_ISREG(st.st_mode)) {
      if (entry_name == name) return ValidFile::create(child);
    } else if (S_ISDIR(st.st_mode)) {
      // Recorded before descending, by device and inode, so a folder reachable through several
      // links is searched only once.
      if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
      // A failure below, be it no match or an unreadable subfolder, is dropped and the listing
      // goes on. Only errors from the starting folder's own level reach the caller.
      if (auto found = search(child, name, visited)) return found;
    }
  }
  return fs_error("ValidDir find_specific_file failed", dir,
                  IoError::of_kind(IoKind::not_found,
                                   "Could not find `" + std::string(name) + "` in `" + dir.string() + "`"));
}

}  // namespace

std::expected<ValidDir, ModelServerError> ValidDir::create(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  // canonical needs an existing path, so a missing one is created and then resolved again; both
  // results meet in the ec check below.
  if (ec == std::errc::no_such_file_or_directory) {
    fs::create_directories(path, ec);
    if (ec) return fs_error("create dir", path, ec);
    resolved = fs::canonical(path, ec);
  }
  if (ec) return fs_error("canonicalise dir", path, ec);
  // canonical also succeeds for a regular file, which is turned away here.
  if (!fs::is_directory(resolved, ec)) {
    return fs_error("ValidDir is_dir failed", path, IoError::of_kind(IoKind::not_a_directory));
  }
  return ValidDir(std::move(resolved));
}

std::expected<void, ModelServerError> ValidDir::reset() const {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fs_error("reset dir", path_, ec);
  fs::create_directories(path_, ec);
  if (ec) return fs_error("recreate dir", path_, ec);
  return {};
}

std::expected<void, ModelServerError> ValidDir::remove() const {
  struct stat st {};
  // remove_all does not report a missing path as an error, so lstat has to detect it first.
  if (::lstat(path_.c_str(), &st) != 0) return fs_error("ValidDir remove dir", path_, IoError::from_errno(errno));
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) return fs_error("ValidDir remove dir", path_, ec);
  return {};
}

std::expected<ValidFile, ModelServerError> ValidFile::create(const fs::path& path) {
  fs::path absolute = path;
  // The current directory is only put in front; ".." parts and links stay as given.
  if (path.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fs_error("get current dir", path, ec);
    absolute = cwd / path;
  }
  struct stat st {};
  // lstat looks at the entry itself, which lets a link be told from its target.
  if (::lstat(absolute.c_str(), &st) != 0) {
    return fs_error("fetch symlink metadata failed", absolute, IoError::from_errno(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // Follows the link, so a dangling one fails here. A link to a folder then gives invalid_input,
    // while a real folder gives not_a_directory.
    if (::stat(absolute.c_str(), &target) != 0) {
      return fs_error("fetch path metadata", absolute, IoError::from_errno(errno));
    }
    if (S_ISDIR(target.st_mode)) {
      return fs_error("ValidFile is_symlink failed", absolute, IoError::of_kind(IoKind::invalid_input));
    }
  } else if (S_ISDIR(st.st_mode)) {
    return fs_error("ValidFile is_dir failed", absolute, IoError::of_kind(IoKind::not_a_directory));
  }
  return ValidFile(std::move(absolute));
}

std::expected<void, ModelServerError> ValidFile::make_executable() const {
  // chmod follows links, so for a link the target's permissions change.
  if (::chmod(path_.c_str(), 0755) != 0) return fs_error("make executable", path_, IoError::from_errno(errno));
  return {};
}

std::expected<ValidFile, ModelServerError> ValidFile::find_specific_file(const ValidDir& dir, std::string_view name) {
  std::set<DirId> visited;
  struct stat st {};
  // Enters the starting folder as visited, so a link back to it is not searched again. If stat
  // fails, the search still runs and reports its own error.
  if (::stat(dir.path().c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  return search(dir.path(), name, visited);
}

}  // namespace olv::model_server

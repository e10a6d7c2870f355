/*
 * Keeps artifacts as plain files below one root directory. An upload begins as an empty file in
 * the `kLocalUploadsDir` folder, grows by parts written at given offsets, and becomes an object
 * when it is renamed to the path of its key; aborting unlinks it instead. Keys and upload ids are
 * checked and turned into paths by two functions before the file system is touched. The free
 * functions at the end build a store for each call from two process-wide cells, so the root has to
 * be set before them, while the base URL matters only for download links.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/once_cell.h"
#include "platform/crypto/uuid.h"
#include "platform/os/unique_fd.h"

namespace olv::dashboard_server::artifacts {

namespace fs = std::filesystem;
using utils::fail;
using utils::StatusCode;

namespace {

// Each cell can be filled once. Until then `get()` gives null, and a later `set` returns false,
// which the setters report as AlreadyExists.
utils::OnceCell<fs::path> LOCAL_ARTIFACT_ROOT;
utils::OnceCell<std::string> LOCAL_ARTIFACT_BASE_URL;

constexpr std::string_view kUnsafeKey = "Local artifact object key contains an unsafe path component";
constexpr std::string_view kUnsafeUploadId = "Local artifact upload id contains an unsafe path component";

std::string os_error(int error) { return std::strerror(error); }

// The pieces are views into the text given to `split`, so that text has to outlive them.
struct Pieces {
  bool absolute = false;
  bool leading_dot = false;
  std::vector<std::string_view> pieces;
};

// Splits at every "/", dropping the empty pieces and every "." but a leading one.
Pieces split(std::string_view text) {
  // For example, "./a//b/." gives ".", "a", "b" with `leading_dot` set, and "a/./b" gives "a",
  // "b". ".." is kept as a piece so that the callers can refuse it.
  Pieces out;
  out.absolute = text.starts_with('/');
  std::size_t start = 0;
  bool first = true;
  // `<=` lets the empty piece after a final "/" take its turn. For "a/" `start` goes 0, 2, 3 and
  // the loop ends; without a final "/" the last round also sets it to size + 1.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (piece == "." && first) {
      out.leading_dot = true;
      out.pieces.push_back(piece);
    } else if (!piece.empty() && piece != ".") {
      out.pieces.push_back(piece);
    }
    first = false;
    start = end + 1;
  }
  return out;
}

// Copies the root out of the cell, or fails with FailedPrecondition when it has not been set yet.
StatusOr<fs::path> root_or_fail() {
  const fs::path* root = LOCAL_ARTIFACT_ROOT.get();
  if (!root) return fail(StatusCode::FailedPrecondition, "Local artifact storage is not initialized for this server");
  return *root;
}

std::optional<std::string> base_url() {
  const std::string* base = LOCAL_ARTIFACT_BASE_URL.get();
  return base ? std::optional<std::string>(*base) : std::nullopt;
}

// Writes everything at offset; errno is kept on failure.
bool write_all_at(int fd, std::string_view bytes, off_t offset) {
  // pwrite may take fewer bytes than offered, so both the rest and the offset move on by what it
  // took: if 4 of 10 bytes at offset 100 are written, the next call offers 6 at 104. A call
  // interrupted by a signal is simply repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

}  // namespace

// The directory is made before the cell is filled, so a failure here leaves the cell empty and the
// call can be tried again. Once the cell is filled, another call still creates its directory but
// returns AlreadyExists and keeps the old root.
StatusOr<void> set_local_artifact_root(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    return fail(StatusCode::Internal,
                "Failed to create local artifact storage root " + root.string() + ": " + ec.message());
  }
  if (!LOCAL_ARTIFACT_ROOT.set(root)) {
    return fail(StatusCode::AlreadyExists, "Local artifact storage root is already initialized");
  }
  return {};
}

StatusOr<void> set_local_artifact_base_url(std::string base_url) {
  if (!LOCAL_ARTIFACT_BASE_URL.set(std::move(base_url))) {
    return fail(StatusCode::AlreadyExists, "Local artifact download server is already initialized");
  }
  return {};
}

std::optional<fs::path> local_artifact_root() {
  const fs::path* root = LOCAL_ARTIFACT_ROOT.get();
  return root ? std::optional<fs::path>(*root) : std::nullopt;
}

// Works on the text alone and does not ask whether anything exists there. With the root /data,
// "a//b/./c" becomes /data/a/b/c, while "/a", "./a", "a/../b" and the empty key are refused. The
// uploads folder's name is refused at any depth, which keeps objects and unfinished uploads apart.
StatusOr<fs::path> resolve_local_object_path(const fs::path& root, std::string_view key) {
  const Pieces split_key = split(key);
  if (split_key.absolute) return fail(StatusCode::InvalidArgument, std::string(kUnsafeKey));
  if (split_key.pieces.empty()) return fail(StatusCode::InvalidArgument, "Local artifact object key cannot be empty");
  fs::path path = root;
  for (std::string_view piece : split_key.pieces) {
    if (piece == "." || piece == "..") return fail(StatusCode::InvalidArgument, std::string(kUnsafeKey));
    if (piece == kLocalUploadsDir) {
      return fail(StatusCode::InvalidArgument, "Local artifact object key uses a reserved path");
    }
    // A piece never contains "/", so this can only append. Appending an absolute path would
    // replace the root instead.
    path /= piece;
  }
  return path;
}

StatusOr<fs::path> local_upload_path(const fs::path& root, std::string_view upload_id) {
  if (upload_id.empty()) return fail(StatusCode::InvalidArgument, std::string(kUnsafeUploadId));
  const Pieces split_id = split(upload_id);
  // The absolute check matters for the join below: `/` with an absolute right-hand side drops
  // everything to its left.
  bool unsafe = split_id.absolute || split_id.leading_dot;
  for (std::string_view piece : split_id.pieces) unsafe = unsafe || piece == "..";
  if (unsafe) return fail(StatusCode::InvalidArgument, std::string(kUnsafeUploadId));
  return root / kLocalUploadsDir / upload_id;
}

StatusOr<std::string> LocalArtifactStore::create_upload(std::string_view key) const {
  // The key is not stored with the upload. It is checked here so that a bad one fails now and not
  // after all parts have been sent.
  if (auto valid = resolve_local_object_path(root_, key); !valid) return std::unexpected(valid.error());
  std::string upload_id = crypto::uuid_v4();
  auto path = local_upload_path(root_, upload_id);
  if (!path) return std::unexpected(path.error());
  const fs::path directory = path->parent_path();
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    return fail(StatusCode::Internal, "Failed to create local artifact upload directory: " + ec.message());
  }
  // The empty file has to exist from the start, because `upload_part` opens it without O_CREAT.
  olv::os::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    return fail(StatusCode::Internal, "Failed to create local artifact upload " + upload_id + ": " + os_error(errno));
  }
  return upload_id;
}

// `at_size` is the caller's count of bytes received so far, and it decides where the part goes.
// Repeating a part with the same `at_size` therefore overwrites the earlier attempt instead of
// appending twice. `part_number` only goes into the returned tag.
StatusOr<std::string> LocalArtifactStore::upload_part(std::string_view key, std::string_view upload_id,
                                                      std::int32_t part_number, std::string_view bytes,
                                                      std::uint64_t at_size) const {
  if (auto valid = resolve_local_object_path(root_, key); !valid) return std::unexpected(valid.error());
  auto path = local_upload_path(root_, upload_id);
  if (!path) return std::unexpected(path.error());
  // Without O_CREAT, an id that was never created, or was already completed or aborted, fails here
  // and does not start a new file.
  olv::os::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) {
    return fail(StatusCode::FailedPrecondition,
                "Failed to open local artifact upload " + std::string(upload_id) + ": " + os_error(errno));
  }
  const auto append_failure = [&](const std::string& why) {
    return fail(StatusCode::Internal, "Failed to append local artifact upload " + std::string(upload_id) + ": " + why);
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return append_failure(os_error(errno));
  // Writing beyond the end would succeed and fill the gap with zero bytes, so a file that is too
  // short has to be caught first. A longer one is accepted, as it may hold the rest of a failed
  // attempt.
  if (static_cast<std::uint64_t>(st.st_size) < at_size) {
    // Bytes the upload counts as received are missing from the file.
    return append_failure("the file holds " + std::to_string(st.st_size) + " bytes, " + std::to_string(at_size) +
                          " were received");
  }
  const auto offset = static_cast<off_t>(at_size);
  if (!write_all_at(fd.get(), bytes, offset)) {
    // errno is saved first because the ftruncate that follows may change it. That call tries to
    // cut the file back to `at_size`; its own failure is ignored, since the next attempt writes
    // from the same offset anyway.
    const int error = errno;
    (void)::ftruncate(fd.get(), offset);
    return append_failure(os_error(error));
  }
  // Drops whatever lies behind the new part. With `at_size` 100, a file of 130 bytes and a part of
  // 20, the file ends up with 120.
  if (::ftruncate(fd.get(), offset + static_cast<off_t>(bytes.size())) != 0) {
    const int error = errno;
    (void)::ftruncate(fd.get(), offset);
    return append_failure(os_error(error));
  }
  // Part 3 with 20 bytes gives "local-3-20".
  return "local-" + std::to_string(part_number) + "-" + std::to_string(bytes.size());
}

StatusOr<void> LocalArtifactStore::complete_upload(std::string_view key, std::string_view upload_id) const {
  auto object = resolve_local_object_path(root_, key);
  if (!object) return std::unexpected(object.error());
  auto upload = local_upload_path(root_, upload_id);
  if (!upload) return std::unexpected(upload.error());
  // A key may contain folders that do not exist yet, and rename does not create them.
  const fs::path directory = object->parent_path();
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    return fail(StatusCode::Internal,
                "Failed to create local artifact directory for " + std::string(key) + ": " + ec.message());
  }
  // Both paths lie below the root. The rename puts the finished file in place in one step,
  // replacing a file already stored under the key, and a reader never sees half an object. The
  // upload's own path is gone afterwards, so completing it a second time fails.
  if (::rename(upload->c_str(), object->c_str()) != 0) {
    return fail(StatusCode::Internal, "Failed to complete local artifact upload " + std::string(upload_id) + " -> " +
                                          std::string(key) + ": " + os_error(errno));
  }
  return {};
}

StatusOr<void> LocalArtifactStore::delete_object(std::string_view key) const {
  auto path = resolve_local_object_path(root_, key);
  if (!path) return std::unexpected(path.error());
  // unlink, not remove: a key naming a directory must fail, not empty it away.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(StatusCode::Internal, "Failed to delete local artifact object " + std::string(key) + ": " + os_error(errno));
  }
  return {};
}

// Needs no key, as the upload's path depends on its id alone. A missing file counts as success, so
// the call can be repeated, and after a completed upload it leaves the object alone.
StatusOr<void> LocalArtifactStore::abort_upload(std::string_view upload_id) const {
  auto path = local_upload_path(root_, upload_id);
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(StatusCode::Internal,
                "Failed to remove local artifact upload " + std::string(upload_id) + ": " + os_error(errno));
  }
  return {};
}

// Tells three outcomes apart: an error, an empty optional for "no such object", and the size.
StatusOr<std::optional<std::uint64_t>> LocalArtifactStore::object_size(std::string_view key) const {
  auto path = resolve_local_object_path(root_, key);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    // ENOTDIR comes up when a folder part of the key is really a file, as for "a/b" where "a" is
    // an object. Then "a/b" cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::uint64_t>();
    return fail(StatusCode::Internal, "Failed to read local artifact object " + std::string(key) + ": " + os_error(errno));
  }
  // lstat does not follow symbolic links, so a link counts as no object, just like a directory.
  if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

StatusOr<std::string> LocalArtifactStore::download_url(std::string_view key) const {
  if (auto valid = resolve_local_object_path(root_, key); !valid) return std::unexpected(valid.error());
  if (!base_url_) return fail(StatusCode::FailedPrecondition, "Local artifact download server is not initialized");
  // Trailing slashes are cut so that exactly one "/" stands between base and key, whichever way
  // the base was configured.
  std::string_view base = *base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(base);
  url += '/';
  // The bytes must be unsigned: a negative char shifted right would index before `kHex`. "/" stays
  // as it is to keep the key's folders, and any other byte outside the plain set is escaped, so "a
  // b/\xc3\xa9" becomes "a%20b/%C3%A9".
  for (unsigned char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

namespace {

// Builds a new store with its own copies for each call. A missing base URL is passed on as empty,
// so only `download_url` fails without it.
StatusOr<LocalArtifactStore> host_store() {
  auto root = root_or_fail();
  if (!root) return std::unexpected(root.error());
  return LocalArtifactStore(std::move(*root), base_url());
}

}  // namespace

// Like the functions below, it fails with FailedPrecondition before it looks at its arguments if
// the root has not been set.
StatusOr<std::string> create_local_upload(std::string_view key) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->create_upload(key);
}

StatusOr<std::string> upload_local_part(std::string_view key, std::string_view upload_id, std::int32_t part_number,
                                        std::string_view bytes, std::uint64_t at_size) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->upload_part(key, upload_id, part_number, bytes, at_size);
}

StatusOr<void> complete_local_upload(std::string_view key, std::string_view upload_id) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->complete_upload(key, upload_id);
}

StatusOr<void> delete_local_object(std::string_view key) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->delete_object(key);
}

StatusOr<void> abort_local_upload(std::string_view upload_id) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->abort_upload(upload_id);
}

StatusOr<std::optional<std::uint64_t>> local_object_size(std::string_view key) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->object_size(key);
}

// Needs both cells: without the root no store is made, and without the base URL the store itself
// refuses.
StatusOr<std::string> local_download_url(std::string_view key) {
  auto store = host_store();
  if (!store) return std::unexpected(store.error());
  return store->download_url(key);
}

}  // namespace olv::dashboard_server::artifacts

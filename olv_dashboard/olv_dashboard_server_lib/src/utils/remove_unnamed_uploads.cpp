/*
 * Lists the local upload area and unlinks the entries whose names no incomplete artifact record
 * holds as its upload id. The names are gathered from the database before the directory is opened,
 * and a failure in either step returns nullopt before anything is unlinked. Without a local root
 * or an area directory there is nothing to do and the count is 0.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/remove_unnamed_uploads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::utils {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUploadAreaLog = "olv_dashboard_server_lib::utils::remove_unnamed_uploads";

// What an artifact record tells of its upload's file; read by field.
struct UploadFileRow {
  static constexpr std::string_view kTypeName = "UploadFileRow";
  static constexpr std::string_view kTable = "artifact";
  std::optional<std::string> s3_multipart_upload_id;
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("s3_multipart_upload_id", r.s3_multipart_upload_id);
  }
  friend bool operator==(const UploadFileRow&, const UploadFileRow&) = default;
};

}  // namespace

std::optional<std::size_t> remove_unnamed_uploads() {
  const auto root = artifacts::local_artifact_root();
  if (!root) return std::size_t{0};
  const fs::path area = *root / artifacts::kLocalUploadsDir;
  struct stat st {};
  // lstat does not follow links, so an area that is a symbolic link to a directory counts as no
  // area and its target is left alone.
  if (::lstat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::size_t{0};

  auto db = database::database();
  if (!db) {
    log::error(kUploadAreaLog, "Not clearing the upload area: {}", db.error().message);
    return std::nullopt;
  }
  // A local upload's file bears the upload id its record keeps; a finished
  // upload's file has been moved to its object.
  auto open = (*db)->store().select<UploadFileRow>({docstore::Filter::eq("is_complete", false), {}, {}});
  if (!open) {
    log::error(kUploadAreaLog, "Not clearing the upload area: failed to read the open uploads: {}", open.error().message);
    return std::nullopt;
  }
  std::unordered_set<std::string> named;
  for (auto& row : *open) {
    // An open record without an upload id keeps no file.
    if (row.s3_multipart_upload_id) named.insert(std::move(*row.s3_multipart_upload_id));
  }

  std::error_code ec;
  fs::directory_iterator it(area, ec);
  if (ec) {
    log::error(kUploadAreaLog, "Not clearing the upload area: {}", ec.message());
    return std::nullopt;
  }
  std::size_t removed = 0;
  // increment(ec) reports a read error instead of throwing and leaves the iterator at the end, so
  // the loop stops and the files already removed still count.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    if (named.contains(path.filename().string())) continue;
    // Uploads are plain files; anything else was not put there by this server.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) {
      // ENOENT means the file went between the listing and the unlink, which is the wanted result;
      // it is neither warned about nor counted.
      if (errno != ENOENT) log::warn(kUploadAreaLog, "Failed to remove {} of the upload area: {}", path.filename().string(),
                                     std::strerror(errno));
      continue;
    }
    ++removed;
  }
  if (ec) log::warn(kUploadAreaLog, "Stopped reading the upload area: {}", ec.message());
  if (removed > 0) log::info(kUploadAreaLog, "Removed {} files of the upload area that no open upload names", removed);
  return removed;
}

}  // namespace olv::dashboard_server::utils

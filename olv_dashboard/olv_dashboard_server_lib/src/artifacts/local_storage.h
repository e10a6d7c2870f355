#pragma once

// The local provider: the objects of every "local" endpoint live in one folder
// of this machine (the root), an open upload is one file in "<root>/.uploads",
// and a loopback file server run by the host serves the finished objects. The
// host sets the root and the file server's base URL once at start-up. Failure
// texts name keys and upload ids, never the folder: callers see them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::artifacts {

using utils::StatusOr;

// The folder name below the root that holds open uploads; no object key may
// use it as a segment.
inline constexpr std::string_view kLocalUploadsDir = ".uploads";

// Creates the folder (with its parents), then sets it for good; a second call
// answers AlreadyExists and the first root stays.
StatusOr<void> set_local_artifact_root(const std::filesystem::path& root);
// The loopback address of the file server, without a trailing "/"; set once.
StatusOr<void> set_local_artifact_base_url(std::string base_url);
// The root, none while it is unset.
std::optional<std::filesystem::path> local_artifact_root();

// The object's path below the root; refuses empty, absolute, "."/".." and
// reserved keys before any file is touched.
StatusOr<std::filesystem::path> resolve_local_object_path(const std::filesystem::path& root, std::string_view key);
// "<root>/.uploads/<upload id>"; refuses empty, absolute and escaping ids.
StatusOr<std::filesystem::path> local_upload_path(const std::filesystem::path& root, std::string_view upload_id);

// The operations on one root. The free functions below use the root and base
// URL the host set; tests and tools may use a store of their own.
class LocalArtifactStore {
 public:
  LocalArtifactStore(std::filesystem::path root, std::optional<std::string> base_url)
      : root_(std::move(root)), base_url_(std::move(base_url)) {}

  // An empty upload file under a new UUID v4; answers the upload id.
  StatusOr<std::string> create_upload(std::string_view key) const;
  // Writes the chunk at `at_size`, the number of bytes the upload has recorded
  // so far, and cuts the file there: a chunk sent again after a lost answer is
  // stored once, and a failed write leaves the file as it was. Answers the part
  // tag "local-<part>-<length>".
  StatusOr<std::string> upload_part(std::string_view key, std::string_view upload_id, std::int32_t part_number,
                                    std::string_view bytes, std::uint64_t at_size) const;
  // Moves the upload file into place in one rename (an object already there is
  // replaced).
  StatusOr<void> complete_upload(std::string_view key, std::string_view upload_id) const;
  // Removes the object's file; a missing file is no failure.
  StatusOr<void> delete_object(std::string_view key) const;
  // Removes an open upload's file; a missing file is no failure.
  StatusOr<void> abort_upload(std::string_view upload_id) const;
  // The size of the object's file; none when there is no such file.
  StatusOr<std::optional<std::uint64_t>> object_size(std::string_view key) const;
  // base + "/" + the key percent-encoded byte by byte (A-Z a-z 0-9 - . _ / stay).
  StatusOr<std::string> download_url(std::string_view key) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> base_url_;
};

// The same on the host's root; each fails first with FailedPrecondition
// "Local artifact storage is not initialized for this server" while no root is set.
StatusOr<std::string> create_local_upload(std::string_view key);
StatusOr<std::string> upload_local_part(std::string_view key, std::string_view upload_id, std::int32_t part_number,
                                        std::string_view bytes, std::uint64_t at_size);
StatusOr<void> complete_local_upload(std::string_view key, std::string_view upload_id);
StatusOr<void> delete_local_object(std::string_view key);
StatusOr<void> abort_local_upload(std::string_view upload_id);
StatusOr<std::optional<std::uint64_t>> local_object_size(std::string_view key);
StatusOr<std::string> local_download_url(std::string_view key);

}  // namespace olv::dashboard_server::artifacts

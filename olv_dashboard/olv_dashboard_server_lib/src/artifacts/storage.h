#pragma once

// The artifact storage operations for either provider: each takes an
// endpoint's storage configuration and turns to the local folder when its
// provider text parses as "local", to the S3-compatible store otherwise.
// Each S3 operation that sends requests holds a place at its store while it
// runs (storage_gate.h) and ends within one deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/object_key.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/s3_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"

namespace olv::dashboard_server::artifacts {

// Opens an upload; answers the store's upload id (an S3 UploadId or a local
// upload id). The content type is used by S3 only.
StatusOr<std::string> create_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                              const std::optional<std::string>& content_type);
// Stores one chunk as part `part_number`; answers its tag. `uploaded_size` is
// the number of bytes the upload has recorded before this chunk: the local
// provider writes the chunk there.
StatusOr<std::string> upload_part(const ArtifactStorageConfig& config, std::string_view key,
                                  std::string_view upload_id, std::int32_t part_number, std::string bytes,
                                  std::uint64_t uploaded_size);
// Ends the upload; the parts are used by S3 only, in the given order.
StatusOr<void> complete_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                         std::string_view upload_id, const std::vector<objects::ArtifactS3Part>& parts);
// A download link: presigned for `validity` on S3, the file server's link
// (which does not expire) for the local provider.
StatusOr<std::string> presign_get_object(const ArtifactStorageConfig& config, std::string_view key,
                                         std::chrono::seconds validity);
StatusOr<void> delete_object(const ArtifactStorageConfig& config, std::string_view key);
// Gives up an open upload and the parts it stored; one already gone is no failure.
StatusOr<void> abort_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                      std::string_view upload_id);
// The size of the finished object at the key; none while there is none.
StatusOr<std::optional<std::uint64_t>> stored_object_size(const ArtifactStorageConfig& config, std::string_view key);

}  // namespace olv::dashboard_server::artifacts

#pragma once

// The S3 side of the artifact storage operations. Each builds its own client
// from the endpoint's configuration and keeps nothing afterwards.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/s3_client.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::artifacts {

using objects::ArtifactStorageConfig;
using utils::StatusOr;

// Log target of the artifact storage events.
inline constexpr std::string_view kLogTarget = "olv_dashboard_server_lib::artifacts";
// Used for a credential the endpoint does not hold, unless the server
// configuration names another.
inline constexpr std::string_view kDefaultPlaceholderCredential = "none";
// The longest validity of a presigned link: one week.
inline constexpr std::chrono::seconds kMaxPresignValidity{604800};

// The client for an endpoint: its static credentials (the placeholder for a
// missing one), region, path-style flag and custom endpoint.
S3Client client(const ArtifactStorageConfig& config);

// Tests only: connect-to entries every client made afterwards carries.
void set_s3_connect_to_for_tests(std::vector<std::string> entries);

// HeadBucket, else CreateBucket, else HeadBucket once more.
StatusOr<void> ensure_bucket_exists(const S3Client& s3, const ArtifactStorageConfig& config);
StatusOr<std::string> create_s3_multipart_upload(const S3Client& s3, const ArtifactStorageConfig& config,
                                                 std::string_view key, const std::optional<std::string>& content_type);
// ensure_bucket_exists, then create_s3_multipart_upload; answers the UploadId.
StatusOr<std::string> start_s3_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                                const std::optional<std::string>& content_type);
StatusOr<std::string> upload_s3_part(const ArtifactStorageConfig& config, std::string_view key,
                                     std::string_view upload_id, std::int32_t part_number, std::string bytes);
StatusOr<void> complete_s3_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                            std::string_view upload_id, const std::vector<objects::ArtifactS3Part>& parts);
StatusOr<std::string> presign_s3_get_object(const ArtifactStorageConfig& config, std::string_view key,
                                            std::chrono::seconds validity);
StatusOr<void> delete_s3_object(const ArtifactStorageConfig& config, std::string_view key);
StatusOr<void> abort_s3_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                         std::string_view upload_id);
StatusOr<std::optional<std::uint64_t>> s3_object_size(const ArtifactStorageConfig& config, std::string_view key);

}  // namespace olv::dashboard_server::artifacts

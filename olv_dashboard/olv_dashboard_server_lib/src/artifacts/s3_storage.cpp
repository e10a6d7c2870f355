/*
 * Runs the artifact operations on the S3 store and turns each S3Error into an Internal status with
 * a short fixed text. Functions that take only a config make a client of their own, so every such
 * call starts with a fresh deadline. An upload begins with start_s3_multipart_upload, whose id
 * goes with each part; the tags returned for the parts are then needed to complete it, or the id
 * alone to abort it. The detailed debug text appears in log lines, not in the returned status.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/s3_storage.h"

#include <mutex>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::artifacts {

using utils::fail;
using utils::StatusCode;

namespace {

// Guards g_connect_to, which the test setter replaces and client() copies, possibly on different
// threads.
std::mutex g_connect_to_mutex;
std::vector<std::string> g_connect_to;

// The settings of the server whose call this is (outside any, the local
// dashboard's).
std::string placeholder_credential() {
  // Looked up on each call and not cached, since the answer depends on which server's call is
  // running. A configured but empty value counts as not set and leads to the default.
  if (auto config = objects::server_config(); config && !(*config)->artifact_placeholder_credential.empty()) {
    return (*config)->artifact_placeholder_credential;
  }
  return std::string(kDefaultPlaceholderCredential);
}

// Keeps an unset field apart from an empty one in the log: the first prints None, the second
// Some("").
std::string optional_field(const std::optional<std::string>& value) {
  return value ? "Some(\"" + *value + "\")" : "None";
}

}  // namespace

void set_s3_connect_to_for_tests(std::vector<std::string> entries) {
  std::lock_guard lock(g_connect_to_mutex);
  g_connect_to = std::move(entries);
}

// The two credentials fall back separately, so a config with only one of them is signed with that
// one and the placeholder for the other. The deadline starts when the S3Client is built at the
// end.
S3Client client(const ArtifactStorageConfig& config) {
  S3ClientConfig out;
  const std::string placeholder = placeholder_credential();
  out.credentials.access_key_id = config.access_key_id.value_or(placeholder);
  out.credentials.secret_access_key = config.secret_access_key.value_or(placeholder);
  out.region = config.region;
  out.endpoint = config.endpoint;
  out.path_style = config.path_style;
  {
    // The lock lasts only for the copy. Each client keeps its own list, so a later change reaches
    // only clients made after it.
    std::lock_guard lock(g_connect_to_mutex);
    out.connect_to = g_connect_to;
  }
  return S3Client(std::move(out));
}

// Looks first, creates when the look fails, and looks once more when creating fails. The three
// requests share the deadline of the client passed in, so after a timeout the remaining steps may
// fail without being sent.
StatusOr<void> ensure_bucket_exists(const S3Client& s3, const ArtifactStorageConfig& config) {
  // For the credentials, only whether they are set is logged, never their values.
  olv::log::debug(kLogTarget,
                  "checking artifact storage bucket bucket={} endpoint={} region={} path_style={} public_base_url={} "
                  "key_prefix={} has_access_key_id={} has_secret_access_key={}",
                  config.bucket, optional_field(config.endpoint), config.region, config.path_style,
                  config.public_base_url, config.key_prefix, config.access_key_id.has_value(),
                  config.secret_access_key.has_value());
  auto head = s3.head_bucket(config.bucket);
  if (head) {
    olv::log::debug(kLogTarget, "artifact storage bucket exists bucket={}", config.bucket);
    return {};
  }
  // Any failed HEAD leads here, not only a 404: a refusal or a timeout also makes it try to create
  // the bucket. That is why this is a warning and not yet an error.
  olv::log::warn(kLogTarget,
                 "artifact storage bucket head request failed; trying create_bucket bucket={} error={} error_debug={}",
                 config.bucket, head.error().text(), head.error().debug);
  auto created = s3.create_bucket(config.bucket);
  if (created) {
    olv::log::debug(kLogTarget, "created artifact storage bucket bucket={}", config.bucket);
    return {};
  }
  olv::log::error(kLogTarget, "artifact storage bucket create request failed bucket={} error={} error_debug={}",
                  config.bucket, created.error().text(), created.error().debug);
  // A concurrent upload may have created it in between.
  if (s3.head_bucket(config.bucket)) {
    olv::log::debug(kLogTarget, "artifact storage bucket exists after failed create request bucket={}", config.bucket);
    return {};
  }
  // Reports why creating failed, not why either HEAD did; those reasons are less telling, as a
  // HEAD brings no error document.
  return fail(StatusCode::Internal, "Failed to create artifact storage bucket " + config.bucket + ": " +
                                        std::string(created.error().text()));
}

// Expects the bucket to exist already; start_s3_multipart_upload sees to that before it calls
// this.
StatusOr<std::string> create_s3_multipart_upload(const S3Client& s3, const ArtifactStorageConfig& config,
                                                 std::string_view key,
                                                 const std::optional<std::string>& content_type) {
  olv::log::debug(kLogTarget, "creating artifact multipart upload bucket={} object_key={} content_type={}",
                  config.bucket, key, optional_field(content_type));
  // A blank content type is not sent; any other is sent untrimmed.
  std::optional<std::string> sent;
  if (content_type && !utils::trim_white_space(*content_type).empty()) sent = content_type;
  auto created = s3.create_multipart_upload(config.bucket, key, sent);
  if (!created) {
    olv::log::error(kLogTarget,
                    "artifact multipart upload create request failed bucket={} object_key={} error={} error_debug={}",
                    config.bucket, key, created.error().text(), created.error().debug);
    return fail(StatusCode::Internal, "Failed to create artifact upload: " + std::string(created.error().text()));
  }
  // Two layers are checked in turn: the outer one holds the call's failure, the inner one is none
  // when the store answered with success but sent no id.
  if (!*created) return fail(StatusCode::Internal, "S3 did not return a multipart upload id");
  return std::move(**created);
}

StatusOr<std::string> start_s3_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                                const std::optional<std::string>& content_type) {
  // One client serves both steps, so the bucket check and the creation of the upload, at most four
  // requests, end by one deadline.
  const S3Client s3 = client(config);
  if (auto ready = ensure_bucket_exists(s3, config); !ready) return std::unexpected(ready.error());
  return create_s3_multipart_upload(s3, config, key, content_type);
}

// The part's bytes are taken by value and moved on down to the HTTP request, so a large part is
// not copied on the way.
StatusOr<std::string> upload_s3_part(const ArtifactStorageConfig& config, std::string_view key,
                                     std::string_view upload_id, std::int32_t part_number, std::string bytes) {
  auto etag = client(config).upload_part(config.bucket, key, upload_id, part_number, std::move(bytes));
  if (!etag) {
    return fail(StatusCode::Internal, "Failed to upload artifact part " + std::to_string(part_number) + ": " +
                                          std::string(etag.error().text()));
  }
  // Without a tag the part could not be listed when the upload is completed, so a successful
  // answer lacking one is a failure.
  if (!*etag) return fail(StatusCode::Internal, "S3 did not return an ETag for the uploaded part");
  return std::move(**etag);
}

// Copies the parts into the client's own type and keeps their order; S3 wants ascending part
// numbers, so the list must arrive sorted.
StatusOr<void> complete_s3_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                            std::string_view upload_id,
                                            const std::vector<objects::ArtifactS3Part>& parts) {
  std::vector<CompletedPart> completed;
  completed.reserve(parts.size());
  for (const auto& part : parts) completed.push_back({part.part_number, part.etag});
  auto done = client(config).complete_multipart_upload(config.bucket, key, upload_id, completed);
  if (!done) return fail(StatusCode::Internal, "Failed to complete artifact upload: " + std::string(done.error().text()));
  return {};
}

StatusOr<std::string> presign_s3_get_object(const ArtifactStorageConfig& config, std::string_view key,
                                            std::chrono::seconds validity) {
  // Signature Version 4 links may live for one week at most, and the store would refuse a longer
  // one only when it is opened. A validity equal to the limit passes.
  if (validity > kMaxPresignValidity) {
    return fail(StatusCode::Internal,
                "Invalid artifact download expiration: `expires_in` must be no longer than one week");
  }
  // The validity counts from this moment, cut to whole seconds as the signature's timestamp
  // requires.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // No request is sent, so a link is made even for a key that does not exist; a failure here comes
  // from the configuration, such as an empty region or bucket.
  auto url = client(config).presign_get_object(config.bucket, key, validity, now);
  if (!url) {
    return fail(StatusCode::Internal, "Failed to create signed artifact download URL for object key " +
                                          std::string(key) + ": " + std::string(url.error().text()));
  }
  return std::move(*url);
}

StatusOr<void> delete_s3_object(const ArtifactStorageConfig& config, std::string_view key) {
  auto deleted = client(config).delete_object(config.bucket, key);
  if (!deleted) {
    return fail(StatusCode::Internal,
                "Failed to delete artifact object key " + std::string(key) + ": " + std::string(deleted.error().text()));
  }
  return {};
}

// The detail goes to the log, as a warning, while the returned status has only the fixed text. An
// upload that is already gone does not get here as a failure, because the client accepts a 404.
StatusOr<void> abort_s3_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                         std::string_view upload_id) {
  auto aborted = client(config).abort_multipart_upload(config.bucket, key, upload_id);
  if (!aborted) {
    olv::log::warn(kLogTarget, "artifact multipart upload abort failed bucket={} object_key={} error_debug={}",
                   config.bucket, key, aborted.error().debug);
    return fail(StatusCode::Internal, "Failed to abort artifact upload: " + std::string(aborted.error().text()));
  }
  return {};
}

StatusOr<std::optional<std::uint64_t>> s3_object_size(const ArtifactStorageConfig& config, std::string_view key) {
  auto size = client(config).head_object(config.bucket, key);
  if (!size) {
    return fail(StatusCode::Internal, "Failed to read artifact object key " + std::string(key) + ": " +
                                          std::string(size.error().text()));
  }
  // None means there is no such object, whereas 0 is an object that exists and is empty; callers
  // must test for a value before they use the number.
  return *size;
}

}  // namespace olv::dashboard_server::artifacts

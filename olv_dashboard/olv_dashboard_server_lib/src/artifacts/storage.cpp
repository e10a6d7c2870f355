/*
 * Routes each artifact storage operation to the local folder or to the S3-compatible store,
 * according to the provider in the endpoint's configuration. Local calls go straight through,
 * while S3 calls that send requests run inside at_store(), which first takes a place at the gate.
 * The choice is made anew on each call, so an upload has to be continued with a configuration of
 * the same provider that opened it.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage_gate.h"

namespace olv::dashboard_server::artifacts {

namespace {
bool is_local(const ArtifactStorageConfig& config) {
  return effective_provider(config) == ArtifactStorageProvider::Local;
}

// Runs an operation that talks to the store, holding a place at it.
template <class Operation>
auto at_store(const ArtifactStorageConfig& config, Operation&& operation) -> decltype(operation()) {
  // The slot is a local, so the place is held until the operation has produced its result and is
  // given back on every way out.
  auto slot = enter_store(config);
  // A refusal is returned as the operation's own error, and the operation never runs, so nothing
  // reaches the store.
  if (!slot) return std::unexpected(slot.error());
  return operation();
}
}  // namespace

StatusOr<std::string> create_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                              const std::optional<std::string>& content_type) {
  if (is_local(config)) return create_local_upload(key);
  return at_store(config, [&] { return start_s3_multipart_upload(config, key, content_type); });
}

StatusOr<std::string> upload_part(const ArtifactStorageConfig& config, std::string_view key,
                                  std::string_view upload_id, std::int32_t part_number, std::string bytes,
                                  std::uint64_t uploaded_size) {
  if (is_local(config)) return upload_local_part(key, upload_id, part_number, bytes, uploaded_size);
  // The operation runs at most once, which is what allows the chunk to be moved out of the
  // lambda's captured reference.
  return at_store(config, [&] { return upload_s3_part(config, key, upload_id, part_number, std::move(bytes)); });
}

StatusOr<void> complete_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                         std::string_view upload_id,
                                         const std::vector<objects::ArtifactS3Part>& parts) {
  if (is_local(config)) return complete_local_upload(key, upload_id);
  return at_store(config, [&] { return complete_s3_multipart_upload(config, key, upload_id, parts); });
}

StatusOr<std::string> presign_get_object(const ArtifactStorageConfig& config, std::string_view key,
                                         std::chrono::seconds validity) {
  if (is_local(config)) return local_download_url(key);
  // Signing a link takes no place at the gate, so links can still be made while the store is at
  // its bound.
  return presign_s3_get_object(config, key, validity);
}

StatusOr<void> delete_object(const ArtifactStorageConfig& config, std::string_view key) {
  if (is_local(config)) return delete_local_object(key);
  return at_store(config, [&] { return delete_s3_object(config, key); });
}

StatusOr<void> abort_multipart_upload(const ArtifactStorageConfig& config, std::string_view key,
                                      std::string_view upload_id) {
  // The local provider finds the upload by its id alone; the key matters to S3 only.
  if (is_local(config)) return abort_local_upload(upload_id);
  return at_store(config, [&] { return abort_s3_multipart_upload(config, key, upload_id); });
}

StatusOr<std::optional<std::uint64_t>> stored_object_size(const ArtifactStorageConfig& config, std::string_view key) {
  if (is_local(config)) return local_object_size(key);
  return at_store(config, [&] { return s3_object_size(config, key); });
}

}  // namespace olv::dashboard_server::artifacts

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// One part of an upload: the chunk's index plus one, and the store's tag
// ("local-<part>-<length>" for the local provider).
struct ArtifactS3Part {
  static constexpr std::string_view kTypeName = "ArtifactS3Part";
  static constexpr std::string_view kind_of() { return "object { part_number: int, etag: string }"; }

  std::int32_t part_number = 0;
  std::string etag;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("part_number", r.part_number);
    f("etag", r.etag);
  }
  friend bool operator==(const ArtifactS3Part&, const ArtifactS3Part&) = default;
};

// One uploaded object and the state of its upload, table "artifact".
struct Artifact {
  static constexpr std::string_view kTypeName = "Artifact";
  static constexpr std::string_view kTable = "artifact";

  std::optional<RecordId> id;
  std::string upload_id;  // UUID v4 text
  std::string filename;
  std::string object_key;
  std::string public_url;
  std::optional<std::string> content_type;
  std::uint64_t file_size = 0;
  std::uint64_t uploaded_size = 0;
  std::string workspace_id;  // the identifier text of the upload request
  std::optional<std::string> group_id;
  std::string user_id;  // the uploader's key in its literal form
  std::string status;   // "pending", "uploading" or "complete"
  bool is_complete = false;
  std::string created_at;  // RFC 3339, UTC, "+00:00"
  std::optional<std::string> s3_multipart_upload_id;
  std::vector<ArtifactS3Part> s3_parts;
  RecordId artifact_endpoint_id;
  std::optional<std::string> resource_type;
  std::map<std::string, std::string> metadata;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("upload_id", r.upload_id);
    f("filename", r.filename);
    f("object_key", r.object_key);
    f("public_url", r.public_url);
    f("content_type", r.content_type);
    f("file_size", r.file_size);
    f("uploaded_size", r.uploaded_size);
    f("workspace_id", r.workspace_id);
    f("group_id", r.group_id);
    f("user_id", r.user_id);
    f("status", r.status);
    f("is_complete", r.is_complete);
    f("created_at", r.created_at);
    f("s3_multipart_upload_id", r.s3_multipart_upload_id);
    f("s3_parts", r.s3_parts);
    f("artifact_endpoint_id", r.artifact_endpoint_id);
    f("resource_type", r.resource_type);
    f("metadata", r.metadata);
  }
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

}  // namespace olv::dashboard_server::objects

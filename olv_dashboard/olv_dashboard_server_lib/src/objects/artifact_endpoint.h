/*
 * Ties a storage configuration to the workspace that owns it, and lists the fields from which
 * value_codec.h builds and reads the stored document, with the configuration nested inside.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_storage.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// A storage endpoint of a workspace, table "artifact_endpoint".
struct ArtifactEndpoint {
  static constexpr std::string_view kTypeName = "ArtifactEndpoint";
  static constexpr std::string_view kTable = "artifact_endpoint";

  std::optional<RecordId> id;
  RecordId workspace_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  std::string name;
  // Encoded as a nested object through its own fields(). Its credentials are sealed, so into_value
  // and from_value need the SecretBox when either is set.
  ArtifactStorageConfig config;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("name", r.name);
    f("config", r.config);
  }
  friend bool operator==(const ArtifactEndpoint&, const ArtifactEndpoint&) = default;
};

}  // namespace olv::dashboard_server::objects

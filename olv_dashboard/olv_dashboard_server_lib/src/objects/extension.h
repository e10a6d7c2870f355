#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// An extension distributed through the dashboard, table "extension".
struct Extension {
  static constexpr std::string_view kTypeName = "Extension";
  static constexpr std::string_view kTable = "extension";

  std::optional<RecordId> id;
  std::string name;
  std::string extension_id;  // the extension's own identifier
  std::string version;
  std::string author;
  std::string description;
  std::string package_url;
  std::string payload_url;
  std::string payload_sha256;
  std::string manifest_json;
  std::optional<RecordId> artifact_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  bool auto_install = false;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("extension_id", r.extension_id);
    f("version", r.version);
    f("author", r.author);
    f("description", r.description);
    f("package_url", r.package_url);
    f("payload_url", r.payload_url);
    f("payload_sha256", r.payload_sha256);
    f("manifest_json", r.manifest_json);
    f("artifact_id", r.artifact_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("auto_install", r.auto_install);
  }
  friend bool operator==(const Extension&, const Extension&) = default;
};

}  // namespace olv::dashboard_server::objects

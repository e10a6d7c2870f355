#pragma once

// The dashboard install request and the reader of a host call's text
// arguments.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.h"

namespace olv::extensions {

// What installing one dashboard extension works from: read from the
// interface's call, or built by the dashboard synchronisation.
struct DashboardExtensionInstallRequest {
  std::string dashboard_extension_id;
  std::string extension_id;  // the id the installed manifest must carry
  std::string name;
  std::string version;
  std::optional<std::string> package_url;
  std::string payload_url;     // xz-compressed tar archive
  std::string payload_sha256;  // checked when installing, not when reading

  // Unknown keys ignored; nothing trimmed.
  static constexpr json::Form kJsonForm{.name = "DashboardExtensionInstallRequest", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("dashboard_extension_id", r.dashboard_extension_id);
    f("extension_id", r.extension_id);
    f("name", r.name);
    f("version", r.version);
    f("package_url", r.package_url);
    f("payload_url", r.payload_url);
    f("payload_sha256", r.payload_sha256);
  }
};

json::Status read_json(json::Node n, DashboardExtensionInstallRequest& out);
json::Ordered write_json(const DashboardExtensionInstallRequest& request);

// The text under `key` of an arguments object, copied unchanged; none when
// the arguments are not an object or the value is absent or not a string.
std::optional<std::string> get_str_arg(const json::Value& args, std::string_view key);

}  // namespace olv::extensions

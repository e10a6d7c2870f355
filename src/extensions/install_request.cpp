#include "src/extensions/install_request.h"

namespace olv::extensions {

json::Status read_json(json::Node n, DashboardExtensionInstallRequest& out) {
  return json::Struct("DashboardExtensionInstallRequest")
      .field("dashboardExtensionId", out.dashboard_extension_id)
      .field("extensionId", out.extension_id)
      .field("name", out.name)
      .field("version", out.version)
      .field("packageUrl", out.package_url)
      .field("payloadUrl", out.payload_url)
      .field("payloadSha256", out.payload_sha256)
      .read(n);
}

std::optional<std::string> get_str_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace olv::extensions

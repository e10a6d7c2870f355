#include "src/extensions/install_request.h"

namespace olv::extensions {

OLV_JSON_FIELDS_IO(DashboardExtensionInstallRequest)

std::optional<std::string> get_str_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace olv::extensions

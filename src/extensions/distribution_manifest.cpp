#include <fmt/format.h>

#include "platform/http/body_limit.h"
#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/url/utf8.h"
#include "src/extensions/file_io.h"
#include "src/extensions/package.h"

namespace olv::extensions {

OLV_JSON_FIELDS_IO(DashboardExtensionDistributionManifest)

std::string normalize_sha256(std::string_view digest) {
  std::string out(url::trim_white_space(digest));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_sha256_hex(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<std::string> validate_dashboard_extension_distribution_manifest(
    const DashboardExtensionDistributionManifest& m) {
  if (url::trim_white_space(m.id).empty() || url::trim_white_space(m.name).empty() || url::trim_white_space(m.version).empty()) {
    return "Extension metadata is missing required fields.";
  }
  if (!is_sha256_hex(url::trim_white_space(m.payload_sha256))) return "Extension metadata payloadSha256 is invalid.";
  return std::nullopt;
}

std::expected<DashboardExtensionDistributionManifest, std::string>
fetch_dashboard_extension_distribution_manifest_from_package_url(std::string_view package_url) {
  std::string_view base = url::trim_white_space(package_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::unexpected("Extension package URL is required.");

  auto request = http::Request::get(std::string(base) + "/extension.json").with_header("Cache-Control", "no-cache");
  request.low_speed = http::Request::LowSpeed{kPackageHostLowSpeedBytesPerSecond, kPackageHostLowSpeedSeconds};
  auto response = http::send_at_most(http::Client(), request, file_io::kMaxTextFileBytes);
  if (!response) return std::unexpected(fmt::format("failed to load extension metadata: {}", response.error().message));
  if (!response->ok()) {
    return std::unexpected(
        fmt::format("failed to load extension metadata with status: {}", http::status_text(response->status)));
  }
  auto manifest = json::read_text<DashboardExtensionDistributionManifest>(response->body);
  if (!manifest) return std::unexpected(fmt::format("failed to parse extension metadata: {}", manifest.error().message()));
  if (auto invalid = validate_dashboard_extension_distribution_manifest(*manifest)) return std::unexpected(*invalid);
  return std::move(*manifest);
}

}  // namespace olv::extensions

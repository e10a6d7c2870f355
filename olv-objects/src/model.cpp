#include "olv-objects/src/model.h"

namespace olv::objects {

json::Status read_url(json::Node n, url::Url& out) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("a string representing an URL"));
  auto parsed = url::parse(n.as_string());
  if (!parsed) return std::unexpected(n.invalid_value(parsed.error().message()));
  out = std::move(*parsed);
  return {};
}

json::Ordered write_url(const url::Url& u) { return json::Ordered(u.href()); }

OLV_JSON_FIELDS_IO(ModelDownloadEntry)

namespace {

std::string debug_quote(std::string_view s) { return json::dump(json::Ordered(std::string(s))); }
std::string optional_text(const std::optional<std::string>& s) {
  return s ? "Some(" + debug_quote(*s) + ")" : std::string("None");
}

}  // namespace

std::string debug_text(const ModelDownloadEntry& entry) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NormalHttp>) {
          return "NormalHttp { url: " + debug_quote(v.url.href()) + ", output_file: " + debug_quote(v.output_file) +
                 ", auto_download: " + (v.auto_download ? "true" : "false") +
                 ", mmproj_path: " + optional_text(v.mmproj_path) + " }";
        } else if constexpr (std::is_same_v<T, DashboardArtifact>) {
          return "DashboardArtifact { artifact_id: " + debug_quote(v.artifact_id) + ", output_file: " +
                 debug_quote(v.output_file) + ", auto_download: " + (v.auto_download ? "true" : "false") +
                 ", mmproj_artifact_id: " + optional_text(v.mmproj_artifact_id) +
                 ", mmproj_output_file: " + optional_text(v.mmproj_output_file) + " }";
        } else if constexpr (std::is_same_v<T, LocalFile>) {
          return "LocalFile { path: " + debug_quote(v.path) + ", mmproj_path: " + optional_text(v.mmproj_path) + " }";
        } else {
          return "OpenAICompatibleAPI { api_key: " + std::string(kApiKeyMask) + ", model: " + debug_quote(v.model) +
                 ", base_url: " + debug_quote(v.base_url.href()) + " }";
        }
      },
      entry.source);
}

}  // namespace olv::objects

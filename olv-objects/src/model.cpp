#include "olv-objects/src/model.h"

namespace olv::objects {
namespace {

// A URL field: a string that parses as an absolute URL, kept in its
// serialisation.
json::Status read_url(json::Node n, url::Url& out) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("a string representing an URL"));
  auto parsed = url::parse(n.as_string());
  if (!parsed) return std::unexpected(n.invalid_value(parsed.error().message()));
  out = std::move(*parsed);
  return {};
}

json::Status read_body(json::Node n, NormalHttp& out) {
  return json::Struct::variant("ModelDownloadEntry::NormalHttp")
      .field("url", out.url, read_url)
      .field("outputFile", out.output_file)
      .field("autoDownload", out.auto_download)
      .field("mmprojPath", out.mmproj_path)
      .read(n);
}

json::Status read_body(json::Node n, DashboardArtifact& out) {
  return json::Struct::variant("ModelDownloadEntry::DashboardArtifact")
      .field("artifactId", out.artifact_id)
      .field("outputFile", out.output_file)
      .field("autoDownload", out.auto_download)
      .field("mmprojArtifactId", out.mmproj_artifact_id)
      .field("mmprojOutputFile", out.mmproj_output_file)
      .read(n);
}

json::Status read_body(json::Node n, LocalFile& out) {
  return json::Struct::variant("ModelDownloadEntry::LocalFile")
      .field("path", out.path)
      .field("mmprojPath", out.mmproj_path)
      .read(n);
}

json::Status read_body(json::Node n, OpenAICompatibleAPI& out) {
  return json::Struct::variant("ModelDownloadEntry::OpenAICompatibleAPI")
      .field("apiKey", out.api_key)
      .field("model", out.model)
      .field("baseUrl", out.base_url, read_url)
      .read(n);
}

template <class Alt>
std::function<json::Status(json::Node)> variant_reader(ModelDownloadEntry& out) {
  return [&out](json::Node body) -> json::Status {
    Alt alt{};
    if (auto st = read_body(body, alt); !st) return st;
    out.source = std::move(alt);
    return {};
  };
}

json::Ordered body(const NormalHttp& v) {
  return json::ObjectWriter()
      .field("url", v.url.href())
      .field("outputFile", v.output_file)
      .field("autoDownload", v.auto_download)
      .field("mmprojPath", v.mmproj_path)
      .done();
}

json::Ordered body(const DashboardArtifact& v) {
  return json::ObjectWriter()
      .field("artifactId", v.artifact_id)
      .field("outputFile", v.output_file)
      .field("autoDownload", v.auto_download)
      .field("mmprojArtifactId", v.mmproj_artifact_id)
      .field("mmprojOutputFile", v.mmproj_output_file)
      .done();
}

json::Ordered body(const LocalFile& v) {
  return json::ObjectWriter().field("path", v.path).field("mmprojPath", v.mmproj_path).done();
}

json::Ordered body(const OpenAICompatibleAPI& v) {
  return json::ObjectWriter()
      .field("apiKey", v.api_key)
      .field("model", v.model)
      .field("baseUrl", v.base_url.href())
      .done();
}

constexpr const char* kNames[] = {"normalHttp", "dashboardArtifact", "localFile", "openAICompatibleAPI"};

}  // namespace

json::Status read_json(json::Node n, ModelDownloadEntry& out) {
  return json::Variants("ModelDownloadEntry")
      .fields(kNames[0], variant_reader<NormalHttp>(out))
      .fields(kNames[1], variant_reader<DashboardArtifact>(out))
      .fields(kNames[2], variant_reader<LocalFile>(out))
      .fields(kNames[3], variant_reader<OpenAICompatibleAPI>(out))
      .read_external(n);
}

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

json::Ordered write_json(const ModelDownloadEntry& entry) {
  json::Ordered out = json::Ordered::object();
  std::visit([&](const auto& v) { out[kNames[entry.source.index()]] = body(v); }, entry.source);
  return out;
}

}  // namespace olv::objects

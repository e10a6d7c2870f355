#include "src/download_manager/records.h"

#include "platform/json/format.h"

namespace olv::download_manager {
namespace {

template <class E, std::size_t N>
json::Status read_enum(json::Node n, std::string_view name, E& out, const std::string_view (&words)[N]) {
  json::Variants variants(name);
  for (std::size_t i = 0; i < N; ++i) variants.unit(words[i], out, static_cast<E>(i));
  return variants.read_external(n);
}

constexpr std::string_view kKinds[] = {"model", "ocrAsset", "embeddingModel", "generic"};
constexpr std::string_view kSources[] = {"modelSelection", "ocrAssetBootstrap", "vectorEmbeddingBootstrap", "generic"};
constexpr std::string_view kStatuses[] = {"queued", "running", "paused", "completed", "cancelled", "failed"};


}  // namespace

std::string_view to_string(DownloadKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view to_string(DownloadSource source) { return kSources[static_cast<std::size_t>(source)]; }
std::string_view to_string(DownloadStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

bool is_active(DownloadStatus status) {
  return status == DownloadStatus::queued || status == DownloadStatus::running || status == DownloadStatus::paused;
}

json::Status read_json(json::Node n, DownloadKind& out) { return read_enum(n, "DownloadKind", out, kKinds); }
json::Status read_json(json::Node n, DownloadSource& out) { return read_enum(n, "DownloadSource", out, kSources); }
json::Status read_json(json::Node n, DownloadStatus& out) { return read_enum(n, "DownloadStatus", out, kStatuses); }

json::Ordered write_json(DownloadKind kind) { return json::Ordered(std::string(to_string(kind))); }
json::Ordered write_json(DownloadSource source) { return json::Ordered(std::string(to_string(source))); }
json::Ordered write_json(DownloadStatus status) { return json::Ordered(std::string(to_string(status))); }

json::Status read_json(json::Node n, DownloadDescriptor& out) {
  return json::Struct("DownloadDescriptor")
      .field("kind", out.kind)
      .field("displayName", out.display_name)
      .field("filename", out.filename)
      .field("modelId", out.model_id)
      .field("source", out.source)
      .read(n);
}

json::Ordered write_json(const DownloadDescriptor& d) {
  return json::ObjectWriter()
      .field("kind", d.kind)
      .field("displayName", d.display_name)
      .field("filename", d.filename)
      .field("modelId", d.model_id)
      .field("source", d.source)
      .done();
}

json::Ordered write_json(const DownloadStateEvent& e) {
  return json::ObjectWriter()
      .field("downloadId", e.download_id)
      .field("kind", e.kind)
      .field("status", e.status)
      .field("progressPct", e.progress_pct)
      .field("displayName", e.display_name)
      .field("filename", e.filename)
      .field("modelId", e.model_id)
      .field("canPause", e.can_pause)
      .field("canResume", e.can_resume)
      .field("canCancel", e.can_cancel)
      .field("errorMessage", e.error_message)
      .done();
}

std::string debug_string(const HttpDownloadRequest& r) {
  return "HttpDownloadRequest { url: " + json::debug_quoted(r.url.href()) +
         ", output_path: " + json::debug_quoted(r.output_path.string()) + " }";
}

std::string debug_string(const std::vector<HttpDownloadRequest>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += debug_string(list[i]);
  }
  return out + "]";
}

}  // namespace olv::download_manager

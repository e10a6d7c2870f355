#pragma once

// The download engine's records: how a session is described and matched, its
// snapshot as the interface sees it, and one file to fetch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "platform/url/url.h"

namespace olv::download_manager {

// Broad category for a tracked download.
enum class DownloadKind { model, ocr_asset, embedding_model, generic };
constexpr json::Words<4> json_words(const DownloadKind*) {
  return {"DownloadKind", {"model", "ocrAsset", "embeddingModel", "generic"}};
}
// Where a download originated from in the product.
enum class DownloadSource { model_selection, ocr_asset_bootstrap, vector_embedding_bootstrap, generic };
constexpr json::Words<4> json_words(const DownloadSource*) {
  return {"DownloadSource", {"modelSelection", "ocrAssetBootstrap", "vectorEmbeddingBootstrap", "generic"}};
}
// Lifecycle state for a download session.
enum class DownloadStatus { queued, running, paused, completed, cancelled, failed };
constexpr json::Words<6> json_words(const DownloadStatus*) {
  return {"DownloadStatus", {"queued", "running", "paused", "completed", "cancelled", "failed"}};
}

// Queued, running or paused.
bool is_active(DownloadStatus status);

json::Status read_json(json::Node n, DownloadKind& out);
json::Status read_json(json::Node n, DownloadSource& out);
json::Status read_json(json::Node n, DownloadStatus& out);
json::Ordered write_json(const DownloadKind& kind);
json::Ordered write_json(const DownloadSource& source);
json::Ordered write_json(const DownloadStatus& status);

// Metadata needed to create or resume a download session.
struct DownloadDescriptor {
  DownloadKind kind = DownloadKind::generic;
  std::string display_name;
  std::optional<std::string> filename;
  std::optional<std::string> model_id;
  DownloadSource source = DownloadSource::generic;

  static constexpr json::Form kJsonForm{.name = "DownloadDescriptor", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("kind", r.kind);
    f("display_name", r.display_name);
    f("filename", r.filename);
    f("model_id", r.model_id);
    f("source", r.source);
  }

  friend bool operator==(const DownloadDescriptor&, const DownloadDescriptor&) = default;
};

json::Status read_json(json::Node n, DownloadDescriptor& out);
json::Ordered write_json(const DownloadDescriptor& d);

// Snapshot of a download session that can be sent to the UI. Every key is
// always written, in declaration order, absent values as null.
struct DownloadStateEvent {
  std::string download_id;
  DownloadKind kind = DownloadKind::generic;
  DownloadStatus status = DownloadStatus::queued;
  std::optional<std::uint8_t> progress_pct;
  std::string display_name;
  std::optional<std::string> filename;
  std::optional<std::string> model_id;
  bool can_pause = false;
  bool can_resume = false;
  bool can_cancel = false;
  std::optional<std::string> error_message;

  static constexpr json::Form kJsonForm{.name = "DownloadStateEvent", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("download_id", r.download_id);
    f("kind", r.kind);
    f("status", r.status);
    f("progress_pct", r.progress_pct);
    f("display_name", r.display_name);
    f("filename", r.filename);
    f("model_id", r.model_id);
    f("can_pause", r.can_pause);
    f("can_resume", r.can_resume);
    f("can_cancel", r.can_cancel);
    f("error_message", r.error_message);
  }

  friend bool operator==(const DownloadStateEvent&, const DownloadStateEvent&) = default;
};

json::Status read_json(json::Node n, DownloadStateEvent& out);
json::Ordered write_json(const DownloadStateEvent& e);

// One file to fetch: an absolute URL and the path the finished file must have.
struct HttpDownloadRequest {
  url::Url url;
  std::filesystem::path output_path;

  friend bool operator==(const HttpDownloadRequest&, const HttpDownloadRequest&) = default;
};

// "HttpDownloadRequest { url: \"…\", output_path: \"…\" }", and a list as
// "[a, b]", for log lines.
std::string debug_string(const HttpDownloadRequest& r);
std::string debug_string(const std::vector<HttpDownloadRequest>& list);

}  // namespace olv::download_manager

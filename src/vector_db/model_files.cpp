/*
 * Checks whether the embedding model's files lie in the cache folder, downloads them if they do
 * not, and writes the ref that names their snapshot. Path, completeness and request helpers share
 * one file list, so the check and the download cannot disagree about names or order. The entry
 * point for ingestion takes a process-wide lock, checks again on disk, then runs a registry
 * session to its end. The ref is written only after the files are found complete or the session
 * reports completion.
 */
#include "src/vector_db/model_files.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/url/url.h"
#include "src/http_download/session_runner.h"

namespace olv::vector_db {

namespace fs = std::filesystem;

namespace {

// A function-local static gives the whole process one mutex, created safely on first use. It is
// held during the download, so a second ingestion waits and then sees the finished files.
std::mutex& asset_download_lock() {
  static std::mutex m;
  return m;
}

// Expects an outcome other than completed, which the caller handles first; whatever is not paused
// is reported as cancelled.
VectorDbAssetError interrupted(http_download::DownloadSessionOutcome outcome) {
  if (outcome == http_download::DownloadSessionOutcome::paused) {
    return {VectorDbAssetError::Kind::download_paused, "text embedding asset download paused"};
  }
  return {VectorDbAssetError::Kind::download_cancelled, "text embedding asset download cancelled"};
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

std::expected<void, VectorDbAssetError> ref_written(const fs::path& model_dir) {
  if (auto r = write_embedding_model_ref(model_dir); !r) {
    return std::unexpected(VectorDbAssetError{VectorDbAssetError::Kind::failed, r.error()});
  }
  return {};
}

}  // namespace

fs::path embedding_model_snapshot_dir(const fs::path& model_dir) {
  return model_dir / kEmbeddingRepoFolder / "snapshots" / kEmbeddingRevision;
}

std::vector<std::string_view> missing_text_embedding_assets(const fs::path& model_dir) {
  const fs::path snapshot = embedding_model_snapshot_dir(model_dir);
  std::vector<std::string_view> missing;
  for (std::string_view file : kEmbeddingModelFiles) {
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as missing,
    // just like a folder in a file's place.
    if (!fs::is_regular_file(snapshot / file, ec)) missing.push_back(file);
  }
  return missing;
}

bool text_embedding_assets_are_complete(const fs::path& model_dir) {
  return missing_text_embedding_assets(model_dir).empty();
}

std::expected<void, std::string> write_embedding_model_ref(const fs::path& model_dir) {
  const fs::path refs = model_dir / kEmbeddingRepoFolder / "refs";
  std::error_code ec;
  fs::create_directories(refs, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  // The name is written without a line end, and truncation replaces any earlier ref.
  std::ofstream out(refs / "main", std::ios::binary | std::ios::trunc);
  out << kEmbeddingRevision;
  // Closing flushes the buffer, so the test that follows also catches write errors that appear
  // only at that point.
  out.close();
  if (!out) return std::unexpected("failed to write " + (refs / "main").string());
  return {};
}

std::expected<std::vector<download_manager::HttpDownloadRequest>, std::string> embedding_model_download_requests(
    const fs::path& snapshot_dir, std::string_view hub_base_url) {
  std::vector<download_manager::HttpDownloadRequest> requests;
  for (std::string_view file : kEmbeddingModelFiles) {
    // The base address should have no trailing slash, as one is added here. A list entry with a
    // folder, such as "onnx/model_quantized.onnx", keeps that folder both in the address and under
    // the snapshot.
    const std::string address =
        std::string(hub_base_url) + "/" + std::string(kEmbeddingModelId) + "/resolve/main/" + std::string(file);
    auto parsed = url::parse(address);
    if (!parsed) return std::unexpected(std::string(parsed.error().message()));
    requests.push_back({std::move(*parsed), snapshot_dir / file});
  }
  return requests;
}

download_manager::DownloadDescriptor embedding_model_descriptor() {
  download_manager::DownloadDescriptor d;
  d.kind = download_manager::DownloadKind::embedding_model;
  d.display_name = "Text embedding model";
  d.filename = std::string(kEmbeddingModelFiles[0]);
  d.model_id = std::string(kEmbeddingModelId);
  d.source = download_manager::DownloadSource::vector_embedding_bootstrap;
  return d;
}

std::expected<void, VectorDbAssetError> ensure_text_embedding_model_assets(
    const VectorDB& store, const http_download::DownloadServices& services, const HubBaseUrl& hub_base_url) {
  // A loaded model needs no files, so this returns before waiting on the lock.
  if (store.has_model()) return {};
  std::lock_guard lock(asset_download_lock());
  const fs::path& model_dir = store.model_dir();
  // Tested under the lock, since another ingestion may have fetched the files while this one
  // waited. It also precedes the look at the hub address, so files placed by hand work without a
  // configured hub.
  if (text_embedding_assets_are_complete(model_dir)) return ref_written(model_dir);
  if (!hub_base_url) return std::unexpected(VectorDbAssetError{VectorDbAssetError::Kind::failed, hub_base_url.error()});

  // Named when the download fails: what a user placing the files by hand
  // has left out, and where they go.
  const std::vector<std::string_view> missing = missing_text_embedding_assets(model_dir);
  auto requests = embedding_model_download_requests(embedding_model_snapshot_dir(model_dir), *hub_base_url);
  if (!requests) return std::unexpected(VectorDbAssetError{VectorDbAssetError::Kind::failed, requests.error()});
  auto found =
      services.registry->find_or_create_matching_http_session(*services.events, embedding_model_descriptor(), *requests);
  auto outcome = http_download::execute_http_download_session(services, found.download_id, *requests);
  if (!outcome) {
    // The session stays failed for a retry from the downloads list; this
    // ingestion does not wait for one.
    const std::string lacking = missing.empty() ? std::string("files were")
                                                : listed(missing) + (missing.size() == 1 ? " is" : " are");
    // The list was taken before the download started, so it names what was absent then, even if
    // some files have arrived since. One name reads "config.json is missing from", two read
    // "tokenizer.json and config.json are missing from".
    return std::unexpected(VectorDbAssetError{
        VectorDbAssetError::Kind::download_failed,
        "the text embedding model's " + lacking + " missing from " + embedding_model_snapshot_dir(model_dir).string() +
            ", and its files could not be fetched (" + outcome.error() + ") from " + *hub_base_url + "/" +
            std::string(kEmbeddingModelId) + "/resolve/main/"});
  }
  if (*outcome == http_download::DownloadSessionOutcome::completed) return ref_written(model_dir);
  return std::unexpected(interrupted(*outcome));
}

}  // namespace olv::vector_db

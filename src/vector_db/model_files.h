#pragma once

// The embedding model's five files, laid out as a model-hub cache under the
// store's model folder, and their download through the download registry as
// one session when an ingestion finds them incomplete.

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/download_manager/records.h"
#include "src/http_download/services.h"
#include "src/vector_db/vector_db.h"

namespace olv::vector_db {

inline constexpr std::string_view kEmbeddingModelId = "nomic-ai/nomic-embed-text-v1.5";
inline constexpr std::string_view kEmbeddingRepoFolder = "models--nomic-ai--nomic-embed-text-v1.5";
inline constexpr std::string_view kEmbeddingRevision = "manual-http-download";
// In the order of the completeness check and of the downloads.
inline constexpr std::array<std::string_view, 5> kEmbeddingModelFiles = {
    "onnx/model_quantized.onnx", "tokenizer.json", "config.json", "special_tokens_map.json", "tokenizer_config.json"};

// The download failures that are the user's choice rather than a fault.
struct VectorDbAssetError {
  // download_failed: a file gave up (or could not be measured); the session
  // shows it as failed, and the caller hears it at once.
  enum class Kind { failed, download_failed, download_cancelled, download_paused };
  Kind kind = Kind::failed;
  std::string message;
};

std::filesystem::path embedding_model_snapshot_dir(const std::filesystem::path& model_dir);
bool text_embedding_assets_are_complete(const std::filesystem::path& model_dir);
// The files of the list that are not regular files in the snapshot folder,
// in list order.
std::vector<std::string_view> missing_text_embedding_assets(const std::filesystem::path& model_dir);
// "refs"/"main" holding the snapshot's name.
std::expected<void, std::string> write_embedding_model_ref(const std::filesystem::path& model_dir);
// One request per file from the hub's base address, in list order.
std::expected<std::vector<download_manager::HttpDownloadRequest>, std::string> embedding_model_download_requests(
    const std::filesystem::path& snapshot_dir, std::string_view hub_base_url);
download_manager::DownloadDescriptor embedding_model_descriptor();

// The hub's base address, or why the configuration gives none.
using HubBaseUrl = std::expected<std::string, std::string>;

// Makes sure the model's files are there before chunks are written: nothing
// to do once the model is loaded; complete files only get their ref written;
// otherwise the five files are downloaded from the hub (only then is
// `hub_base_url` looked at) as one registry session, joining a queued,
// running or failed one. A failed download ends with the files that are
// missing, the folder they were looked for in, its reason and the files'
// address; pause and cancel end with their own errors.
std::expected<void, VectorDbAssetError> ensure_text_embedding_model_assets(
    const VectorDB& store, const http_download::DownloadServices& services, const HubBaseUrl& hub_base_url);

}  // namespace olv::vector_db

#pragma once

// Bodies of the model library commands: the models folder, local GGUF import,
// model selection with its memory check, download and load state, internal
// models, a remote server's model list and the machine's memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "olv-objects/src/model.h"
#include "platform/json/fields.h"
#include "platform/json/write.h"
#include "src/command_bindings/command.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// Represents a single model returned by an OpenAI-compatible `/v1/models` endpoint.
struct ServerModelInfo {
  std::string id;
  std::string owned_by;  // empty when the server gives none

  static constexpr json::Form kJsonForm{.name = "ServerModelInfo", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("owned_by", r.owned_by);
  }
};
json::Status read_json(json::Node n, ServerModelInfo& out);
json::Ordered write_json(const ServerModelInfo& info);

// Graphics memory in bytes; the GPUs are not looked at, so all 0.
struct VramInfo {
  std::uint64_t available = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t total = 0;

  static constexpr json::Form kJsonForm{.name = "VramInfo"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("available", r.available);
    f("unavailable", r.unavailable);
    f("total", r.total);
  }
};

// Main memory in bytes: "available" is the practical figure.
struct RamInfo {
  std::uint64_t available = 0;
  std::uint64_t practical_available = 0;
  std::uint64_t free = 0;
  std::uint64_t inactive_or_cached = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t total = 0;

  static constexpr json::Form kJsonForm{.name = "RamInfo"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("available", r.available);
    f("practical_available", r.practical_available);
    f("free", r.free);
    f("inactive_or_cached", r.inactive_or_cached);
    f("unavailable", r.unavailable);
    f("total", r.total);
  }
};

// What get_system_info answers.
struct SystemInfo {
  VramInfo vram;
  RamInfo ram;

  static constexpr json::Form kJsonForm{.name = "SystemInfo"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("vram", r.vram);
    f("ram", r.ram);
  }
};
json::Status read_json(json::Node n, VramInfo& out);
json::Status read_json(json::Node n, RamInfo& out);
json::Status read_json(json::Node n, SystemInfo& out);
json::Ordered write_json(const VramInfo& info);
json::Ordered write_json(const RamInfo& info);
json::Ordered write_json(const SystemInfo& info);

// The answer of get_models_folder_path.
struct ModelsFolderPath {
  std::string path;

  static constexpr json::Form kJsonForm{.name = "ModelsFolderPath"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("path", r.path);
  }
};
json::Status read_json(json::Node n, ModelsFolderPath& out);
json::Ordered write_json(const ModelsFolderPath& answer);

// The answer of list_local_models: the resolved paths of the folder's GGUF files.
struct LocalModelFiles {
  std::vector<std::string> models;

  static constexpr json::Form kJsonForm{.name = "LocalModelFiles"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("models", r.models);
  }
};
json::Status read_json(json::Node n, LocalModelFiles& out);
json::Ordered write_json(const LocalModelFiles& answer);

// The answer of prepare_local_gguf_model: the model file where it now is.
struct ImportedModelFile {
  std::string filename;
  std::string path;
  std::uint64_t size = 0;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "ImportedModelFile"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("filename", r.filename);
    f("path", r.path);
    f("size", r.size);
    f("status", r.status);
  }
};
json::Status read_json(json::Node n, ImportedModelFile& out);
json::Ordered write_json(const ImportedModelFile& answer);

// The answers of extract_n_ctx_train_from_gguf_command: the training context
// the file declares, or why there is none.
struct NCtxTrainFound {
  std::uint32_t n_ctx_train = 0;
  bool success = true;

  static constexpr json::Form kJsonForm{.name = "NCtxTrainFound"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("n_ctx_train", r.n_ctx_train);
    f("success", r.success);
  }
};
struct NCtxTrainMissing {
  std::string error;
  bool success = false;

  static constexpr json::Form kJsonForm{.name = "NCtxTrainMissing"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("error", r.error);
    f("success", r.success);
  }
};
json::Status read_json(json::Node n, NCtxTrainFound& out);
json::Status read_json(json::Node n, NCtxTrainMissing& out);
json::Ordered write_json(const NCtxTrainFound& answer);
json::Ordered write_json(const NCtxTrainMissing& answer);

Answer get_models_folder_path(CommandContext& ctx, const Args& args);
Answer list_local_models(CommandContext& ctx, const Args& args);
Answer prepare_local_gguf_model(CommandContext& ctx, const Args& args);
Answer get_system_info(CommandContext& ctx, const Args& args);
Answer extract_n_ctx_train_from_gguf_command(CommandContext& ctx, const Args& args);
Answer fetch_server_models(CommandContext& ctx, const Args& args);
Answer get_internal_model_library_state_command(CommandContext& ctx, const Args& args);
Answer check_model_downloaded(CommandContext& ctx, const Args& args);

// The application-data folder joined with "model" (not created).
std::filesystem::path models_folder(const std::filesystem::path& app_data_dir);

// A path's bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// Whether the file system can report the path's metadata (links followed).
bool path_exists(const std::filesystem::path& path);

// Whether the path's extension is "gguf" without regard to ASCII case; an
// extension that is not UTF-8 is another extension.
bool has_gguf_extension(const std::filesystem::path& path);

// The new file's place in `folder`: `name`, or the first free
// "<stem>-<n>.<extension>" (n = 1, 2, ...).
std::filesystem::path collision_safe_path(const std::filesystem::path& folder, const std::string& name);

// Whether a model's files are in place; keys in byte order.
struct DownloadedState {
  bool downloaded = false;  // the model file, and the projector when there is one
  std::optional<bool> mmproj_exists;
  std::optional<std::string> mmproj_path;
  std::string path;
  bool primary_exists = false;

  static constexpr json::Form kJsonForm{.name = "DownloadedState", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("downloaded", r.downloaded);
    f("mmproj_exists", r.mmproj_exists);
    f("mmproj_path", r.mmproj_path);
    f("path", r.path);
    f("primary_exists", r.primary_exists);
  }
};
json::Status read_json(json::Node n, DownloadedState& out);
json::Ordered write_json(const DownloadedState& state);

// check_model_downloaded of a model behind an OpenAI-compatible API: there is
// nothing to download.
struct ApiModelState {
  bool downloaded = true;
  std::string type = "api";

  static constexpr json::Form kJsonForm{.name = "ApiModelState"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("downloaded", r.downloaded);
    f("type", r.type);
  }
};
json::Status read_json(json::Node n, ApiModelState& out);
json::Ordered write_json(const ApiModelState& state);

json::Ordered describe_downloaded_state(const std::filesystem::path& primary,
                                        const std::optional<std::filesystem::path>& mmproj);

// The body of check_model_downloaded: the downloaded-state object, or
// {"error": "Failed to get app data dir: ..."}.
Answer downloaded_state(CommandContext& ctx, const objects::ModelDownloadEntry& entry);

}  // namespace olv::commands

#pragma once

// Bodies of the model library commands: the models folder, local GGUF import,
// model selection with its memory check, download and load state, internal
// models, a remote server's model list and the machine's memory.

#include <filesystem>
#include <optional>
#include <string>

#include "olv-objects/src/model.h"
#include "platform/json/write.h"
#include "src/command_bindings/command.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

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

// {"downloaded", "mmprojExists", "mmprojPath", "path", "primaryExists"}
json::Ordered describe_downloaded_state(const std::filesystem::path& primary,
                                        const std::optional<std::filesystem::path>& mmproj);

// The body of check_model_downloaded: the downloaded-state object, or
// {"error": "Failed to get app data dir: ..."}.
Answer downloaded_state(CommandContext& ctx, const objects::ModelDownloadEntry& entry);

}  // namespace olv::commands

#pragma once

// The model engine's statuses as the interface sees them: "onModelStatus"
// payloads, the library state of listed models, and their records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "olv-objects/src/model.h"
#include "platform/json/fields.h"
#include "src/commands/model_library_commands.h"
#include "src/model_engine/loading_status.h"

namespace olv::commands {

Answer set_model_command(CommandContext& ctx, const Args& args);
Answer init_model_status(CommandContext& ctx, const Args& args);
Answer get_model_library_state_command(CommandContext& ctx, const Args& args);

// The "onModelStatus" payload: keys in byte order, "message" only when the
// load failed and "pct" only while loading.
struct ModelStatusPayload {
  std::optional<std::string> message;
  std::string model_id;
  std::optional<std::uint8_t> pct;
  std::string status;  // loading_status_to_string

  static constexpr json::Form kJsonForm{.name = "ModelStatusPayload", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("message", r.message, json::omit_if_none);
    f("model_id", r.model_id);
    f("pct", r.pct, json::omit_if_none);
    f("status", r.status);
  }
};
json::Status read_json(json::Node n, ModelStatusPayload& out);
json::Ordered write_json(const ModelStatusPayload& payload);

json::Ordered model_status_payload(const std::string& model_id, const model_engine::LoadingStatus& status);

// "unloaded", "loading", "loaded", "failed".
std::string_view loading_status_to_string(const model_engine::LoadingStatus& status);

struct ModelLibraryStateInput {
  std::string id;
  objects::ModelDownloadEntry download_entry;

  static constexpr json::Form kJsonForm{.name = "ModelLibraryStateInput", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("download_entry", r.download_entry);
  }
};
json::Status read_json(json::Node n, ModelLibraryStateInput& out);
json::Ordered write_json(const ModelLibraryStateInput& input);

struct ModelLibraryStateEntry {
  std::string model_id;
  bool downloaded = false;
  bool loaded = false;
  std::string loading_status;
  std::vector<std::string> attributes;

  static constexpr json::Form kJsonForm{.name = "ModelLibraryStateEntry", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("model_id", r.model_id);
    f("downloaded", r.downloaded);
    f("loaded", r.loaded);
    f("loading_status", r.loading_status);
    f("attributes", r.attributes);
  }
};
json::Status read_json(json::Node n, ModelLibraryStateEntry& out);
json::Ordered write_json(const ModelLibraryStateEntry& entry);

}  // namespace olv::commands

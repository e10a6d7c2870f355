// Selects the model to chat with: resolves the entry's files, checks that
// they exist and fit this machine's memory, registers the backend with the
// engine and, unless told not to, loads it and waits for the outcome.

#include <system_error>

#include "platform/log/log.h"
#include "src/command_bindings/answers.h"
#include "src/commands/builtin_tools_state.h"
#include "src/commands/model_library_commands.h"
#include "src/db/app_db.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/models/rig/rig.h"
#include "src/utils/huggingface_paths.h"
#include "src/utils/model_footprint.h"
#include "kavlo-core/src/hardware/system_memory.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;

using Check = std::expected<void, json::Ordered>;

struct LocalModel {
  fs::path path;
  std::optional<fs::path> mmproj;
};

Check ensure_path_exists(const fs::path& path, std::string_view error_type) {
  if (path_exists(path)) return {};
  return std::unexpected(
      json::Ordered{{"error_type", error_type}, {"path", lossy_path_text(path)}, {"status", "error"}});
}

// Only models whose files together exceed the machine's physical memory are
// refused; the other figures are reported, not compared.
Check ensure_model_fits_practical_memory(const fs::path& path) {
  if (!has_gguf_extension(path)) return {};
  auto required = utils::gguf_total_footprint_bytes(path);
  if (!required) {
    return std::unexpected(json::Ordered{{"error_type", "cant_compute_model_footprint"},
                                         {"message", required.error().message()},
                                         {"status", "error"}});
  }
  const kavlo::hardware::MemorySnapshot s = kavlo::hardware::read_memory_snapshot();
  if (s.total_ram_bytes >= *required) return {};
  return std::unexpected(json::Ordered{{"available_bytes", s.practical_available_ram_bytes},
                                       {"error_type", "insufficient_total_memory_for_model"},
                                       {"free_ram_bytes", s.free_ram_bytes},
                                       {"inactive_or_cached_ram_bytes", s.inactive_or_cached_ram_bytes},
                                       {"model_path", lossy_path_text(path)},
                                       {"practical_available_ram_bytes", s.practical_available_ram_bytes},
                                       {"required_bytes", *required},
                                       {"status", "error"},
                                       {"total_ram_bytes", s.total_ram_bytes}});
}

// With a source URL each file is found by the hub placement rules; without
// one (dashboard artifacts) it sits at its safe name in the models folder.
std::expected<LocalModel, json::Ordered> resolve_normal_http_local_model(const fs::path& models,
                                                                         const url::Url* source,
                                                                         const std::string& file,
                                                                         const std::optional<std::string>& mmproj) {
  auto place = [&](const std::string& name) {
    return source ? utils::existing_or_huggingface_output_path(models, *source, name)
                  : models / utils::safe_relative_path(name);
  };
  LocalModel model{place(file), std::nullopt};
  if (auto ok = ensure_path_exists(model.path, "non_existent_path"); !ok) return std::unexpected(ok.error());
  if (mmproj) {
    model.mmproj = place(*mmproj);
    if (auto ok = ensure_path_exists(*model.mmproj, "non_existent_mmproj_path"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return model;
}

// The stored built-in tool switches; an empty map when the record is missing
// or cannot be read.
json::Value builtin_tool_switches(CommandContext& ctx) {
  json::Value out = json::Value::object();
  auto session = db::wait_for_store_db(ctx.state.app_db);
  if (!session) return out;
  auto state = load_builtin_tools_enabled(session->table(kBuiltinToolsTable));
  if (!state) return out;
  for (const auto& [id, enabled] : state->enabled_states) out[id] = enabled;
  return out;
}

// The backends' answers get the built-in tools of the application's engine.
model_engine::RigServices rig_services(const CommandContext& ctx) {
  model_engine::RigServices services;
  services.builtin_tools = ctx.state.model_engine->builtin_tools();
  return services;
}

std::shared_ptr<model_engine::OlvLlm> local_backend(const LocalModel& model, const CommandContext& ctx) {
  std::optional<std::string> mmproj;
  if (model.mmproj) mmproj = model.mmproj->string();
  return model_engine::Rig::local(model.path.string(), std::move(mmproj), rig_services(ctx));
}

}  // namespace

Answer set_model_command(CommandContext& ctx, const Args& args) {
  const std::string model_id = args.get<std::string>("modelId");
  const auto entry = args.get<objects::ModelDownloadEntry>("modelRef");
  const auto extra_settings = args.get<std::optional<json::Value>>("extraSettings");
  const bool autoload = args.get<std::optional<bool>>("autoload").value_or(true);

  json::Value merged = extra_settings.value_or(json::Value::object());
  if (merged.is_object()) merged["enabledBuiltinTools"] = builtin_tool_switches(ctx);

  auto app_data = ctx.host->app_data_dir();
  if (!app_data) return command_bindings::fail("Needs a persistent directory for model downloading!");
  const fs::path models = models_folder(*app_data);

  std::expected<std::shared_ptr<model_engine::OlvLlm>, json::Ordered> backend = nullptr;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, objects::OpenAICompatibleAPI>) {
          backend = model_engine::Rig::remote(v.base_url.href(), v.model, v.api_key, rig_services(ctx));
        } else if constexpr (std::is_same_v<T, objects::LocalFile>) {
          LocalModel model{v.path, std::nullopt};
          if (auto ok = ensure_path_exists(model.path, "non_existent_path"); !ok) {
            backend = std::unexpected(ok.error());
          } else if (auto fits = ensure_model_fits_practical_memory(model.path); !fits) {
            backend = std::unexpected(fits.error());
          } else if (v.mmproj_path) {
            model.mmproj = fs::path(*v.mmproj_path);
            if (auto mm = ensure_path_exists(*model.mmproj, "non_existent_mmproj_path"); !mm) {
              backend = std::unexpected(mm.error());
            }
          }
          if (backend) backend = local_backend(model, ctx);
        } else {
          // normalHttp and dashboardArtifact: only ".gguf" output files
          // (case-sensitive) build a backend.
          if (!v.output_file.ends_with(".gguf")) return;
          const url::Url* source = nullptr;
          std::optional<std::string> mmproj;
          if constexpr (std::is_same_v<T, objects::NormalHttp>) {
            source = &v.url;
            mmproj = v.mmproj_path;
          } else {
            mmproj = v.mmproj_output_file;
          }
          auto model = resolve_normal_http_local_model(models, source, v.output_file, mmproj);
          if (!model) {
            backend = std::unexpected(model.error());
          } else if (auto fits = ensure_model_fits_practical_memory(model->path); !fits) {
            backend = std::unexpected(fits.error());
          } else {
            backend = local_backend(*model, ctx);
          }
        }
      },
      entry.source);
  if (!backend) return std::unexpected(backend.error());

  if (*backend) ctx.state.model_engine->register_llm(model_id, *backend, extra_settings);

  if (autoload && !ctx.state.model_engine->is_loaded(model_id)) {
    if (auto loaded = ctx.state.model_engine->load_llm(model_id, merged); !loaded) {
      return std::unexpected(json::Ordered{
          {"error", "cant_load_llm"}, {"from", "set_model_command"}, {"message", loaded.error().message}});
    }
  }
  log::debug("set_model_command", "Set model {} to {}", model_id, objects::debug_text(entry));
  return command_bindings::status_answer("done");
}

}  // namespace olv::commands

/*
 * Answers, as JSON, whether the files of a model download entry are on disk. The command takes the
 * entry from its arguments, downloaded_state picks the paths that suit the kind of source, and
 * describe_downloaded_state checks them and builds the answer. No result is kept between calls, so
 * files are looked up afresh each time.
 */
#include "src/commands/model_library_commands.h"
#include "src/utils/huggingface_paths.h"

namespace olv::commands {

namespace fs = std::filesystem;

OLV_JSON_FIELDS_IO(DownloadedState)
OLV_JSON_FIELDS_IO(ApiModelState)

json::Ordered describe_downloaded_state(const fs::path& primary, const std::optional<fs::path>& mmproj) {
  DownloadedState state;
  state.primary_exists = path_exists(primary);
  if (mmproj) {
    state.mmproj_exists = path_exists(*mmproj);
    state.mmproj_path = lossy_path_text(*mmproj);
  }
  // Without an mmproj the primary file alone decides, since the unset optional counts as true.
  // With the primary present and a named mmproj missing, this is true && false, so the model does
  // not count as downloaded.
  state.downloaded = state.primary_exists && state.mmproj_exists.value_or(true);
  state.path = lossy_path_text(primary);
  return write_json(state);
}

Answer downloaded_state(CommandContext& ctx, const objects::ModelDownloadEntry& entry) {
  auto app_data = ctx.host->app_data_dir();
  // Comes before the source is looked at, so a failure here also ends the command for entries that
  // never use `models`.
  if (!app_data) return std::unexpected(json::Ordered{{"error", "Failed to get app data dir: " + app_data.error()}});
  const fs::path models = models_folder(*app_data);
  return std::visit(
      [&](const auto& v) -> Answer {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, objects::OpenAICompatibleAPI>) {
          return write_json(ApiModelState{});
        } else if constexpr (std::is_same_v<T, objects::LocalFile>) {
          std::optional<fs::path> mmproj;
          if (v.mmproj_path) mmproj = fs::path(*v.mmproj_path);
          return describe_downloaded_state(v.path, mmproj);
        } else if constexpr (std::is_same_v<T, objects::DashboardArtifact>) {
          std::optional<fs::path> mmproj;
          if (v.mmproj_output_file) mmproj = models / utils::safe_relative_path(*v.mmproj_output_file);
          return describe_downloaded_state(models / utils::safe_relative_path(v.output_file), mmproj);
        } else {
          // Any source type not named above lands here, and must have url, output_file and
          // mmproj_path to compile.
          std::optional<fs::path> mmproj;
          if (v.mmproj_path) mmproj = utils::existing_or_huggingface_output_path(models, v.url, *v.mmproj_path);
          return describe_downloaded_state(utils::existing_or_huggingface_output_path(models, v.url, v.output_file),
                                           mmproj);
        }
      },
      entry.source);
}

Answer check_model_downloaded(CommandContext& ctx, const Args& args) {
  return downloaded_state(ctx, args.get<objects::ModelDownloadEntry>("downloadEntry"));
}

}  // namespace olv::commands

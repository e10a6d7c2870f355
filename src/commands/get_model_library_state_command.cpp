/*
 * Joins, for each requested model, the downloaded state of its download entry with the loading
 * state the model engine holds. Entries are answered in input order, and the first download check
 * that fails ends the command with its error instead of a partial list.
 */
#include "src/commands/model_status_commands.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(ModelLibraryStateInput)
OLV_JSON_FIELDS_IO(ModelLibraryStateEntry)

Answer get_model_library_state_command(CommandContext& ctx, const Args& args) {
  const auto inputs = args.get<std::vector<ModelLibraryStateInput>>("models");
  auto& engine = *ctx.state.model_engine;
  json::Ordered out = json::Ordered::array();
  for (const auto& input : inputs) {
    auto state = downloaded_state(ctx, input.download_entry);
    if (!state) return std::unexpected(state.error());
    ModelLibraryStateEntry entry;
    entry.model_id = input.id;
    auto downloaded = state->find("downloaded");
    // A missing or non-boolean field counts as not downloaded.
    entry.downloaded = downloaded != state->end() && downloaded->is_boolean() && downloaded->get<bool>();
    entry.loaded = engine.is_loaded(input.id);
    auto status = engine.get_llm_status(input.id);
    entry.loading_status = status ? std::string(loading_status_to_string(*status)) : "unloaded";
    if (entry.loaded) {
      // A failed lookup is no error here: the entry keeps an empty attribute list.
      if (auto llm = engine.get_llm(input.id)) {
        for (auto attribute : (*llm)->get_attributes()) {
          entry.attributes.emplace_back(json::word(attribute));
        }
      }
    }
    out.push_back(write_json(entry));
  }
  return out;
}

}  // namespace olv::commands

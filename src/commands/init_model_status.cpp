/*
 * Keeps a window informed about model loading: it sends the present statuses and then relays the
 * engine's status events through a broadcast subscription. Both paths build their payload with the
 * same function, so the window sees one shape under one event name.
 */
#include "platform/log/log.h"
#include "platform/runtime/broadcast.h"
#include "src/command_bindings/answers.h"
#include "src/commands/model_status_commands.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(ModelStatusPayload)

json::Ordered model_status_payload(const std::string& model_id, const model_engine::LoadingStatus& status) {
  ModelStatusPayload payload{.model_id = model_id, .status = std::string(loading_status_to_string(status))};
  // The message is filled for a failed model and the percentage for a loading one; any other
  // status leaves both at their defaults.
  if (const auto* failed = std::get_if<model_engine::LoadingStatus::Failed>(&status.value)) {
    payload.message = failed->message;
  }
  if (const auto* loading = std::get_if<model_engine::LoadingStatus::Loading>(&status.value)) {
    payload.pct = loading->status_pct;
  }
  return write_json(payload);
}

// Whatever is not loading, loaded or failed reads as "unloaded", the same word the library state
// command uses when the engine has no status for a model.
std::string_view loading_status_to_string(const model_engine::LoadingStatus& status) {
  if (status.is_loading()) return "loading";
  if (status.is_loaded()) return "loaded";
  if (status.is_failed()) return "failed";
  return "unloaded";
}

// Emits the current status of every model, then forwards each later change
// to the calling window until the engine's broadcast closes or this
// receiver falls behind.
Answer init_model_status(CommandContext& ctx, const Args&) {
  auto engine = ctx.state.model_engine;
  for (const auto& event : engine->list_model_statuses()) {
    ctx.emit_to_window("onModelStatus", model_status_payload(event.model_id, event.status));
  }
  ctx.state.event_relays->start<model_engine::ModelStatusEvent>(
      engine->subscribe(), [host = ctx.host, window = ctx.window](auto event) {
        // Returning false ends the relay, true waits for the next event. With 3 events skipped,
        // the logged reason is "lagged behind by 3 changes".
        if (!event) {
          const auto& e = event.error();
          std::string text = e.kind == runtime::broadcast::RecvError::Kind::lagged
                                 ? "lagged behind by " + std::to_string(e.skipped) + " changes"
                                 : std::string("channel closed");
          log::warn("init_model_status", "Model status loop error: {} (breaking loop)", text);
          return false;
        }
        log::debug("init_model_status", "Model status: {} {}", event->model_id, event->status);
        host->emit_to(window, "onModelStatus", model_status_payload(event->model_id, event->status));
        return true;
      });
  return command_bindings::status_answer("inited");
}

}  // namespace olv::commands

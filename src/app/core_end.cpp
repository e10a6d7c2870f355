/*
 * Stops the models' streaming answers first, then waits for the dispatcher's tasks, so the wait is
 * not spent on answers still being generated.
 */
#include "src/app/core_end.h"

#include "platform/log/log.h"
#include "src/model_engine/model_engine.h"

namespace olv::app {

bool end_core(const command_bindings::Dispatcher& dispatcher, std::chrono::milliseconds bound) {
  if (const auto& engine = dispatcher.state().model_engine) {
    for (const auto& model : engine->list_model_statuses()) {
      // A listed model for which get_llm yields nothing is skipped.
      if (auto llm = engine->get_llm(model.model_id)) (*llm)->stop_chat();
    }
  }
  if (dispatcher.wait_for_tasks(runtime::deadline_after(bound))) return true;
  log::warn("app::end", "commands still running {} ms after the end began; they end with the process", bound.count());
  return false;
}

}  // namespace olv::app

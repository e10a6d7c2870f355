#pragma once

// The process-wide registry of language-model backends by model id: their
// settings, their loading state, loading and unloading on request, and a
// broadcast of every state change (which the model library turns into
// "onModelStatus" events). Locks are held only to look up or insert an entry,
// never while a backend works.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/node.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/rw_lock.h"
#include "src/model_engine/answer_order.h"
#include "src/model_engine/error.h"
#include "src/model_engine/loading_status.h"
#include "src/model_engine/olv_llm.h"
#include "src/utils/monitored_state.h"

namespace olv::model_engine {

class BuiltinTools;

// What the loads, unloads and registrations of one entry share: the unloads
// counted, so a load that one overtook ends as Unloaded; the lock under
// which each reads the backend's state and announces it, so the last word
// is the backend's state; and the entry's retirement.
struct LoadTurns {
  std::atomic<std::uint64_t> unloads{0};
  std::mutex announce;
  // Under `announce`: a later registration of the id has replaced the
  // entry, whose statuses then reach only its own waiters.
  bool retired = false;
  // Held by the registration that made the entry until the backend it
  // replaced has let go of its server, so that an id never runs two.
  std::mutex handover;
};

struct LoadedModelEntry {
  std::shared_ptr<OlvLlm> llm;
  json::Value settings;  // {} when none were given
  std::shared_ptr<utils::MonitoredState<LoadingStatus>> status;
  std::shared_ptr<LoadTurns> turns = std::make_shared<LoadTurns>();
};

class ModelEngine {
 public:
  static constexpr std::size_t status_capacity = 64;

  ModelEngine();
  ModelEngine(const ModelEngine&) = delete;
  ModelEngine& operator=(const ModelEngine&) = delete;

  // Replaces an entry of the same id: its backend retires (unloads for
  // good), a load of it ends, and its waiters hear Unloaded. Returns once
  // that backend has let go; the model starts Unloaded, announced after
  // that.
  void register_llm(std::string model_id, std::shared_ptr<OlvLlm> llm, std::optional<json::Value> settings);

  // Loads through the backend, announcing Loading, then Loaded or Failed
  // (not sooner than 100 ms after Loading; Unloaded, and kUnloadedWhileLoading,
  // when an unload or a new registration came meanwhile). A call that finds
  // a load of the model running waits for its outcome; one that finds the
  // backend loaded (a load ended since its caller looked) succeeds at once.
  Result<void> load_llm(std::string_view model_id, const std::optional<json::Value>& settings);
  // Unloads the backend, also one that is still loading (that load then
  // fails), and stops its answers; announces Unloaded (Loaded only when a
  // load asked for after it has put the model back). The entry stays. Waits
  // for a registration that is still stopping the backend it replaced.
  Result<void> unload_llm(std::string_view model_id);

  Result<std::shared_ptr<OlvLlm>> get_llm(std::string_view model_id) const;
  Result<LoadingStatus> get_llm_status(std::string_view model_id) const;
  Result<json::Value> get_llm_settings(std::string_view model_id) const;
  // Registered and Loaded (the status, not the backend).
  bool is_loaded(std::string_view model_id) const;
  // One event per registered model; no defined order.
  std::vector<ModelStatusEvent> list_model_statuses() const;

  // Records the status of a registered model and always broadcasts it.
  void emit_status(std::string_view model_id, const LoadingStatus& status);

  // Sees every event sent after this call.
  runtime::broadcast::Receiver<ModelStatusEvent> subscribe() const { return status_sender_->subscribe(); }

  // The built-in tools this engine's backends give their answers; start-up
  // registers their makers.
  const std::shared_ptr<BuiltinTools>& builtin_tools() const { return builtin_tools_; }

  // The order of the answers, stops and unloads asked of each model.
  AnswerOrder& answer_order() const { return answer_order_; }

 private:
  using StatusSender = runtime::broadcast::Sender<ModelStatusEvent>;

  std::optional<LoadedModelEntry> entry(std::string_view model_id) const;
  // What the backend calls when its model ends by itself.
  std::function<void()> lost_listener(std::string model_id, const LoadedModelEntry& e) const;

  // Shared so that a backend's lost listener, which may outlive the engine,
  // holds it weakly.
  std::shared_ptr<StatusSender> status_sender_;
  runtime::RwLock<std::unordered_map<std::string, LoadedModelEntry>> models_;
  std::shared_ptr<BuiltinTools> builtin_tools_;
  mutable AnswerOrder answer_order_;
};

// The short text a failed load leaves in Failed: the first non-blank line
// of the error's message, trimmed, cut to 320 characters plus "...".
std::string summarize_load_error(const Error& error);

// "No model registered for id {}"
std::string no_model_text(std::string_view model_id);

}  // namespace olv::model_engine

#include "src/model_engine/model_engine.h"

#include <chrono>

#include "platform/json/format.h"
#include "platform/log/log.h"
#include "platform/runtime/timer.h"
#include "src/model_engine/models/rig/builtin_tools.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kLog = "model_engine";
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr std::size_t kSummaryChars = 320;

std::string receive_error_text(const runtime::broadcast::RecvError& e) {
  if (e.kind == runtime::broadcast::RecvError::Kind::lagged) return fmt::format("channel lagged by {}", e.skipped);
  return "channel closed";
}

// Sets an entry's own status and, while the entry is the registered one,
// broadcasts it; with the entry's announce lock held.
void announce(runtime::broadcast::Sender<ModelStatusEvent>& sender, utils::MonitoredState<LoadingStatus>& holder,
              const LoadTurns& turns, std::string_view model_id, const LoadingStatus& status) {
  holder.set(status);
  // No receiver is not an error.
  if (!turns.retired) (void)sender.send(ModelStatusEvent{std::string(model_id), status});
}

}  // namespace

std::string no_model_text(std::string_view model_id) { return fmt::format("No model registered for id {}", json::clip_argument(model_id)); }

ModelEngine::ModelEngine() : builtin_tools_(std::make_shared<BuiltinTools>()) {
  // The first receiver is dropped at once: listeners subscribe later.
  auto [sender, receiver] = runtime::broadcast::channel<ModelStatusEvent>(status_capacity);
  status_sender_ = std::make_shared<StatusSender>(std::move(sender));
}

std::optional<LoadedModelEntry> ModelEngine::entry(std::string_view model_id) const {
  auto models = models_.read();
  auto it = models->find(std::string(model_id));
  if (it == models->end()) return std::nullopt;
  return it->second;
}

std::function<void()> ModelEngine::lost_listener(std::string model_id, const LoadedModelEntry& e) const {
  return [model_id = std::move(model_id), sender = std::weak_ptr(status_sender_), holder = std::weak_ptr(e.status),
          turns = std::weak_ptr(e.turns), llm = std::weak_ptr(e.llm)] {
    auto s = sender.lock();
    auto h = holder.lock();
    auto t = turns.lock();
    auto l = llm.lock();
    if (!s || !h || !t || !l) return;
    std::lock_guard announcing(t->announce);
    // A load that began since, or that has put the model back, has the word.
    if (!h->get().is_loaded() || l->is_loaded()) return;
    log::info(kLog, "Model {} ended by itself and is unloaded", model_id);
    announce(*s, *h, *t, model_id, LoadingStatus::unloaded());
  };
}

void ModelEngine::register_llm(std::string model_id, std::shared_ptr<OlvLlm> llm, std::optional<json::Value> settings) {
  LoadedModelEntry fresh{llm, settings ? std::move(*settings) : json::Value::object(),
                         utils::MonitoredState<LoadingStatus>::create(LoadingStatus::unloaded())};
  llm->set_lost_listener(lost_listener(model_id, fresh));
  // Loads of the new entry wait for this until the replaced backend has let go.
  std::unique_lock handing(fresh.turns->handover);
  std::optional<LoadedModelEntry> replaced;
  {
    auto models = models_.write();
    auto [it, inserted] = models->try_emplace(model_id, fresh);
    if (!inserted) replaced = std::exchange(it->second, fresh);
  }
  if (replaced) {
    {
      std::lock_guard announcing(replaced->turns->announce);
      replaced->turns->retired = true;
    }
    // The registration of the replaced entry may still be waiting for the
    // one before it: the new entry's loads wait for the whole chain.
    { std::lock_guard handed(replaced->turns->handover); }
    // The same backend registered again stays in use; another one retires,
    // which also ends a load of it that is still running.
    if (replaced->llm == llm) {
      replaced->llm->unload();
    } else {
      replaced->llm->retire();
    }
    // Its waiters end, whatever its load is doing.
    std::lock_guard announcing(replaced->turns->announce);
    replaced->status->set(LoadingStatus::unloaded());
  }
  std::lock_guard announcing(fresh.turns->announce);
  announce(*status_sender_, *fresh.status, *fresh.turns, model_id, LoadingStatus::unloaded());
}

Result<void> ModelEngine::load_llm(std::string_view model_id, const std::optional<json::Value>& settings) {
  std::optional<LoadedModelEntry> e;
  std::optional<utils::MonitoredState<LoadingStatus>::Receiver> waiter;
  while (true) {
    e = entry(model_id);
    if (!e) return std::unexpected(Error(no_model_text(model_id)));
    // The registration that made the entry has finished with the one before.
    { std::lock_guard handed(e->turns->handover); }
    std::lock_guard announcing(e->turns->announce);
    // Replaced meanwhile: the entry registered now is the one to load.
    if (e->turns->retired) continue;
    // Subscribed before the status is read, so the end of a running load
    // cannot slip by between the two.
    auto changes = e->status->subscribe();
    const LoadingStatus current = e->status->get();
    if (current.is_loading()) {
      waiter.emplace(std::move(changes));
      break;
    }
    // A load that ended since the caller looked has done the work (a second
    // one would start a second server for the model); the status catches up
    // when an unload announced too early.
    if (e->llm->is_loaded()) {
      if (!current.is_loaded()) announce(*status_sender_, *e->status, *e->turns, model_id, LoadingStatus::loaded());
      return {};
    }
    announce(*status_sender_, *e->status, *e->turns, model_id, LoadingStatus::loading(0));
    break;
  }

  if (waiter) {
    while (true) {
      auto next = waiter->recv();
      if (!next) return std::unexpected(Error("Model status subscription failed: " + receive_error_text(next.error())));
      const auto& v = next->value;
      if (std::holds_alternative<LoadingStatus::Loading>(v)) continue;
      if (std::holds_alternative<LoadingStatus::Loaded>(v)) return {};
      if (std::holds_alternative<LoadingStatus::Unloaded>(v)) {
        return std::unexpected(Error(fmt::format("Model {} finished loading as unloaded", model_id)));
      }
      return std::unexpected(
          Error(fmt::format("Model {} failed to load: {}", model_id, std::get<LoadingStatus::Failed>(v).message)));
    }
  }

  LoadTurns& turns = *e->turns;
  const std::uint64_t unloads = turns.unloads.load();
  const Error overtaken{std::string(kUnloadedWhileLoading)};
  // Loading stays shown for a moment even when the load is quick; the load
  // itself starts at once, so the wait costs a slow load nothing. An unload
  // or a registration meanwhile is the backend's to notice (its load then
  // fails) or is seen below as a model that is no longer loaded.
  const auto announced = runtime::Clock::now();
  auto loaded = e->llm->load(settings);
  runtime::sleep_until(announced + kSettle);
  std::lock_guard announcing(turns.announce);
  if (!loaded) {
    // A load that an unload or a registration overtook fails; the model is
    // then unloaded.
    const bool overtook = turns.unloads.load() != unloads || turns.retired;
    announce(*status_sender_, *e->status, turns, model_id,
             overtook ? LoadingStatus::unloaded() : LoadingStatus::failed(summarize_load_error(loaded.error())));
    return loaded;
  }
  // An unload that came meanwhile may have removed what the load made.
  if (!e->llm->is_loaded()) {
    announce(*status_sender_, *e->status, turns, model_id, LoadingStatus::unloaded());
    return std::unexpected(overtaken);
  }
  announce(*status_sender_, *e->status, turns, model_id, LoadingStatus::loaded());
  return {};
}

Result<void> ModelEngine::unload_llm(std::string_view model_id) {
  auto e = entry(model_id);
  if (!e) return std::unexpected(Error(no_model_text(model_id)));
  // A registration still stopping the backend it replaced: the unload
  // answers once that one is gone too.
  { std::lock_guard handed(e->turns->handover); }
  // Counted before the backend hears of it, for a load that fails meanwhile.
  ++e->turns->unloads;
  e->llm->unload();
  // Announced as the backend stands: a load asked for after this unload
  // may already have put the model back.
  std::lock_guard announcing(e->turns->announce);
  announce(*status_sender_, *e->status, *e->turns, model_id,
           e->llm->is_loaded() ? LoadingStatus::loaded() : LoadingStatus::unloaded());
  return {};
}

Result<std::shared_ptr<OlvLlm>> ModelEngine::get_llm(std::string_view model_id) const {
  auto e = entry(model_id);
  if (!e) return std::unexpected(Error(no_model_text(model_id)));
  return e->llm;
}

Result<LoadingStatus> ModelEngine::get_llm_status(std::string_view model_id) const {
  auto e = entry(model_id);
  if (!e) return std::unexpected(Error(no_model_text(model_id)));
  return e->status->get();
}

Result<json::Value> ModelEngine::get_llm_settings(std::string_view model_id) const {
  auto e = entry(model_id);
  if (!e) return std::unexpected(Error(no_model_text(model_id)));
  return e->settings;
}

bool ModelEngine::is_loaded(std::string_view model_id) const {
  auto e = entry(model_id);
  return e && e->status->get().is_loaded();
}

std::vector<ModelStatusEvent> ModelEngine::list_model_statuses() const {
  std::vector<ModelStatusEvent> out;
  auto models = models_.read();
  out.reserve(models->size());
  for (const auto& [id, e] : *models) out.push_back({id, e.status->get()});
  return out;
}

void ModelEngine::emit_status(std::string_view model_id, const LoadingStatus& status) {
  std::shared_ptr<utils::MonitoredState<LoadingStatus>> holder;
  {
    auto models = models_.read();
    auto it = models->find(std::string(model_id));
    if (it != models->end()) holder = it->second.status;
  }
  if (holder) holder->set(status);
  // No receiver is not an error.
  (void)status_sender_->send(ModelStatusEvent{std::string(model_id), status});
}

std::string summarize_load_error(const Error& error) {
  std::string_view text = error.message;
  std::string_view first;
  while (true) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) {
      first = line;
      break;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (first.empty()) return "The model backend did not start.";
  if (char_count(first) <= kSummaryChars) return std::string(first);
  return std::string(first_chars(first, kSummaryChars)) + "...";
}

}  // namespace olv::model_engine

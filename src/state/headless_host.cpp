#include "src/state/headless_host.h"

#include <utility>

namespace olv::state {

void HeadlessHost::emit(std::string_view event, json::Ordered payload) {
  emit_to({}, event, std::move(payload));
}

void HeadlessHost::emit_to(std::string_view window, std::string_view event, json::Ordered payload) {
  Event e{std::string(event), std::move(payload), std::string(window)};
  // The listener runs under the lock, so events reach it one at a time and
  // none after listen() has replaced it.
  std::lock_guard lock(mutex_);
  if (listener_) {
    listener_(e);
  } else {
    events_.push_back(std::move(e));
  }
}

void HeadlessHost::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::vector<Event> HeadlessHost::take_events() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

}  // namespace olv::state

namespace olv::state {

void HeadlessHost::script_file_dialog(FileDialogScript script) {
  std::lock_guard lock(mutex_);
  dialog_script_ = std::move(script);
}

void HeadlessHost::pick_files(FileDialogRequest request, FileDialogDone done) {
  FileDialogScript script;
  {
    std::lock_guard lock(mutex_);
    script = dialog_script_;
  }
  if (script) script(request, std::move(done));
}

}  // namespace olv::state

/*
 * Passes host calls to the window shell through one atomic application pointer, which is null
 * until attach stores it. A call that needs the application loads the pointer once and works on
 * that copy; while it is null, events, file picks, exit and restart do nothing, and the checked
 * emit returns an error. The window lookup and the file dialog are posted to the application as
 * tasks instead of running in the caller.
 */
#include "src/app/shell_host.h"

#include <future>
#include <memory>

#include "platform/shell/plugins/dialog.h"

namespace olv::app {

void ShellHost::emit(std::string_view event, json::Ordered payload) {
  if (auto* app = app_.load()) app->emit(std::string(event), nlohmann::json(std::move(payload)));
}

void ShellHost::emit_to(std::string_view window, std::string_view event, json::Ordered payload) {
  if (auto* app = app_.load()) app->emit_to(std::string(window), std::string(event), nlohmann::json(std::move(payload)));
}

std::expected<void, std::string> ShellHost::emit_to_checked(std::string_view window, std::string_view event,
                                                           json::Ordered payload) {
  auto* app = app_.load();
  if (!app) return std::unexpected(std::string("the application has no window yet"));
  // A promise can only be moved; behind a shared pointer, the closure that holds it can be copied.
  auto delivered = std::make_shared<std::promise<bool>>();
  // Taken before the capture below moves `delivered` away and leaves it null.
  auto found = delivered->get_future();
  // Only the task holds the promise, so a task that never runs breaks it.
  const bool posted = app->post([delivered = std::move(delivered), label = std::string(window), event = std::string(event),
                                 payload = nlohmann::json(std::move(payload))](shell::App& a) {
    const bool open = a.window(label) != nullptr;
    // Queued behind this task, so events keep their order.
    if (open) a.emit_to(label, event, payload);
    // True means that the window was open and the event was passed on, not that the page has
    // handled it.
    delivered->set_value(open);
  });
  // A task the ended loop drops breaks its promise; the window is gone too.
  bool ok = false;
  if (posted) {
    try {
      ok = found.get();
    } catch (const std::future_error&) {
      ok = false;
    }
  }
  if (!ok) return std::unexpected("window not found: " + std::string(window));
  return {};
}

std::expected<std::filesystem::path, std::string> ShellHost::app_data_dir() const {
  return state::default_app_data_dir();
}

void ShellHost::pick_files(state::FileDialogRequest request, state::FileDialogDone done) {
  auto* app = app_.load();
  if (!app) return;
  shell::FilePickRequest pick{std::move(request.window), request.multiple, {}};
  for (auto& f : request.filters) pick.filters.emplace_back(std::move(f.name), std::move(f.extensions));
  // Mutable, so that `done` can be moved on into the dialog's callback.
  app->post([pick = std::move(pick), done = std::move(done)](shell::App& a) mutable {
    shell::pick_files(a, pick, [done = std::move(done)](std::optional<std::vector<std::string>> chosen) {
      done(std::move(chosen));
    });
  });
}

void ShellHost::exit(int code) {
  if (auto* app = app_.load()) app->exit(code);
}

void ShellHost::restart() {
  if (auto* app = app_.load()) app->restart();
}

}  // namespace olv::app

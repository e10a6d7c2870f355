#pragma once

#include <atomic>

#include "platform/shell/app.h"
#include "src/state/host.h"

namespace olv::app {

// The host of the windowed application: events and windows through the
// window shell, the data folder under XDG.
class ShellHost final : public state::Host {
 public:
  // The application exists only once it is built; nothing reaches the host
  // before that.
  void attach(shell::App* app) { app_.store(app); }

  void emit(std::string_view event, json::Ordered payload) override;
  void emit_to(std::string_view window, std::string_view event, json::Ordered payload) override;
  // Waits for the main thread to find the window; never call it from there.
  std::expected<void, std::string> emit_to_checked(std::string_view window, std::string_view event,
                                                   json::Ordered payload) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  void exit(int code) override;
  void restart() override;
  // On the main thread; without the application `done` is dropped.
  void pick_files(state::FileDialogRequest request, state::FileDialogDone done) override;
  shell::App* shell_app() override { return app_.load(); }

 private:
  std::atomic<shell::App*> app_{nullptr};
};

}  // namespace olv::app

#include "src/app/shell_host.h"

namespace olv::app {

void ShellHost::emit(std::string_view event, json::Ordered payload) {
  if (auto* app = app_.load()) app->emit(std::string(event), nlohmann::json(std::move(payload)));
}

void ShellHost::emit_to(std::string_view window, std::string_view event, json::Ordered payload) {
  if (auto* app = app_.load()) app->emit_to(std::string(window), std::string(event), nlohmann::json(std::move(payload)));
}

std::expected<std::filesystem::path, std::string> ShellHost::app_data_dir() const {
  return state::default_app_data_dir();
}

void ShellHost::exit(int code) {
  if (auto* app = app_.load()) app->exit(code);
}

void ShellHost::restart() {
  if (auto* app = app_.load()) app->restart();
}

}  // namespace olv::app

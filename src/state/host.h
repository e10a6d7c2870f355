#pragma once

// What the core sees of its surroundings: the window shell with its windows,
// or, without a display, a headless host (olv-ipc, tests). Commands and the
// setup step reach events, windows and the data folder only through this.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

#include "platform/json/node.h"

namespace olv::shell {
class App;
}

namespace olv::state {

// An open-file dialog: one file or several, with filters of a name and file
// extensions (without the dot).
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogRequest {
  std::string window = "main";  // the dialog's parent
  bool multiple = false;
  std::vector<FileDialogFilter> filters;
};
// The chosen paths as the system gave their bytes (one when not multiple);
// none when the user cancelled.
using FileDialogOutcome = std::optional<std::vector<std::string>>;
// Called at most once, from any thread. A callback dropped without being
// called means the dialog ended without an outcome.
using FileDialogDone = std::function<void(FileDialogOutcome)>;

class Host {
 public:
  virtual ~Host() = default;

  // Any thread: a named event to the listeners of every window.
  virtual void emit(std::string_view event, json::Ordered payload) = 0;
  // Any thread: a named event to the listeners of one window.
  virtual void emit_to(std::string_view window, std::string_view event, json::Ordered payload) = 0;
  // Any thread: as emit_to, for callers that must stop when the event cannot
  // be delivered; the error text names why (the window no longer exists).
  // Hosts that cannot lose a window take every event.
  virtual std::expected<void, std::string> emit_to_checked(std::string_view window, std::string_view event,
                                                           json::Ordered payload) {
    emit_to(window, event, std::move(payload));
    return {};
  }

  // The per-user data folder; resolved each time it is asked for.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;

  // Any thread: ends the application with `code`, or ends it and starts the
  // program again. Headless hosts end nothing.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Any thread: shows the open-file dialog without blocking and hands the
  // outcome to `done`. Hosts without dialogs drop `done` uncalled.
  virtual void pick_files(FileDialogRequest request, FileDialogDone done) {
    (void)request;
    (void)done;
  }

  // The window shell's application; null when headless.
  virtual shell::App* shell_app() { return nullptr; }
};

// The data folder of this build: $XDG_DATA_HOME (when set to an absolute path,
// else ~/.local/share) joined with the application identifier.
std::expected<std::filesystem::path, std::string> default_app_data_dir();

}  // namespace olv::state

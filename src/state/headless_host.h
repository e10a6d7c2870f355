#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/state/host.h"

namespace olv::state {

struct Event {
  std::string name;
  json::Ordered payload;
  std::string window;  // empty: sent to every window
};

// The host without a window: a fixed data folder, and the events kept until
// they are taken (olv-ipc prints them; tests look at them), or handed to a
// listener as they are emitted.
class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  void emit(std::string_view event, json::Ordered payload) override;
  void emit_to(std::string_view window, std::string_view event, json::Ordered payload) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir_; }
  void exit(int) override {}
  void restart() override {}

  // File dialogs answer what the script gives; without one the callback is
  // dropped uncalled, as no dialog can be shown.
  using FileDialogScript = std::function<void(const FileDialogRequest&, FileDialogDone)>;
  void script_file_dialog(FileDialogScript script);
  void pick_files(FileDialogRequest request, FileDialogDone done) override;

  // The events emitted since the last take, oldest first.
  std::vector<Event> take_events();

  // From now on each event goes to `listener` instead of being kept, called
  // on the emitting thread, one event at a time, in the order of emission.
  // An empty listener keeps events again; once this returns no call of the
  // previous listener is running or will start.
  using Listener = std::function<void(const Event&)>;
  void listen(Listener listener);

 private:
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::vector<Event> events_;
  Listener listener_;
  FileDialogScript dialog_script_;
};

}  // namespace olv::state

#pragma once

// The dashboard commands as the interface reaches them, for tests: the
// command table with the dashboard families bound, a client slot, a host that
// records events (and can refuse them, as a closed window does), and a fake
// dashboard to connect the slot to.
//
//   CommandHarness h;
//   h.connect();                       // the slot now holds a client of h.fake()
//   h.fake().reply("RenameWorkspaceFile", StandardReply{"r", "s"});
//   auto answer = h.call("rename_workspace_file", {{"token", "t"}, ...});

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "platform/json/write.h"
#include "src/command_bindings/command.h"
#include "src/command_bindings/dispatcher.h"
#include "src/dashboard_commands/testing/fake_dashboard.h"
#include "src/state/host.h"
#include "src/state/slots.h"

namespace olv::dashboard_commands::testing {

struct SeenEvent {
  std::string window;
  std::string name;
  json::Ordered payload;
};

class RecordingHost final : public state::Host {
 public:
  void emit(std::string_view event, json::Ordered payload) override;
  void emit_to(std::string_view window, std::string_view event, json::Ordered payload) override;
  // Refuses every event while `refusing` holds, as when the calling window
  // has been closed.
  std::expected<void, std::string> emit_to_checked(std::string_view window, std::string_view event,
                                                   json::Ordered payload) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  void exit(int) override {}
  void restart() override {}

  void refuse(bool refusing);
  // The data folder app_data_dir() answers; none until set.
  void set_data_dir(std::filesystem::path dir);
  std::vector<SeenEvent> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SeenEvent> events_;
  bool refusing_ = false;
  std::optional<std::filesystem::path> data_dir_;
};

class CommandHarness {
 public:
  // Binds the families given (register_dashboard_commands and so on).
  explicit CommandHarness(std::initializer_list<void (*)(command_bindings::Table&)> families);
  ~CommandHarness();

  FakeDashboard& fake() { return *fake_; }
  RecordingHost& host() { return *host_; }
  state::DashboardClientSlot& slot() { return state_.dashboard_client; }
  const command_bindings::Table& table() const { return dispatcher_->table(); }

  // Opens the app database of `data_dir` into the database slot (empty until
  // then) and makes it the host's data folder.
  void open_app_store(const std::filesystem::path& data_dir);
  state::AppState& state() { return state_; }
  // Changes the state that the commands called from now on are handed (the
  // slots' contents can be changed in place through state()).
  void change_state(const std::function<void(state::AppState&)>& change);

  // Puts a client of the fake into the slot (its GetInfo probe is a call the
  // fake records).
  void connect();

  // Runs the command as the interface calls it and waits for its answer.
  command_bindings::Answer call(std::string_view command, json::Value args);
  // Starts the command; the future gives its answer.
  std::future<command_bindings::Answer> start(std::string_view command, json::Value args);

 private:
  std::unique_ptr<FakeDashboard> fake_;
  std::shared_ptr<RecordingHost> host_;
  state::AppState state_;
  std::shared_ptr<const command_bindings::Table> table_;
  std::optional<command_bindings::Dispatcher> dispatcher_;
};

// A command's answer, its value or its error, as compact JSON text.
inline std::string text(const command_bindings::Answer& a) { return json::dump(a ? *a : a.error()); }

}  // namespace olv::dashboard_commands::testing

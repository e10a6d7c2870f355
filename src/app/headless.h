#pragma once

// The core without a window: the same state slots, start-up services and
// command table as the application, on a data folder of the caller's choice.
// olv-ipc drives it, and so can tests:
//
//   auto core = olv::app::HeadlessCore::start(temp_dir);   // waits for the database task
//   auto out = (*core)->call("get_settings", json::Value::object());
//   // out.ok, out.value (the answer or the rejection), out.events
//
// Each answer comes with the events emitted since the previous answer: those
// of its own call (also those a relay forwards of the changes it made, such
// as model status changes), and any that background work sent in between. The core
// ends as the application's does (end_core): streams stop and the commands
// still running get a bounded time to end.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "src/app/setup.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/table.h"
#include "src/state/headless_host.h"
#include "src/state/host.h"
#include "src/state/slots.h"

namespace olv::app {

using state::Event;
using state::HeadlessHost;

struct CallOutcome {
  bool ok = false;
  json::Ordered value;        // the answer, or the rejection
  std::vector<Event> events;  // emitted since the previous answer
};

class HeadlessCore {
 public:
  // Creates the slots, runs the setup step without a window and waits for the
  // database task. Fails with the setup step's text.
  static std::expected<std::unique_ptr<HeadlessCore>, std::string> start(
      const std::filesystem::path& data_dir, StartupServices services = startup_services());
  ~HeadlessCore();
  HeadlessCore(const HeadlessCore&) = delete;
  HeadlessCore& operator=(const HeadlessCore&) = delete;

  // One call through the dispatcher, waiting for its answer. A name that no
  // command has is rejected with "Command <name> not found".
  CallOutcome call(std::string name, json::Value args);

  // One call through the dispatcher without waiting: `answered` gets its
  // answer (ok, value) exactly once, from any thread; a sync command, or a
  // name that no command has, is answered before this returns. Events stay
  // with the host (take them, or listen); settle() waits for the relayed ones.
  using Answered = std::function<void(bool ok, json::Ordered value)>;
  void send(std::string name, json::Value args, Answered answered);

  // Returns once every event relay has passed on the changes made so far.
  void settle() { dispatcher_->state().event_relays->catch_up(); }

  // Returns once the work that commands left running after their answers
  // (an ingestion's page-reading pass) has ended, or at `deadline`. True
  // when none runs.
  bool wait_for_background_work(runtime::Deadline deadline = std::nullopt) const {
    return dispatcher_->state().background_work->wait_until_idle(deadline);
  }

  const command_bindings::Table& table() const { return dispatcher_->table(); }
  const state::AppState& state() const { return dispatcher_->state(); }
  HeadlessHost& host() { return *host_; }

 private:
  HeadlessCore(std::shared_ptr<HeadlessHost> host, std::unique_ptr<command_bindings::Dispatcher> dispatcher)
      : host_(std::move(host)), dispatcher_(std::move(dispatcher)) {}

  std::shared_ptr<HeadlessHost> host_;
  std::unique_ptr<command_bindings::Dispatcher> dispatcher_;
};

}  // namespace olv::app

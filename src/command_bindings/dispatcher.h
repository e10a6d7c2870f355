#pragma once

// The one door from the interface to the commands: selects the command by its
// exact name, reads its arguments, runs it inline (sync) or as a detached task
// on the shared worker pool (async), and answers exactly once. It counts the
// tasks it started until they end, so that the end of the process can wait
// for them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/json/node.h"
#include "platform/runtime/wait.h"
#include "src/command_bindings/command.h"
#include "src/command_bindings/table.h"
#include "src/state/host.h"
#include "src/state/slots.h"

namespace olv::command_bindings {

struct Call {
  std::string command;
  json::Value payload;             // the JSON object of camelCase arguments
  std::optional<std::string> raw;  // set when the call carried bytes instead
  std::string window = "main";     // label of the calling window
};

// Receives the call's one answer, from any thread.
using Respond = std::function<void(Answer)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const Table> table, state::AppState state, std::shared_ptr<state::Host> host);

  // False when no bound command has this name (the call is dropped unanswered; the
  // caller rejects it with not_found_text). True when the command took the
  // call: a sync command has answered by the time this returns.
  bool dispatch(Call call, Respond respond) const;

  // Waits until every task this dispatcher started has ended (the command
  // answered and everything the task held released), or until `deadline`.
  // True when none runs.
  bool wait_for_tasks(runtime::Deadline deadline) const;

  const Table& table() const { return *table_; }
  const state::AppState& state() const { return state_; }
  const std::shared_ptr<state::Host>& host() const { return host_; }

 private:
  std::shared_ptr<const Table> table_;
  state::AppState state_;
  std::shared_ptr<state::Host> host_;
  struct Tasks;
  std::shared_ptr<Tasks> tasks_;
};

// "Command <name> not found".
std::string not_found_text(std::string_view command);

}  // namespace olv::command_bindings

#include "src/command_bindings/dispatcher.h"

#include <exception>
#include <fmt/format.h>
#include <utility>

#include "platform/json/format.h"
#include "platform/log/log.h"
#include "platform/runtime/spawn.h"

namespace olv::command_bindings {

namespace {

// Reads the arguments, runs the body and answers; the boundary where a
// body's exception becomes a rejection instead of ending the process.
void run_command(const Table& table, const Table::Entry& entry, CommandContext& ctx, const Call& call,
                 const Respond& respond) {
  if (auto bad = table.check_args(*entry.sig, call.payload, call.raw.has_value())) {
    respond(fail(std::move(*bad)));
    return;
  }
  Args args(*entry.sig, call.payload);
  try {
    respond(entry.body(ctx, args));
  } catch (const std::exception& e) {
    log::error("command_bindings", "command {} failed: {}", entry.sig->name, e.what());
    respond(fail(e.what()));
  } catch (...) {
    log::error("command_bindings", "command {} failed", entry.sig->name);
    respond(fail(fmt::format("command {} failed", entry.sig->name)));
  }
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const Table> table, state::AppState state, std::shared_ptr<state::Host> host)
    : table_(std::move(table)), state_(std::move(state)), host_(std::move(host)) {}

bool Dispatcher::dispatch(Call call, Respond respond) const {
  // A table that tests fill with one family leaves the others unbound; those
  // are not there for the caller.
  const Table::Entry* entry = table_->find(call.command);
  if (!entry || !entry->bound) return false;
  if (entry->sig->mode == Mode::sync) {
    CommandContext ctx{entry->sig->name, state_, host_, call.window};
    run_command(*table_, *entry, ctx, call, respond);
    return true;
  }
  // Detached: nothing awaits, cancels or limits the task. The table outlives
  // it through the shared pointer.
  runtime::spawn([table = table_, entry, state = state_, host = host_, call = std::move(call),
                  respond = std::move(respond)]() mutable {
    CommandContext ctx{entry->sig->name, std::move(state), std::move(host), call.window};
    run_command(*table, *entry, ctx, call, respond);
  });
  return true;
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", json::clip_argument(command));
}

}  // namespace olv::command_bindings

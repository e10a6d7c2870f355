#include "src/command_bindings/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <fmt/format.h>
#include <mutex>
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

struct Dispatcher::Tasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;

  struct Answering;

  // Counts one task from its start until end(), or until it is destroyed
  // unrun when the pool takes no task.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<Tasks> tasks) : tasks_(std::move(tasks)) {
      std::lock_guard lock(tasks_->mutex);
      ++tasks_->running;
    }
    Ticket(Ticket&&) = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() { end(); }

    void end() {
      if (!tasks_) return;
      {
        std::lock_guard lock(tasks_->mutex);
        if (--tasks_->running == 0) tasks_->ended.notify_all();
      }
      tasks_.reset();
    }

   private:
    std::shared_ptr<Tasks> tasks_;
  };
};

// One asynchronous call's answer, given once: the body's own, or the one it
// took to give later. The call counts as running until this goes, that is
// until the task and any Responder it handed out are done with.
struct Dispatcher::Tasks::Answering {
  Answering(Respond r, Ticket t, std::string_view c) : ticket(std::move(t)), respond(std::move(r)), command(c) {}

  void answer(Answer a) {
    if (!answered.exchange(true)) respond(std::move(a));
  }

  // What a body that took its answer holds: a Responder that rejects the
  // call when it is dropped unused.
  class Later {
   public:
    explicit Later(std::shared_ptr<Answering> a) : answering_(std::move(a)) {}
    Later(Later&&) = default;
    Later& operator=(Later&&) = default;
    ~Later() {
      if (answering_) answering_->answer(fail(fmt::format("command {} ended without an answer", answering_->command)));
    }
    void operator()(Answer a) {
      if (auto answering = std::move(answering_)) answering->answer(std::move(a));
    }

   private:
    std::shared_ptr<Answering> answering_;
  };

  // The ticket first, so that it ends last, once the answer callback and
  // what it holds are gone.
  Ticket ticket;
  Respond respond;
  std::string_view command;
  std::atomic<bool> answered{false};
  bool later = false;  // the body took its answer; touched by the task only
};

Dispatcher::Dispatcher(std::shared_ptr<const Table> table, state::AppState state, std::shared_ptr<state::Host> host)
    : table_(std::move(table)), state_(std::move(state)), host_(std::move(host)), tasks_(std::make_shared<Tasks>()) {}

bool Dispatcher::dispatch(Call call, Respond respond) const {
  // A table that tests fill with one family leaves the others unbound; those
  // are not there for the caller.
  const Table::Entry* entry = table_->find(call.command);
  if (!entry || !entry->bound) return false;
  std::any arrival = entry->arrive ? entry->arrive(state_, call.payload) : std::any();
  if (entry->sig->mode == Mode::sync) {
    CommandContext ctx{entry->sig->name, state_, host_, call.window, std::move(arrival)};
    run_command(*table_, *entry, ctx, call, respond);
    return true;
  }
  // Detached: no call awaits, cancels or limits the task; only the end of
  // the process waits for it. The table outlives it through the shared
  // pointer. Whatever the task holds is released before it counts as ended.
  runtime::spawn([table = table_, entry, state = state_, host = host_, call = std::move(call),
                  arrival = std::move(arrival), respond = std::move(respond),
                  ticket = Tasks::Ticket(tasks_)]() mutable {
    // Declared first, so that the call counts as ended only once everything
    // else the task holds is released.
    auto answering = std::make_shared<Tasks::Answering>(std::move(respond), std::move(ticket), entry->sig->name);
    const std::shared_ptr<const Table> held = std::move(table);
    const Call taken = std::move(call);
    CommandContext ctx{entry->sig->name, std::move(state), std::move(host), taken.window, std::move(arrival)};
    ctx.answer_later = [answering]() -> Responder {
      answering->later = true;
      return Tasks::Answering::Later(answering);
    };
    run_command(*held, *entry, ctx, taken, [&answering](Answer a) {
      if (!answering->later) answering->answer(std::move(a));
    });
  });
  return true;
}

bool Dispatcher::wait_for_tasks(runtime::Deadline deadline) const {
  std::unique_lock lock(tasks_->mutex);
  const auto none = [this] { return tasks_->running == 0; };
  if (!deadline) {
    tasks_->ended.wait(lock, none);
    return true;
  }
  return tasks_->ended.wait_until(lock, *deadline, none);
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", json::clip_argument(command));
}

}  // namespace olv::command_bindings

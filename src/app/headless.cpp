#include "src/app/headless.h"

#include <future>
#include <mutex>

#include "src/app/app_state.h"
#include "src/app/bindings.h"
#include "src/app/core_end.h"

namespace olv::app {

std::expected<std::unique_ptr<HeadlessCore>, std::string> HeadlessCore::start(const std::filesystem::path& data_dir,
                                                                             StartupServices services) {
  auto host = std::make_shared<HeadlessHost>(data_dir);
  state::AppState state =
      make_app_state(services.document_services ? services.document_services() : vector_db::DocumentServices{});
  auto table = command_bindings::builder();
  if (!table) return std::unexpected(table.error());

  SetupEnv env{host, state.extension_manager, state.app_db, state.vector_db, std::move(services), {},
               state.model_engine, state.document_services};
  auto setup = run_setup(env);
  if (!setup) return std::unexpected(setup.error().stop ? setup.error().text : "Failed to setup app: " + setup.error().text);
  // Calls see the database as the application's first calls would once its
  // start-up work is done.
  (void)setup->database_task.join();

  auto dispatcher = std::make_unique<command_bindings::Dispatcher>(std::move(*table), std::move(state), host);
  return std::unique_ptr<HeadlessCore>(new HeadlessCore(std::move(host), std::move(dispatcher)));
}

HeadlessCore::~HeadlessCore() { end_core(*dispatcher_); }

void HeadlessCore::send(std::string name, json::Value args, Answered answered) {
  // The dispatcher answers exactly once; the flag keeps that promise here too.
  auto once = std::make_shared<std::once_flag>();
  auto done = std::make_shared<Answered>(std::move(answered));
  command_bindings::Call call{name, std::move(args), std::nullopt, "main"};
  const bool taken = dispatcher_->dispatch(std::move(call), [once, done](command_bindings::Answer a) {
    std::call_once(*once, [&] {
      const bool ok = a.has_value();
      (*done)(ok, ok ? std::move(*a) : std::move(a.error()));
    });
  });
  if (!taken) (*done)(false, command_bindings::not_found_text(name));
}

CallOutcome HeadlessCore::call(std::string name, json::Value args) {
  std::promise<CallOutcome> answered;
  auto future = answered.get_future();
  send(std::move(name), std::move(args), [&answered](bool ok, json::Ordered value) {
    answered.set_value(CallOutcome{ok, std::move(value), {}});
  });
  CallOutcome out = future.get();
  // The events of changes the call made reach the host through relays, a
  // moment after the changes; its answer comes with them.
  settle();
  out.events = host_->take_events();
  return out;
}

}  // namespace olv::app

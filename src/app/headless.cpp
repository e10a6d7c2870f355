#include "src/app/headless.h"

#include <future>

#include "src/app/app_state.h"
#include "src/app/bindings.h"

namespace olv::app {

std::expected<std::unique_ptr<HeadlessCore>, std::string> HeadlessCore::start(const std::filesystem::path& data_dir,
                                                                             StartupServices services) {
  auto host = std::make_shared<HeadlessHost>(data_dir);
  state::AppState state = make_app_state();
  auto table = command_bindings::builder();
  if (!table) return std::unexpected(table.error());

  SetupEnv env{host, state.extension_manager, state.app_db, state.vector_db, std::move(services), {},
               state.model_engine};
  auto setup = run_setup(env);
  if (!setup) return std::unexpected(setup.error().stop ? setup.error().text : "Failed to setup app: " + setup.error().text);
  // Calls see the database as the application's first calls would once its
  // start-up work is done.
  (void)setup->database_task.join();

  auto dispatcher = std::make_unique<command_bindings::Dispatcher>(std::move(*table), std::move(state), host);
  return std::unique_ptr<HeadlessCore>(new HeadlessCore(std::move(host), std::move(dispatcher)));
}

CallOutcome HeadlessCore::call(std::string name, json::Value args) {
  std::promise<command_bindings::Answer> answered;
  auto future = answered.get_future();
  auto once = std::make_shared<std::once_flag>();
  auto promise = std::make_shared<std::promise<command_bindings::Answer>>(std::move(answered));
  command_bindings::Call call{name, std::move(args), std::nullopt, "main"};
  const bool taken = dispatcher_->dispatch(std::move(call), [once, promise](command_bindings::Answer a) {
    std::call_once(*once, [&] { promise->set_value(std::move(a)); });
  });
  CallOutcome out;
  if (!taken) {
    out.ok = false;
    out.value = command_bindings::not_found_text(name);
  } else {
    auto answer = future.get();
    out.ok = answer.has_value();
    out.value = answer ? std::move(*answer) : std::move(answer.error());
  }
  out.events = host_->take_events();
  return out;
}

}  // namespace olv::app

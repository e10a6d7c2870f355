/*
 * Runs dashboard commands in a test the way the interface does, against an in-process fake server.
 * The harness constructor starts the fake, binds the given command families into a table, creates
 * two empty slots and builds the dispatcher from these. A call goes through start() to the
 * dispatcher, and its answer comes back through a promise. Events that commands emit land in the
 * recording host, whose mutex lets a test read them while commands run elsewhere.
 */
#include "src/dashboard_commands/testing/command_harness.h"

#include <stdexcept>

#include "src/dashboard_commands/client_holder.h"
#include "src/db/app_db.h"

namespace olv::dashboard_commands::testing {

// A broadcast is recorded with an empty window name, which tells it apart in events() from an
// event sent to a named window.
void RecordingHost::emit(std::string_view event, json::Ordered payload) { emit_to("", event, std::move(payload)); }

void RecordingHost::emit_to(std::string_view window, std::string_view event, json::Ordered payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(window), std::string(event), std::move(payload)});
}

std::expected<void, std::string> RecordingHost::emit_to_checked(std::string_view window, std::string_view event,
                                                                json::Ordered payload) {
  {
    // The inner block releases the mutex before emit_to() locks it again; std::mutex is not
    // recursive, so holding it across that call would deadlock.
    std::lock_guard lock(mutex_);
    if (refusing_) return std::unexpected("window not found: " + std::string(window));
  }
  emit_to(window, event, std::move(payload));
  return {};
}

std::expected<std::filesystem::path, std::string> RecordingHost::app_data_dir() const {
  std::lock_guard lock(mutex_);
  if (data_dir_) return *data_dir_;
  return std::unexpected(std::string("no data folder in command tests"));
}

void RecordingHost::set_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
}

void CommandHarness::open_app_store(const std::filesystem::path& data_dir) {
  auto session = db::open_app_store(data_dir / "backend" / "store_db");
  if (!session) throw std::runtime_error("app database: " + session.error());
  *state_.app_db->write() = std::move(*session);
  // Reached only once the store has opened, so a failed open throws with the slot and the host's
  // folder unchanged.
  host_->set_data_dir(data_dir);
}

void RecordingHost::refuse(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

std::vector<SeenEvent> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

CommandHarness::CommandHarness(std::initializer_list<void (*)(command_bindings::Table&)> families) {
  auto fake = FakeDashboard::start();
  if (!fake) throw std::runtime_error("fake dashboard: " + fake.error());
  fake_ = std::move(*fake);
  host_ = std::make_shared<RecordingHost>();
  auto table = std::make_shared<command_bindings::Table>();
  for (auto family : families) family(*table);
  state_.dashboard_client = state::make_optional_slot<dashboard_client::DashboardClientHolder>();
  state_.app_db = state::make_optional_slot<docstore::Session>();
  // The table is filled through a non-const pointer first; from here on it is shared as const.
  table_ = std::move(table);
  dispatcher_.emplace(table_, state_, host_);
}

void CommandHarness::change_state(const std::function<void(state::AppState&)>& change) {
  change(state_);
  // The dispatcher is given the state when it is built, so it is built again after the change.
  dispatcher_.emplace(table_, state_, host_);
}

CommandHarness::~CommandHarness() {
  // The client's connection goes before the server it talks to.
  state_.dashboard_client->write()->reset();
}

void CommandHarness::connect() {
  auto address = url::parse(fake_->url());
  if (!address) throw std::runtime_error("fake dashboard address does not parse");
  auto holder = dashboard_client::DashboardClientHolder::connect(*address);
  if (!holder) throw std::runtime_error("connect to the fake dashboard: " + holder.error());
  *state_.dashboard_client->write() = std::move(*holder);
}

std::future<command_bindings::Answer> CommandHarness::start(std::string_view command, json::Value args) {
  // The callback shares ownership of the promise, so an answer that comes after start() has
  // returned still has somewhere to go.
  auto promise = std::make_shared<std::promise<command_bindings::Answer>>();
  auto future = promise->get_future();
  command_bindings::Call c{std::string(command), std::move(args), std::nullopt, "main"};
  if (!dispatcher_->dispatch(std::move(c), [promise](command_bindings::Answer a) { promise->set_value(std::move(a)); })) {
    // An unknown command becomes an ordinary failed answer, so call() does not wait forever. A
    // promise takes one value, so this relies on dispatch() not running the callback when it
    // returns false.
    promise->set_value(command_bindings::fail("no such command: " + std::string(command)));
  }
  return future;
}

command_bindings::Answer CommandHarness::call(std::string_view command, json::Value args) {
  return start(command, std::move(args)).get();
}

}  // namespace olv::dashboard_commands::testing

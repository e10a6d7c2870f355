#include "src/app/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "src/app/app_state.h"
#include "src/app/bindings.h"
#include "src/app/headless.h"
#include "src/extensions/extension_manager.h"
#include "tools/testing/temp_dir.h"

namespace olv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every command, and every host command that extensions reach, has its body
// in the application's table: a family that leaves one unbound makes this
// fail, as it makes start-up fail.
TEST(CommandTable, TheApplicationBindsEveryCommand) {
  auto table = command_bindings::builder();
  ASSERT_TRUE(table) << table.error();
  // Expected rather than asserted, so that one run names every unbound command.
  for (const auto& entry : (*table)->entries()) EXPECT_TRUE(entry.bound) << entry.sig->name;
}

// A host whose data folder can be made unavailable.
class TestHost final : public state::Host {
 public:
  explicit TestHost(fs::path dir) : dir_(std::move(dir)) {}
  void emit(std::string_view, json::Ordered) override {}
  void emit_to(std::string_view, std::string_view, json::Ordered) override {}
  std::expected<fs::path, std::string> app_data_dir() const override {
    // With a limit of 1, the first lookup compares 0 and succeeds, and the second compares 1 and
    // fails. At -1 the left side is false, so nothing is counted.
    if (unavailable_after >= 0 && lookups_++ >= unavailable_after) return std::unexpected(std::string("no home"));
    return dir_;
  }
  void exit(int) override {}
  void restart() override {}

  int unavailable_after = -1;  // lookups that still succeed; -1: always

 private:
  fs::path dir_;
  // Mutable, because app_data_dir is const and still has to count its calls.
  mutable int lookups_ = 0;
};

// Holds what one run of setup needs: a temporary data folder, the host that points to it, the
// application state with its slots, and the record of steps.
struct SetupFixture : ::testing::Test {
  void SetUp() override {
    auto d = test::TempDir::create(OLV_TEST_TMP, "setup");
    ASSERT_TRUE(d.has_value()) << d.error();
    dir.emplace(std::move(*d));
    host = std::make_shared<TestHost>(dir->path());
  }

  // Services that record the order in which setup calls them.
  StartupServices recording() {
    StartupServices s;
    s.report_installation = [this](state::Host&) -> std::expected<void, std::string> {
      note("report");
      return {};
    };
    // The value false says that nothing was removed. Setup tests only whether a value is there, so
    // this is a success.
    s.reset_legacy_store = [this](const fs::path& f) -> std::expected<bool, std::string> {
      note("reset " + f.filename().string());
      return false;
    };
    s.start_extensions = [this](const fs::path& root, state::ExtensionManagerSlot m) -> std::expected<void, std::string> {
      note("extensions " + root.filename().string());
      // Written through the slot, so that a test can see that setup handed over the state's own
      // registry.
      m->write()->root = root;
      return {};
    };
    // Setup leaves the database task running when a later step fails: it
    // notes into the record it shares, never into a fixture that has ended.
    s.open_app_database = [record = record](const fs::path& store, const fs::path& vectors, state::AppDbSlot,
                                            state::VectorDbSlot) {
      // Keeps the last two parts of the model folder, so a path ending in "cache/vector_db" is
      // noted as "database store_db cache/vector_db".
      record->note("database " + store.filename().string() + " " + vectors.parent_path().filename().string() + "/" +
                   vectors.filename().string());
    };
    s.start_local_artifacts = [this](const fs::path& f) -> std::expected<void, std::string> {
      note("artifacts " + f.filename().string());
      return {};
    };
    // The failure callback is ignored, so setup finds no task error and the result of the seeding
    // step decides.
    s.start_local_dashboard = [this](const fs::path& f, std::function<void(std::string)>) {
      note("dashboard " + f.filename().string());
    };
    s.wait_and_seed_local_dashboard = [this](const runtime::CancellationToken&) -> std::expected<void, std::string> {
      note("seed");
      return {};
    };
    return s;
  }

  // The last two members of SetupEnv keep their defaults. No service here registers built-in
  // tools, so setup makes no use of them. An empty `window` makes setup skip the window step.
  SetupEnv env(StartupServices services, std::function<std::expected<void, std::string>()> window = {}) {
    return SetupEnv{host, state.extension_manager, state.app_db, state.vector_db, std::move(services), std::move(window)};
  }

  void note(std::string step) { record->note(std::move(step)); }

  std::optional<test::TempDir> dir;
  std::shared_ptr<TestHost> host;
  state::AppState state = make_app_state();
  // The steps in the order the services were called.
  struct Record {
    // Needed because the database task may add its note while setup's own thread adds others.
    std::mutex mutex;
    std::vector<std::string> steps;
    void note(std::string step) {
      std::lock_guard lock(mutex);
      steps.push_back(std::move(step));
    }
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  // Refers into the record, so it must be declared after it. Reading through it takes no lock, so
  // the database task has to be joined before that.
  std::vector<std::string>& steps = record->steps;
};

TEST_F(SetupFixture, RunsTheStepsInOrderAndCreatesTheFolders) {
  auto done = run_setup(env(recording(), [this]() -> std::expected<void, std::string> {
    note("window");
    return {};
  }));
  ASSERT_TRUE(done.has_value()) << done.error().text;
  (void)done->database_task.join();
  // The database task runs concurrently with the later steps.
  auto db = std::find(steps.begin(), steps.end(), "database store_db cache/vector_db");
  // Asserted, because erasing the end iterator is undefined.
  ASSERT_NE(db, steps.end());
  // The database note can stand at any place in the list; with it taken out, the remaining steps
  // have one fixed order to compare.
  steps.erase(db);
  EXPECT_EQ(steps, (std::vector<std::string>{"report", "window", "reset store_db", "extensions extensions",
                                             "reset store_db_local_dashboard", "artifacts dashboard_artifacts",
                                             "dashboard store_db_local_dashboard", "seed"}));
  for (const char* folder : {"extensions", "backend", "dashboard_artifacts"})
    EXPECT_TRUE(fs::is_directory(dir->path() / folder)) << folder;
  // Setup makes only the "backend" folder; the store folder inside it is left to the database
  // service, which here creates nothing.
  EXPECT_FALSE(fs::exists(dir->path() / "backend" / "store_db"));
  EXPECT_EQ(state.extension_manager->read()->root, dir->path() / "extensions");
}

TEST_F(SetupFixture, ServicesNotInTheBuildAreSkipped) {
  // With no services and no window builder, what is left to see is that the folders are made and
  // the database slot stays empty.
  auto done = run_setup(env({}));
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_TRUE(fs::is_directory(dir->path() / "backend"));
  EXPECT_FALSE(state.app_db->read()->has_value());
}

TEST_F(SetupFixture, FailuresStopStartUpWithTheirTexts) {
  struct Case {
    // Names the case in the trace, since all the cases share the same assertions.
    const char* name;
    std::function<void(StartupServices&, TestHost&)> arrange;
    // A flag of its own, because the window builder is passed to env and is not one of the
    // services that `arrange` can change.
    bool window_fails;
    const char* text;
    bool stop;
  };
  // The cases that limit the host rely on setup asking for the data folder three times: for the
  // extensions, the backend and the artifacts. Limits of 0, 1 and 2 make the first, second and
  // third lookup fail, each with its own text. Another lookup in setup would shift these numbers.
  const Case cases[] = {
      {"data folder", [](StartupServices&, TestHost& h) { h.unavailable_after = 0; }, false,
       "app_data_dir not available: no home", false},
      {"window", [](StartupServices&, TestHost&) {}, true, "Window build must not crash!", true},
      {"backend folder", [](StartupServices&, TestHost& h) { h.unavailable_after = 1; }, false,
       "Needs a persistent directory for caching!", true},
      {"artifacts folder", [](StartupServices&, TestHost& h) { h.unavailable_after = 2; }, false,
       "Needs a persistent directory for local artifacts!", true},
      {"legacy store",
       [](StartupServices& s, TestHost&) {
         // Fails on the first call already, the one for "store_db", so setup ends before the
         // extensions start.
         s.reset_legacy_store = [](const fs::path&) -> std::expected<bool, std::string> {
           return std::unexpected(std::string("Permission denied (os error 13)"));
         };
       },
       false, "Permission denied (os error 13)", false},
      {"extensions",
       [](StartupServices& s, TestHost&) {
         s.start_extensions = [](const fs::path&, state::ExtensionManagerSlot) -> std::expected<void, std::string> {
           return std::unexpected(std::string("server bind failed: no"));
         };
       },
       false, "server bind failed: no", false},
      {"seeding",
       [](StartupServices& s, TestHost&) {
         // The recording dashboard service reports no task error, so the seeding error itself
         // becomes the text, marked as a stop.
         s.wait_and_seed_local_dashboard = [](const runtime::CancellationToken&) -> std::expected<void, std::string> {
           return std::unexpected(std::string("Local dashboard server did not become available within timeout"));
         };
       },
       false, "Local dashboard server did not become available within timeout", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh folder and a new host, whose lookup count starts at 0 with no limit
    // set. The record and the state carry over from case to case, so the steps are not compared
    // here.
    SetUp();
    auto services = recording();
    c.arrange(services, *host);
    auto done = run_setup(env(services, [&]() -> std::expected<void, std::string> {
      // This text does not come through: setup replaces a window error with its own fixed message.
      if (c.window_fails) return std::unexpected(std::string("no display"));
      return {};
    }));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text, c.text);
    EXPECT_EQ(done.error().stop, c.stop);
  }
}

TEST_F(SetupFixture, AFailingInstallationReportDoesNotStopStartUp) {
  auto services = recording();
  services.report_installation = [](state::Host&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no endpoint"));
  };
  auto done = run_setup(env(services));
  ASSERT_TRUE(done.has_value()) << done.error().text;
  // The database task runs beside the later steps: its note may come last.
  (void)done->database_task.join();
  std::erase(steps, std::string("database store_db cache/vector_db"));
  // The seeding step comes last in setup, so finding it at the end shows that the failed report
  // cut nothing short.
  EXPECT_EQ(steps.back(), "seed");
}

// A local dashboard whose server task fails before it publishes an address
// ends start-up with the task's error instead of waiting for ever.
TEST_F(SetupFixture, ALocalDashboardThatFailsEarlyEndsTheWait) {
  auto services = recording();
  services.start_local_dashboard = [](const fs::path&, std::function<void(std::string)> failed) {
    // The thread has its own copy of the callback, which keeps setup's shared failure record alive
    // however late it is called. Setup stores the text before it cancels, so a wait that sees the
    // cancellation finds the text in place.
    std::thread([failed] {
      std::this_thread::sleep_for(50ms);
      failed("database open failed: locked");
    }).detach();
  };
  services.wait_and_seed_local_dashboard = [](const runtime::CancellationToken& stop) -> std::expected<void, std::string> {
    // Stands for the address poll, which has no count of its own.
    while (!stop.is_cancelled()) std::this_thread::sleep_for(10ms);
    // Setup looks at the task's error before this result, so "cancelled" must not appear in the
    // final text.
    return std::unexpected(std::string("cancelled"));
  };
  const auto started = std::chrono::steady_clock::now();
  auto done = run_setup(env(services));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, "database open failed: locked");
  EXPECT_TRUE(done.error().stop);
  // The task fails after 50 ms and the wait looks every 10 ms, so 5 s leaves ample room on a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HeadlessCore, WaitsForTheDatabaseTaskAndCollectsEvents) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "headless");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  StartupServices services;
  services.open_app_database = [](const fs::path&, const fs::path&, state::AppDbSlot db, state::VectorDbSlot) {
    // Slow enough that a core which did not wait for the task would most likely show an empty slot
    // in the check after start.
    std::this_thread::sleep_for(200ms);
    auto session = docstore::open_memory();
    // If the open fails, the slot stays empty and the check after start reports it.
    if (session) *db->write() = std::move(*session);
  };
  auto core = HeadlessCore::start(dir->path(), services);
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_TRUE((*core)->state().app_db->read()->has_value());

  // A name missing from the table gives an ordinary failed result, with the message as a JSON
  // string.
  auto missing = (*core)->call("Login", json::Value::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, json::Ordered("Command Login not found"));
  (*core)->host().emit("stray", json::Ordered(1));
  // The event emitted between the two calls comes back with this one, although the call itself
  // fails.
  auto listed = (*core)->call("purge_persist_folder", json::Value::object());
  EXPECT_FALSE(listed.ok);
  ASSERT_EQ(listed.events.size(), 1u);
  EXPECT_EQ(listed.events[0].name, "stray");
}

TEST(HeadlessCore, SetupFailuresAreReported) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "headless");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  StartupServices services;
  services.reset_legacy_store = [](const fs::path&) -> std::expected<bool, std::string> {
    return std::unexpected(std::string("Directory not empty (os error 39)"));
  };
  auto core = HeadlessCore::start(dir->path(), services);
  ASSERT_FALSE(core.has_value());
  // The legacy store failure is not a stop, so its text comes after the general prefix.
  EXPECT_EQ(core.error(), "Failed to setup app: Directory not empty (os error 39)");
}

}  // namespace
}  // namespace olv::app

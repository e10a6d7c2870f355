// A workspace's models, agents, tools, extensions and servers on a fresh
// database, called as the service calls them (after check_auth, with the
// caller's record id). The outside view through the service is checked by
// tools/olv-dashboard-dev/tests/resources_acceptance.py; here are the paths
// that need the store itself: failing writes, a record gone between read and
// write, concurrent calls.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "olv-objects/src/model_binary.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusCode;

// State shared by the tests: a fresh database, an activated user who makes the calls, and that
// user's workspace. The team member holds only the record's key, so it is paired with the table
// name wherever a RecordId is needed.
struct Fixture {
  std::filesystem::path folder;
  std::shared_ptr<const database::Database> db;
  RecordId alice;
  std::string team;

  template <class T>
  T get(const RecordId& id) {
    // A database error and a missing record both count as a test failure, but the caller goes on
    // with a default-constructed record instead of dereferencing nothing.
    auto found = db->store().get<T>(id);
    EXPECT_TRUE(found && *found) << id.to_string();
    return found && *found ? **found : T{};
  }
  template <class T>
  std::size_t count() {
    auto n = db->store().count(T::kTable);
    return n ? static_cast<std::size_t>(*n) : 0;
  }
  // Reads the workspace anew on each call, so a test sees the state after its latest write and not
  // an old copy.
  objects::Workspace ws() { return get<objects::Workspace>({"workspace", team}); }
  std::string general() {
    // Takes the first group that refers to the workspace. The tests add no groups of their own, so
    // this is the one that came with add_workspace; the result is empty if there is none or the
    // query fails.
    auto groups = db->store().select<objects::Group>({database::refers_to("workspace_id", {"workspace", team}), {}, {}});
    return groups && !groups->empty() ? groups->front().id->key : "";
  }
  // Runs SQL on the database file beside the server's own connections (a
  // trigger that makes one write fail, as a failing store would).
  void sql(const std::string& statement) {
    sqlite3* handle = nullptr;
    // The file name has to match the one the server uses. sqlite3_open creates a missing file, so
    // a wrong name would show up only later, when the trigger's table is not found.
    ASSERT_EQ(sqlite3_open((folder / "dashboard.default.sqlite3").c_str(), &handle), SQLITE_OK);
    // Waits up to ten seconds for a lock held by one of the server's connections instead of
    // failing at once with a busy error.
    sqlite3_busy_timeout(handle, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // The message is allocated by sqlite3_exec and has to be released with sqlite3_free, which
    // accepts null when there was no error.
    sqlite3_free(error);
    sqlite3_close(handle);
  }
};

// The steps build on each other: the configuration, then the database, then the user, whose id is
// needed as the caller of add_workspace.
Fixture open_fixture() {
  // The configuration is global to the process, so only the first fixture loads it and later tests
  // reuse it.
  if (!objects::SERVER_CONFIG.get()) {
    auto config = objects::ServerConfig::default_config();
    EXPECT_TRUE(config.init_templates());
    EXPECT_TRUE(objects::load_global(std::move(config)));
  }
  Fixture f;
  f.folder = testing::fresh_folder();
  // The route functions take no database argument; they work on the global one set here, and the
  // fixture keeps a pointer to the same one. Each fixture replaces it, so a test should not hold
  // two fixtures at a time.
  EXPECT_TRUE(database::init_local_file_db(f.folder, testing::test_key()));
  f.db = *database::database();
  objects::User alice;
  alice.username = "alice";
  alice.email = "alice@example.com";
  alice.is_activated = true;
  f.alice = *f.db->store().create(alice)->id;
  auto added = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Team"});
  EXPECT_TRUE(added) << added.error().message;
  f.team = added ? added->created_id : "";
  return f;
}

// Compares the whole message, not a prefix. The ASSERT stops only this helper, so the calling test
// continues after a mismatch.
template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

// Returns the new tool's key, or an empty string on failure. EXPECT is used because ASSERT needs a
// function that returns void.
std::string add_tool(Fixture& f, const std::string& name) {
  auto added = routes::add_tool(f.alice, pb::AddToolObj{f.team, pb::ToolObject{name, "", "custom", "{}", 1, 2}});
  EXPECT_TRUE(added) << added.error().message;
  return added ? added->created_id : "";
}

// SQLite triggers make one chosen statement fail in the middle of a route's work. RAISE(ABORT)
// undoes only the statement that fired it, so earlier writes of the same call disappear only if
// the route rolls its transaction back.
TEST(ResourceStoreFailures, AFailedWriteInsideTheTransactionLeavesNothing) {
  Fixture f = open_fixture();
  const std::string tool = add_tool(f, "t");
  // Counts are compared with this baseline, so the test does not depend on how many tools a new
  // workspace starts with.
  const auto tools_before = f.count<objects::Tool>();

  // An add whose workspace write fails leaves no record behind (the list
  // rows are what an add writes of the workspace).
  f.sql("CREATE TRIGGER refuse_workspace BEFORE INSERT ON \"workspace#lists\" BEGIN SELECT RAISE(ABORT, 'workspace refused'); END");
  auto added = routes::add_tool(f.alice, pb::AddToolObj{f.team, pb::ToolObject{"u", "", "custom", "{}", 0, 0}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, StatusCode::Internal);
  // The prefix names the step that failed, which proves that the call got as far as the workspace
  // write and was not turned away earlier.
  EXPECT_TRUE(added.error().message.starts_with("Update workspace error: ")) << added.error().message;
  EXPECT_EQ(f.count<objects::Tool>(), tools_before);
  f.sql("DROP TRIGGER refuse_workspace");

  // A delete whose group write fails keeps the workspace's list as it was.
  f.sql("CREATE TRIGGER refuse_group BEFORE UPDATE ON \"group\" BEGIN SELECT RAISE(ABORT, 'group refused'); END");
  // With the trigger in place, linking fails too, since it updates the group. The trigger is then
  // dropped for one successful link, so that the delete has a group entry to remove, and put back
  // before the delete.
  auto linked = routes::link_tool(f.alice, pb::LinkToolObj{f.team, f.general(), tool});
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message.starts_with("Update group error: ")) << linked.error().message;
  f.sql("DROP TRIGGER refuse_group");
  ASSERT_TRUE(routes::link_tool(f.alice, pb::LinkToolObj{f.team, f.general(), tool}));
  f.sql("CREATE TRIGGER refuse_group BEFORE UPDATE ON \"group\" BEGIN SELECT RAISE(ABORT, 'group refused'); END");
  auto deleted = routes::delete_tool(f.alice, pb::DeleteToolObj{f.team, tool});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, StatusCode::Internal);
  EXPECT_TRUE(deleted.error().message.starts_with("Update group error: ")) << deleted.error().message;
  // The delete must undo everything: the workspace still lists the tool, and the tool's own record
  // is still there.
  EXPECT_TRUE(routes::holds(f.ws().tools, RecordId{"tool", tool}));
  EXPECT_EQ(f.count<objects::Tool>(), tools_before);
}

TEST(ResourceUpdates, ARecordGoneBeforeItsWriteIsNotCreatedAgain) {
  Fixture f = open_fixture();
  auto added = routes::add_server(f.alice, pb::AddServerObj{f.team, pb::ServerObject{"s", "https://s", "key-1", 5, 6}});
  ASSERT_TRUE(added);
  const RecordId server{"server", added->created_id};
  // The record is read in the transaction that writes it back, so a deletion
  // lands before the read or after the write: here, before (the workspace
  // still lists the id).
  ASSERT_TRUE(f.db->store().remove(server));
  auto updated = routes::update_server(
      f.alice, pb::UpdateServerObj{f.team, added->created_id, pb::ServerObject{"t", "https://t", "", 99, 0}});
  // The workspace still lists the id, so the error comes from the missing record itself. The count
  // of zero below shows that the update did not insert a new one.
  expect_status(updated, StatusCode::NotFound, "Server id " + added->created_id + " not found");
  EXPECT_EQ(f.count<objects::Server>(), 0u);

  // The ordinary path: the object's update time, the stored creation time.
  added = routes::add_server(f.alice, pb::AddServerObj{f.team, pb::ServerObject{"s", "https://s", "key-1", 5, 6}});
  ASSERT_TRUE(added);
  ASSERT_TRUE(routes::update_server(
      f.alice, pb::UpdateServerObj{f.team, added->created_id, pb::ServerObject{"t", "https://t", "", 99, 0}}));
  const auto stored = f.get<objects::Server>({"server", added->created_id});
  // The update passed 99 as creation time and 0 as update time. The stored 5 is kept from the add,
  // while the 0 is taken as given, and the empty key replaces key-1.
  EXPECT_EQ(std::make_tuple(stored.name, stored.api_key, stored.timestamp_created, stored.timestamp_updated),
            std::make_tuple(std::string("t"), std::string(), std::uint64_t{5}, std::uint64_t{0}));
}

// Twenty adds change the same workspace and twenty links change the same group at once. If two
// calls read the same list and each wrote back its own version, one entry would be lost and the
// final sizes would be too small.
TEST(ResourceConcurrency, ConcurrentAddsAndLinksAllLand) {
  Fixture f = open_fixture();
  const std::string group = f.general();
  std::vector<std::string> agents;
  for (int i = 0; i < 20; ++i) {
    auto added = routes::add_agent(f.alice, pb::AddAgentObj{f.team, pb::AgentObject{"a" + std::to_string(i)}});
    ASSERT_TRUE(added) << added.error().message;
    // The agents are created one after another before any thread starts, so the threads only read
    // this vector.
    agents.push_back(added->created_id);
  }
  const auto tools_before = f.ws().tools.size();
  // Sized in advance so that each thread writes to its own slot without a lock: for i = 3, the add
  // uses slot 3 and the link slot 23. An empty string means success.
  std::vector<std::string> errors(40);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is copied because the loop changes it while the thread runs; the rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto r = routes::add_tool(f.alice, pb::AddToolObj{f.team, pb::ToolObject{"t" + std::to_string(i)}});
      if (!r) errors[i] = r.error().message;
    });
    threads.emplace_back([&, i] {
      auto r = routes::link_agent(f.alice, pb::LinkAgentObj{f.team, group, agents[i]});
      if (!r) errors[20 + i] = r.error().message;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(f.ws().tools.size(), tools_before + 20);
  const auto linked = f.get<objects::Group>({"group", group}).agents;
  // Exactly 20 entries, together with finding each agent below, rules out both lost and doubled
  // links.
  EXPECT_EQ(linked.size(), 20u);
  for (const auto& a : agents) EXPECT_TRUE(routes::holds(linked, RecordId{"agent", a})) << a;
}

TEST(ResourceAdds, ModelConversionsAndTheirFailures) {
  Fixture f = open_fixture();
  olv::objects::ModelDownloadEntry api{olv::objects::OpenAICompatibleAPI{"sk-secret", "m", *url::parse("https://api.example/v1")}};
  auto bytes = *olv::objects::encode_binary(api);
  bytes.push_back(0xff);  // trailing bytes are not read
  // The spellings here are the accepted ones, and the cases below show that other forms of the
  // same names are refused. chatLlm appears twice to check that duplicates are kept.
  const pb::ModelObject good{"m", {"chatLlm", "other", "chatLlm"}, bytes, "null", "privateServer", "Medium"};
  struct Case {
    std::string what;
    pb::ModelObject model;
    std::string message;  // a prefix
  };
  // Each case is a copy of the good model with one field changed, so that field is the only
  // possible reason for the refusal.
  auto with = [&](auto change) {
    pb::ModelObject m = good;
    change(m);
    return m;
  };
  // An empty settings string is not valid JSON, while the text null is. In the type case the first
  // name is valid, so the message has to name the second one.
  const std::vector<Case> cases{
      {"empty settings", with([](auto& m) { m.extra_settings_json = ""; }), "Error parsing extraSettingsJSON: "},
      {"bad entry", with([](auto& m) { m.entry = {7}; }), "ModelDownloadEntry invalid: "},
      {"cut entry", with([](auto& m) { m.entry.resize(5); }), "ModelDownloadEntry invalid: "},
      {"type case", with([](auto& m) { m.model_type = {"chatLlm", "ChatLlm"}; }), "ModelType ChatLlm does not exist"},
      {"location", with([](auto& m) { m.location = "PRIVATE_SERVER"; }), "ModelLocation PRIVATE_SERVER does not exist"},
      {"safety", with([](auto& m) { m.safety_level = "MEDIUM"; }), "ModelSafetyLevel MEDIUM does not exist"},
  };
  for (const auto& c : cases) {
    auto r = routes::add_model(f.alice, pb::AddModelObj{f.team, c.model, {}});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, StatusCode::InvalidArgument) << c.what;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.what << ": " << r.error().message;
    // The encoded entry contains the key, so no error text may repeat it, even when the entry
    // itself could not be decoded.
    EXPECT_EQ(r.error().message.find("sk-secret"), std::string::npos) << c.what;
  }
  // None of the refused models may have left a record behind.
  EXPECT_EQ(f.count<objects::Model>(), 0u);

  auto added = routes::add_model(f.alice, pb::AddModelObj{f.team, good, {}});
  ASSERT_TRUE(added) << added.error().message;
  const auto model = f.get<objects::Model>({"model", added->created_id});
  // Order and the repeated type survive the conversion from text to enum values.
  EXPECT_EQ(model.model_type, (std::vector{objects::ModelType::ChatLlm, objects::ModelType::Other, objects::ModelType::ChatLlm}));
  EXPECT_EQ(std::make_pair(model.location, model.safety_level),
            std::make_pair(objects::ModelLocation::PrivateServer, objects::ModelSafetyLevel::Medium));
  // The settings text null becomes a JSON null, not a string with that word.
  EXPECT_TRUE(model.extra_settings.is_null());
  // The key reads back whole, and is sealed in the stored document.
  EXPECT_EQ(model.entry["openAICompatibleAPI"]["apiKey"], "sk-secret");
  EXPECT_EQ(testing::get_raw(*f.db, "model", added->created_id).dump().find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace olv::dashboard_server

// Dashboard synchronisation against the fake dashboard and an app database in
// a private folder: the stored row, the offline answer, keys at rest and the
// automatic installation of dashboard extensions through a recording double.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/dashboard_extension_sync.h"
#include "src/dashboard_commands/sync_and_save.h"
#include "src/dashboard_commands/synced_state.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "olv-objects/src/model_binary.h"
#include "src/high_level_objects/convert.h"
#include "src/secrets_manager/bundle_key.h"
#include "src/secrets_manager/database.h"
#include "tools/testing/temp_dir.h"

namespace olv::dashboard_commands {
namespace {

namespace fs = std::filesystem;
using namespace olv_dashboard;
using testing::CommandHarness;

using dashboard_commands::testing::text;
// The answer as a tree (large answers come as written text).
json::Ordered tree(const command_bindings::Answer& a) { return json::Ordered::parse(text(a)); }

// Records what the synchronisation asks of the extension registry.
class RecordingExtensions final : public DashboardExtensions {
 public:
  std::optional<InstallType> loaded(std::string_view id) const override {
    std::lock_guard lock(mutex);
    auto it = present.find(std::string(id));
    if (it == present.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> uninstall(std::string_view id) override {
    std::lock_guard lock(mutex);
    uninstalled.emplace_back(id);
    if (refuse_removal) return std::unexpected(std::string("busy"));
    present.erase(std::string(id));
    return {};
  }
  std::expected<std::unique_ptr<PreparedInstall>, std::string> prepare(const DashboardExtensionInstallRequest&) override {
    if (!fetch) return nullptr;
    fetch();
    return std::make_unique<PreparedInstall>();
  }
  std::expected<void, std::string> install(const DashboardExtensionInstallRequest& r,
                                           std::unique_ptr<PreparedInstall> ready) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens a race, decides nothing
    std::lock_guard lock(mutex);
    prepared += ready != nullptr;
    installed.push_back(r);
    present[r.extension_id] = InstallType::installed;
    return {};
  }
  mutable std::mutex mutex;
  std::map<std::string, InstallType> present;
  std::vector<DashboardExtensionInstallRequest> installed;
  std::vector<std::string> uninstalled;
  bool refuse_removal = false;
  // When set, preparing a payload runs it (a slow download) and yields one.
  std::function<void()> fetch;
  int prepared = 0;  // installs that came prepared
};

GetAvailableResourcesReply snapshot(bool group_links_extension) {
  GetAvailableResourcesReply r;
  r.server_id_mapping["s1"] = ServerObject{"Srv", "http://srv", "SK-123", 1, 2};
  r.extension_id_mapping["e1"] = ExtensionObject{.name = "",
                                                 .extension_id = "ext.one",
                                                 .version = "1.0",
                                                 .payload_url = "http://x/p.zip",
                                                 .payload_sha256 = std::string(64, 'a'),
                                                 .auto_install = true};
  r.extension_id_mapping["e2"] = ExtensionObject{.extension_id = "ext.two", .payload_url = "u", .auto_install = true};
  r.extension_id_mapping["e3"] = ExtensionObject{.extension_id = "ext.three", .payload_url = "u", .auto_install = true};
  Group g{.id = "g1", .name = "G"};
  if (group_links_extension) g.extensions = {"e1", "e2"};
  Workspace w{.id = "w1", .name = "W"};
  w.groups = {g};
  w.servers = {"s1", "gone"};
  w.extensions = {"e3"};  // a workspace-level link gives no access
  r.workspaces = {w};
  return r;
}

std::string folder_text(const fs::path& dir) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = test::TempDir::create(fs::path(OLV_TEST_TMP), "dashboard_sync");
    ASSERT_TRUE(made) << made.error();
    dir.emplace(std::move(*made));
    h.open_app_store(dir->path());
    h.change_state([this](state::AppState& s) { s.dashboard_extensions = extensions; });
  }

  std::optional<test::TempDir> dir;
  CommandHarness h{{command_bindings::register_dashboard_commands}};
  std::shared_ptr<RecordingExtensions> extensions = std::make_shared<RecordingExtensions>();
};

TEST_F(Sync, EmptySlotAnswersBeforeAnyCall) {
  EXPECT_EQ(text(h.call("get_and_sync_dashboard", json::Value::object())),
            R"({"error":"get_client_not_defined","message":"Dashboard Client needs to be initialized!"})");
}

TEST_F(Sync, StoresTheRowSealedAndAnswersItOffline) {
  h.connect();
  h.fake().reply("GetAvailableResources", snapshot(true));
  h.fake().reply("GetInfo", GetInfoReply{Info{"Team Dash"}});
  auto synced = h.call("get_and_sync_dashboard", {{"token", "t"}});
  ASSERT_TRUE(synced) << text(synced);
  json::Ordered s = tree(synced);
  EXPECT_TRUE(s["id"].is_null());
  EXPECT_EQ(s["dashboardName"], "Team Dash");
  EXPECT_EQ(s["dashboardUrl"], h.fake().url() + "/");
  EXPECT_EQ(s["state"]["workspaces"][0]["servers"].size(), 1u);
  EXPECT_EQ(s["state"]["serverIdMapping"]["s1"]["apiKey"], "SK-123");
  EXPECT_EQ(json::dump(s["autoInstalledDashboardExtensions"]),
            R"([{"dashboardExtensionId":"e1","extensionId":"ext.one"}])");
  EXPECT_EQ(h.fake().calls("GetAvailableResources").back().authorization(), "t");
  EXPECT_FALSE(h.fake().calls("GetInfo").back().authorization());
  ASSERT_EQ(extensions->installed.size(), 1u);  // e2 lacks its digest, e3 is not in a group
  EXPECT_EQ(extensions->installed[0], (DashboardExtensionInstallRequest{"e1", "ext.one", "ext.one", "1.0", std::nullopt,
                                                                        "http://x/p.zip", std::string(64, 'a')}));
  EXPECT_EQ(folder_text(dir->path()).find("SK-123"), std::string::npos);

  h.fake().fail("GetAvailableResources", Status{StatusCode::Unavailable, "down", {}, {}});
  auto offline = h.call("get_and_sync_dashboard", {{"token", "t"}});
  ASSERT_TRUE(offline) << text(offline);
  json::Ordered same = tree(offline);
  EXPECT_TRUE(same["id"].get<std::string>().starts_with("dashboard_synced_state:"));
  EXPECT_EQ(same["state"]["serverIdMapping"]["s1"]["apiKey"], "SK-123");
  same["id"] = nullptr;
  EXPECT_EQ(json::dump(same), json::dump(s));

  h.fake().fail("GetAvailableResources", Status{StatusCode::Unauthenticated, "token \"expired\"", {}, {}});
  EXPECT_EQ(text(h.call("get_and_sync_dashboard", {{"token", "t"}})),
            R"({"message":"token \"expired\"","status":"unauthorized"})");
}

// The whole answer for a scripted snapshot, written out by hand: key order,
// unknown ids dropped, duplicates kept, nulls written, the normalised address.
TEST_F(Sync, AnswersTheWholeSnapshotText) {
  h.connect();
  GetAvailableResourcesReply r;
  r.member_id_mapping["u1"] = Member{"u1", "ann", "Ann A", "ann@x"};
  r.agent_id_mapping["a1"] = AgentObject{"Helper", "d", "be kind", 7, 10, 11, {"t1", "gone"}};
  r.tool_id_mapping["t1"] = ToolObject{"Search", "finds", "web", "{\"k\":1}", 3, 4};
  r.server_id_mapping["s1"] = ServerObject{"Srv", "http://srv", "SK-9", 1, 2};
  r.extension_id_mapping["e1"] =
      ExtensionObject{.name = "One", .extension_id = "ext.one", .version = "1.0", .payload_url = "http://x/p.zip"};
  Group g{.id = "g1", .name = "Core"};
  g.members = {"u1", "nobody"};
  g.agents = {"a1"};
  g.tools = {"t1", "nope"};
  g.allow_local_message_retention_on_removal = true;
  Workspace w{.id = "w1", .name = "Team"};
  w.groups = {g};
  w.members = {"u1"};
  w.agents = {"a1", "a9"};
  w.tools = {"t1", "gone", "t1"};
  w.servers = {"s1"};
  w.extensions = {"e1"};
  w.current_user_permissions = {"invite_users"};
  w.active_artifact_endpoint_id = "ep1";
  r.workspaces = {w};
  r.pending_invites = {PendingInvite{"i1", std::nullopt, "w1", 5, 6, "bob@x", std::nullopt, false}};
  h.fake().reply("GetAvailableResources", r);
  h.fake().reply("GetInfo", GetInfoReply{Info{"Team Dash"}});

  const std::string member = R"({"id":"u1","username":"ann","email":"ann@x","fullName":"Ann A"})";
  const std::string agent =
      R"({"id":"a1","name":"Helper","description":"d","instructions":"be kind","creativity":7,)"
      R"("timestampCreated":10,"timestampUpdated":11,"tools":["t1","gone"]})";
  const std::string tool =
      R"({"id":"t1","name":"Search","description":"finds","toolType":"web","configJson":"{\"k\":1}",)"
      R"("timestampCreated":3,"timestampUpdated":4})";
  const std::string server =
      R"({"id":"s1","name":"Srv","address":"http://srv","apiKey":"SK-9","timestampCreated":1,"timestampUpdated":2})";
  const std::string extension =
      R"({"id":"e1","extensionId":"ext.one","name":"One","version":"1.0","author":"","description":"",)"
      R"("packageUrl":"","payloadUrl":"http://x/p.zip","payloadSha256":"","manifestJson":"","artifactId":null,)"
      R"("timestampCreated":0,"timestampUpdated":0,"autoInstall":false})";
  const std::string invite =
      R"({"id":"i1","groupId":null,"workspaceId":"w1","member":null,"email":"bob@x","timestampCreated":5,)"
      R"("timestampUpdated":6,"isMine":false})";
  const std::string group = R"({"id":"g1","name":"Core","models":[],"agents":[)" + agent + R"(],"members":[)" +
                            member + R"(],"pendingInvites":[],"tools":[)" + tool +
                            R"(],"extensions":[],"artifacts":[],"memberPermissions":[],)"
                            R"("allowLocalMessageRetentionOnRemoval":true})";
  const std::string workspace = R"({"id":"w1","name":"Team","groups":[)" + group + R"(],"models":[],"agents":[)" +
                                agent + R"(],"members":[)" + member + R"(],"pendingInvites":[],"tools":[)" + tool +
                                "," + tool + R"(],"extensions":[)" + extension + R"(],"artifacts":[],"servers":[)" +
                                server + R"(],"roles":[],"permissionDefinitions":[],)"
                                R"("currentUserPermissions":["invite_users"],"activeArtifactEndpointId":"ep1"})";
  const std::string expected =
      R"({"id":null,"dashboardUrl":")" + h.fake().url() + R"(/","dashboardName":"Team Dash","state":{"workspaces":[)" +
      workspace + R"(],"memberIdMapping":{"u1":)" + member + R"(},"modelIdMapping":{},"agentIdMapping":{"a1":)" +
      agent + R"(},"toolIdMapping":{"t1":)" + tool + R"(},"extensionIdMapping":{"e1":)" + extension +
      R"(},"artifactIdMapping":{},"serverIdMapping":{"s1":)" + server + R"(},"pendingInvites":[)" + invite +
      R"(]},"autoInstalledDashboardExtensions":[]})";
  auto synced = h.call("get_and_sync_dashboard", {{"token", "t"}});
  ASSERT_TRUE(synced) << text(synced);
  EXPECT_EQ(text(synced), expected);
}

TEST_F(Sync, NoStoredRowAndNoDashboard) {
  h.connect();
  h.fake().fail("GetAvailableResources", Status{StatusCode::Unavailable, "down", {}, {}});
  EXPECT_EQ(text(h.call("get_and_sync_dashboard", json::Value::object())),
            R"({"message":"No offline state found, and online state can't be synced: )"
            R"(code: 'The service is currently unavailable', message: \"down\"","status":"cant_find_state"})");
  EXPECT_FALSE(h.fake().calls("GetAvailableResources").back().authorization());
}

// Snapshots a hostile or broken dashboard may send: the answer names the
// cause (its first 200 characters), and the process stays up.
TEST_F(Sync, HostileSnapshotsAnswerTheirCause) {
  h.connect();
  Bytes nested(100000, 0x0B);  // field 1 opening a group, a hundred thousand deep
  using dashboard_commands::testing::FakeAnswer;
  struct Case {
    const char* what;
    FakeAnswer answer;
  } cases[] = {
      {"a 70 MB reply", FakeAnswer{Bytes(70u << 20, 0)}},
      {"a malformed message", FakeAnswer{Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}},
      {"nested groups", FakeAnswer{nested}},
      {"INTERNAL with a long message",
       FakeAnswer::failure(Status{StatusCode::Internal, std::string(60000, 'm'), {}, {}})},
  };
  const std::string prefix = "No offline state found, and online state can't be synced: ";
  for (auto& c : cases) {
    h.fake().on("GetAvailableResources", [&c](const dashboard_commands::testing::FakeCall&) { return c.answer; });
    auto answer = h.call("get_and_sync_dashboard", json::Value::object());
    ASSERT_FALSE(answer) << c.what;
    auto got = tree(answer);
    EXPECT_EQ(got["status"], "cant_find_state") << c.what;
    const std::string message = got["message"];
    EXPECT_TRUE(message.starts_with(prefix)) << c.what << ": " << message;
    EXPECT_GT(message.size(), prefix.size() + 10) << c.what << ": " << message;
    EXPECT_LE(message.size(), prefix.size() + 200 + 3) << c.what;
  }
}

TEST_F(Sync, AnUnreadableModelIsSkippedNotTheSnapshot) {
  h.connect();
  GetAvailableResourcesReply r = snapshot(true);
  r.model_id_mapping["m1"] = ModelObject{.name = "broken"};  // no entry, empty extraSettingsJSON
  r.workspaces[0].groups[0].models = {"m1"};
  h.fake().reply("GetAvailableResources", r);
  h.fake().reply("GetInfo", GetInfoReply{Info{"n"}});
  auto synced = h.call("get_and_sync_dashboard", json::Value::object());
  ASSERT_TRUE(synced) << text(synced);
  auto got = tree(synced);
  EXPECT_TRUE(got["state"]["modelIdMapping"].empty());
  EXPECT_TRUE(got["state"]["workspaces"][0]["groups"][0]["models"].empty());
  EXPECT_EQ(got["state"]["serverIdMapping"].size(), 1u);
}

TEST_F(Sync, FailuresBeforeStoringLeaveNothingBehind) {
  h.connect();
  h.fake().reply("GetAvailableResources", snapshot(true));
  h.fake().fail("GetInfo", Status{StatusCode::Internal, "x", {}, {}});
  EXPECT_EQ(text(h.call("get_and_sync_dashboard", json::Value::object())),
            R"({"message":"Failed to get info: code: 'Internal error', message: \"x\"","status":"error"})");
  h.fake().reply("GetInfo", GetInfoReply{});
  EXPECT_FALSE(h.call("get_and_sync_dashboard", json::Value::object()));
  GetAvailableResourcesReply bad = snapshot(true);
  bad.pending_invites = {PendingInvite{.id = "p", .user_id = "abc"}};
  h.fake().reply("GetAvailableResources", bad);
  h.fake().reply("GetInfo", GetInfoReply{Info{"n"}});
  auto rejected = h.call("get_and_sync_dashboard", json::Value::object());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error()["status"], "error");
  EXPECT_TRUE(extensions->installed.empty());
  h.fake().fail("GetAvailableResources", Status{StatusCode::Unavailable, "down", {}, {}});
  EXPECT_EQ(h.call("get_and_sync_dashboard", json::Value::object()).error()["status"], "cant_find_state");
}

TEST_F(Sync, LostAccessRemovesOnlyWhatItInstalled) {
  auto first = high_level_objects::to_high_level(snapshot(true));
  ASSERT_TRUE(first);
  auto key = crypto::AeadKey{};
  const std::string url = "http://dash.example/";
  auto one = sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), key, url, "D", *first);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->auto_installed_dashboard_extensions.size(), 1u);

  // Access lost while the removal is refused: the entry stays for next time.
  auto second = high_level_objects::to_high_level(snapshot(false));
  extensions->refuse_removal = true;
  auto two = sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), key, url, std::nullopt,
                                                      *second);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dashboard_name, "D");  // no name given: the stored one stays
  EXPECT_EQ(two->auto_installed_dashboard_extensions.size(), 1u);

  extensions->refuse_removal = false;
  auto three = sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), key, url, std::nullopt,
                                                        *second);
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->auto_installed_dashboard_extensions.empty());
  EXPECT_FALSE(extensions->loaded("ext.one"));

  // A developer copy is never removed, and its entry goes.
  auto four = sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), key, url, std::nullopt,
                                                       *first);
  ASSERT_TRUE(four);
  extensions->present["ext.one"] = InstallType::developer;
  const auto removals = extensions->uninstalled.size();
  auto five = sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), key, url, std::nullopt,
                                                       *second);
  ASSERT_TRUE(five);
  EXPECT_TRUE(five->auto_installed_dashboard_extensions.empty());
  EXPECT_EQ(extensions->uninstalled.size(), removals);
  EXPECT_TRUE(extensions->loaded("ext.one"));
}

TEST_F(Sync, TwoSynchronisationsAtOnceInstallOnce) {
  auto snap = high_level_objects::to_high_level(snapshot(true));
  ASSERT_TRUE(snap);
  const auto key = crypto::AeadKey{};
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i)
    runs.emplace_back([&] {
      EXPECT_TRUE(sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), key,
                                                           "http://dash.example/", "D", *snap));
    });
  for (auto& t : runs) t.join();
  EXPECT_EQ(extensions->installed.size(), 1u);
}

// A payload host that takes its time holds up its own synchronisation only:
// the dashboard connection and the other synchronisations go on meanwhile.
TEST_F(Sync, PayloadsAreFetchedOutsideTheSynchronisationsLocks) {
  h.connect();
  h.fake().reply("GetAvailableResources", snapshot(true));
  h.fake().reply("GetInfo", GetInfoReply{Info{"Team Dash"}});
  std::promise<void> fetching, release;
  std::shared_future<void> released = release.get_future().share();
  extensions->fetch = [&fetching, released] {
    fetching.set_value();
    released.wait();
  };
  std::thread slow([&] { EXPECT_TRUE(h.call("get_and_sync_dashboard", json::Value::object())); });
  fetching.get_future().wait();

  // Neither of these has a payload to fetch.
  h.fake().reply("GetAvailableResources", snapshot(false));
  EXPECT_TRUE(h.call("get_available_resources", json::Value::object()));
  auto other = high_level_objects::to_high_level(snapshot(false));
  ASSERT_TRUE(other);
  EXPECT_TRUE(sync_dashboard_extensions_and_save_state(h.state().app_db, extensions.get(), crypto::AeadKey{},
                                                       "http://other.example/", "O", *other));
  EXPECT_TRUE(extensions->installed.empty());

  release.set_value();
  slow.join();
  ASSERT_EQ(extensions->installed.size(), 1u);
  EXPECT_EQ(extensions->prepared, 1);  // moved in as fetched, not fetched again
}

TEST_F(Sync, ResourceSnapshotIsStrictAndAttachesInvitations) {
  h.connect();
  GetAvailableResourcesReply r;
  objects::ModelDownloadEntry api{objects::OpenAICompatibleAPI{"OAI-SECRET", "gpt", *url::parse("https://api.example/v1")}};
  ModelObject m1{.name = "M1", .entry = *objects::encode_binary(api), .extra_settings_json = "{}"};
  r.model_id_mapping["m1"] = m1;
  r.member_id_mapping["u1"] = Member{"u1", "ann", "Ann", "a@x"};
  Group g{.id = "g1", .name = "G", .members = {"u1"}, .tools = {"t-missing"}};
  Workspace w{.id = "w1", .name = "W", .members = {"u1"}, .models = {"m1"}};
  w.groups = {g};
  r.workspaces = {w};
  r.pending_invites = {PendingInvite{.id = "p-ws", .workspace_id = "w1", .user_id = "u1"},
                       PendingInvite{.id = "p-g", .group_id = "g1", .workspace_id = "w1"},
                       PendingInvite{.id = "p-other", .group_id = "g1", .workspace_id = "elsewhere"}};
  h.fake().reply("GetAvailableResources", r);
  auto answer = h.call("get_available_resources", json::Value::object());
  ASSERT_TRUE(answer) << text(answer);
  json::Ordered s = tree(answer);
  EXPECT_FALSE(h.fake().calls("GetAvailableResources").back().authorization());
  EXPECT_EQ(s["workspaces"][0]["pendingInvites"].size(), 2u);
  EXPECT_EQ(s["workspaces"][0]["groups"][0]["pendingInvites"].size(), 1u);
  EXPECT_EQ(s["workspaces"][0]["groups"][0]["pendingInvites"][0]["id"], "p-g");
  EXPECT_TRUE(s["workspaces"][0]["groups"][0]["tools"].empty());
  EXPECT_EQ(s["pendingInvites"].size(), 3u);
  EXPECT_EQ(s["workspaces"][0]["models"][0]["id"], "m1");

  // The refresh was stored for the dashboard, with the stored name kept.
  h.fake().fail("GetAvailableResources", Status{StatusCode::Unavailable, "down", {}, {}});
  auto offline = h.call("get_and_sync_dashboard", json::Value::object());
  ASSERT_TRUE(offline) << text(offline);
  EXPECT_EQ(tree(offline)["dashboardName"], "No Dashboard Name");
  EXPECT_EQ(json::dump(tree(offline)["state"]), json::dump(s));

  r.workspaces[0].models = {"m1", "m9"};
  h.fake().reply("GetAvailableResources", r);
  auto missing = h.call("get_available_resources", {{"token", "t"}});
  ASSERT_FALSE(missing);
  const std::string why = missing.error().get<std::string>();
  EXPECT_TRUE(why.starts_with("Model should exist in id mapping! Model id: m9, mapping: {\n")) << why;
  EXPECT_EQ(why.find("OAI-SECRET"), std::string::npos);

  r.workspaces[0].models = {"m1"};
  r.workspaces[0].groups[0].members = {"u9"};
  h.fake().reply("GetAvailableResources", r);
  EXPECT_EQ(text(h.call("get_available_resources", {{"token", "t"}})), R"("member should exist in id mapping!")");

  r.workspaces[0].groups[0].members = {};
  r.pending_invites.push_back(PendingInvite{.id = "p-bad", .workspace_id = "w1", .user_id = "nobody"});
  h.fake().reply("GetAvailableResources", r);
  auto bad_invite = h.call("get_available_resources", {{"token", "t"}});
  ASSERT_FALSE(bad_invite);
  EXPECT_EQ(bad_invite.error()["error"], "high_level_error");
  EXPECT_TRUE(bad_invite.error()["message"].get<std::string>().starts_with(
      "to_high_level_pending_invite error: member nobody should exist in id mapping! Has: {\"u1\": "));

  h.fake().fail("GetAvailableResources", Status{StatusCode::Unauthenticated, "", {}, {}});
  EXPECT_EQ(text(h.call("get_available_resources", json::Value::object())),
            R"("code: 'The request does not have valid authentication credentials'")");
}

TEST(SyncedState, ReadsDefaultsAndKeepsKeysSealedAtRest) {
  auto from = [](std::string_view t) {
    auto v = json::parse(t);
    EXPECT_TRUE(v);
    auto r = json::read<DashboardSyncedState>(*v);
    return r ? json::dump(json::to_ordered(*r)) : "ERR " + r.error().message();
  };
  const std::string empty_state =
      R"({"workspaces":[],"memberIdMapping":{},"modelIdMapping":{},"agentIdMapping":{},"toolIdMapping":{},"extensionIdMapping":{},"artifactIdMapping":{},"serverIdMapping":{},"pendingInvites":[]})";
  EXPECT_EQ(from(R"({"dashboardUrl":"u","x":1})"),
            R"({"id":null,"dashboardUrl":"u","dashboardName":"No Dashboard Name","state":)" + empty_state +
                R"(,"autoInstalledDashboardExtensions":[]})");
  EXPECT_EQ(from(R"(["i","u","n"])"), R"({"id":"i","dashboardUrl":"u","dashboardName":"n","state":)" + empty_state +
                                          R"(,"autoInstalledDashboardExtensions":[]})");
  EXPECT_EQ(from("5"), "ERR invalid type: integer `5`, expected struct DashboardSyncedState");
  EXPECT_EQ(json::dump(json::to_ordered(*json::read<AutoInstalledDashboardExtension>(json::Value::object()))),
            R"({"dashboardExtensionId":"","extensionId":""})");

  DashboardSyncedState s;
  s.dashboard_url = "http://d/";
  s.state.server_id_mapping["s"] = high_level_objects::ServerHighLevel{"s", "n", "a", "SK-9", 0, 0};
  high_level_objects::ModelHighLevel m;
  m.download_entry.source = objects::OpenAICompatibleAPI{"OAI-KEY", "gpt", *url::parse("https://api.example/v1")};
  s.state.model_id_mapping["m"] = m;
  crypto::AeadKey key{};
  key[0] = 7;
  const std::string at_rest = to_stored(s, key);
  const json::Ordered stored = json::Ordered::parse(at_rest);
  EXPECT_FALSE(stored.contains("id"));
  EXPECT_EQ(at_rest.find("SK-9"), std::string::npos);
  EXPECT_EQ(at_rest.find("OAI-KEY"), std::string::npos);
  auto back = from_stored(stored, key);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  crypto::AeadKey other{};
  auto unopened = from_stored(stored, other);
  ASSERT_TRUE(unopened);
  EXPECT_EQ(unopened->state.server_id_mapping["s"].api_key, "");
  json::Value plain = json::to_value(s);
  auto plain_back = from_stored(plain, key);
  ASSERT_TRUE(plain_back);
  EXPECT_EQ(plain_back->state.server_id_mapping["s"].api_key, "SK-9");
}

}  // namespace
}  // namespace olv::dashboard_commands

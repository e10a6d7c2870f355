/*
 * Tests the seeding steps against a scripted dashboard behind a real server on the loopback
 * address, so calls, metadata and errors pass through the transport. A test puts accounts,
 * workspaces or endpoints into SeedDashboard, runs one step through the client, and compares the
 * recorded calls and the result. The handlers and the tests share that state under one mutex,
 * which a test must release before it makes a call. The last two tests need no such server: one
 * waits for an address that is missing or does not answer, the other competes for the seeding
 * lock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/unimplemented_dashboard.h"
#include "olv_dashboard/transport/server.h"
#include "src/local_dashboard_server/seed.h"
#include "src/local_dashboard_server/url.h"
#include "tools/testing/temp_dir.h"

namespace olv::local_dashboard_server {
namespace {

namespace pb = olv_dashboard;

// A dashboard that answers the seeding's calls from what the test put in it
// and keeps every call with its "authorization" values.
class SeedDashboard : public pb::UnimplementedDashboard {
 public:
  // Holds all the values of the key, not just the first, so a test can tell that exactly one was
  // sent.
  struct Call {
    std::string name;
    std::vector<std::string> authorization;
  };
  // Guards the fields below, which the server's handlers and the test's own thread both use. They
  // are mutable because the service methods are const.
  mutable std::mutex mutex;
  mutable std::vector<Call> calls;
  // Empty means that no account is registered, so a login finds no user.
  mutable std::optional<std::string> account_password;  // the registered "user"
  mutable std::vector<pb::Workspace> workspaces;
  mutable std::vector<pb::ArtifactEndpointObject> endpoints;
  mutable std::vector<pb::LoginObj> logins;
  mutable std::vector<pb::RegisterUserObj> registrations;
  mutable std::vector<pb::CreateArtifactEndpointObj> created;
  mutable std::vector<pb::SetActiveArtifactEndpointObj> activated;
  mutable std::string created_workspace_id = "workspace:new";
  // The password of a registration that gets in first; register_user uses it up on its next call.
  mutable std::optional<std::string> registered_meanwhile;

  // The caller must hold the mutex. It is not taken here, since the handlers already have it and
  // std::mutex cannot be locked twice by one thread.
  template <class M>
  void seen(std::string name, const pb::Request<M>& request) const {
    Call call{std::move(name), {}};
    for (auto value : request.metadata.get_all("authorization")) call.authorization.emplace_back(value);
    calls.push_back(std::move(call));
  }
  // Takes the mutex itself, so it must not be called while the test holds it.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
  }

  pb::CallResult<pb::LoginReply> login(pb::Request<pb::LoginObj> request) const override {
    std::lock_guard lock(mutex);
    seen("Login", request);
    logins.push_back(request.message);
    // Three outcomes: no account, a wrong password, or a token. The first two have different
    // codes, yet the seeding goes on to the registration after either.
    if (!account_password) return std::unexpected(pb::Status{pb::StatusCode::NotFound, "Username not found"});
    if (*account_password != request.message.password) {
      return std::unexpected(pb::Status{pb::StatusCode::Unauthenticated, "Password invalid: mismatch"});
    }
    // The control byte travels here inside a message body, where it is allowed; metadata refuses a
    // token with such a byte.
    return pb::transport::reply(pb::LoginReply{"token \x01", "Local User"});
  }
  pb::CallResult<pb::StandardReply> register_user(pb::Request<pb::RegisterUserObj> request) const override {
    std::lock_guard lock(mutex);
    seen("RegisterUser", request);
    registrations.push_back(request.message);
    // Another process on the same data folder registers first.
    if (registered_meanwhile) account_password = std::exchange(registered_meanwhile, std::nullopt);
    // Covers an account that was there before and one that has just been put in place above. In
    // the latter case the next login with the same password succeeds.
    if (account_password) return std::unexpected(pb::Status{pb::StatusCode::InvalidArgument, "username_exists"});
    account_password = request.message.password;
    return pb::transport::reply(pb::StandardReply{"registered", "ok"});
  }
  pb::CallResult<pb::GetAvailableResourcesReply> get_available_resources(
      pb::Request<pb::GetAvailableResourcesObj> request) const override {
    std::lock_guard lock(mutex);
    seen("GetAvailableResources", request);
    pb::GetAvailableResourcesReply reply;
    // Handed over in the test's order, on which the choice of the first match depends.
    reply.workspaces = workspaces;
    return pb::transport::reply(std::move(reply));
  }
  pb::CallResult<pb::ObjectAddedReply> add_workspace(pb::Request<pb::AddWorkspaceObj> request) const override {
    std::lock_guard lock(mutex);
    // The name becomes part of the recorded call, so a comparison of names() checks the argument
    // too. The new workspace is not added to `workspaces`; a later listing stays as the test set
    // it.
    seen("AddWorkspace:" + request.message.name, request);
    return pb::transport::reply(pb::ObjectAddedReply{"ok", "success", created_workspace_id});
  }
  pb::CallResult<pb::ListArtifactEndpointsReply> list_artifact_endpoints(
      pb::Request<pb::ListArtifactEndpointsObj> request) const override {
    std::lock_guard lock(mutex);
    seen("ListArtifactEndpoints:" + request.message.workspace_id, request);
    pb::ListArtifactEndpointsReply reply;
    reply.endpoints = endpoints;
    return pb::transport::reply(std::move(reply));
  }
  pb::CallResult<pb::ObjectAddedReply> create_artifact_endpoint(
      pb::Request<pb::CreateArtifactEndpointObj> request) const override {
    std::lock_guard lock(mutex);
    seen("CreateArtifactEndpoint", request);
    // Only recorded: `endpoints` stays unchanged, so one case does not affect the listing of the
    // next.
    created.push_back(request.message);
    return pb::transport::reply(pb::ObjectAddedReply{"ok", "success", "artifact_endpoint:new"});
  }
  pb::CallResult<pb::StandardReply> set_active_artifact_endpoint(
      pb::Request<pb::SetActiveArtifactEndpointObj> request) const override {
    std::lock_guard lock(mutex);
    seen("SetActiveArtifactEndpoint:" + request.message.endpoint_id, request);
    activated.push_back(request.message);
    return pb::transport::reply(pb::StandardReply{"ok", "success"});
  }
};

class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pb::transport::ServerOptions options;
    // The server shares ownership of the same object the test holds, so a test can change its
    // answers while the server runs.
    options.services.push_back(std::make_shared<pb::DashboardServer>(dashboard));
    // Port 0 picks a free port, so test runs side by side do not collide; the client below asks
    // the server which one it got.
    auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error();
    auto started = pb::transport::Server::start(std::move(*listener), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto connected = pb::DashboardClient::connect_within("http://127.0.0.1:" + std::to_string(server->port()),
                                                         std::chrono::seconds(30));
    // The outer value tells whether the time sufficed, the inner one whether the connection
    // succeeded; both are needed before the client can be moved out.
    ASSERT_TRUE(connected && *connected);
    client.emplace(std::move(**connected));
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the test's
  // hold on the dashboard last.
  std::shared_ptr<SeedDashboard> dashboard = std::make_shared<SeedDashboard>();
  std::unique_ptr<pb::transport::Server> server;
  std::optional<pb::DashboardClient> client;
};

pb::Workspace workspace(std::string id, std::string name) {
  pb::Workspace w;
  w.id = std::move(id);
  w.name = std::move(name);
  return w;
}

pb::ArtifactEndpointObject endpoint(std::string id, std::string provider, bool active) {
  pb::ArtifactEndpointObject e;
  e.id = std::move(id);
  e.provider = std::move(provider);
  e.is_active = active;
  return e;
}

TEST_F(SeedTest, RegistersTheLocalAccountOnlyWhenTheLoginFails) {
  const std::string password = "a-password-of-43-characters-xxxxxxxxxxxxxx";
  auto token = login_or_register_local_user(*client, password);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "token \x01");
  // The first login fails because there is no account, the registration creates it, and the second
  // login fetches the token.
  EXPECT_EQ(dashboard->names(), (std::vector<std::string>{"Login", "RegisterUser", "Login"}));
  {
    std::lock_guard lock(dashboard->mutex);
    // There is no token yet at this stage, so none of the three calls may carry one.
    for (const auto& call : dashboard->calls) EXPECT_TRUE(call.authorization.empty()) << call.name;
    EXPECT_EQ(dashboard->logins[0].username, std::optional<std::string>("user"));
    EXPECT_FALSE(dashboard->logins[0].email);
    EXPECT_EQ(dashboard->logins[0].password, password);
    EXPECT_EQ(dashboard->registrations[0].username, "user");
    EXPECT_EQ(dashboard->registrations[0].full_name, "Local User");
    EXPECT_EQ(dashboard->registrations[0].email, std::string(kLocalEmail));
    EXPECT_EQ(dashboard->registrations[0].password, password);
    // Cleared so that the next comparison sees just the later start. The block ends here to
    // release the mutex, which the handlers need for the next call.
    dashboard->calls.clear();
  }
  // A later start: one login, no registration.
  ASSERT_TRUE(login_or_register_local_user(*client, password));
  EXPECT_EQ(dashboard->names(), std::vector<std::string>{"Login"});

  // The account holds another password: the registration's refusal is the error.
  auto refused = login_or_register_local_user(*client, "another");
  ASSERT_FALSE(refused);
  // The code shows which error came through: a failed login would have given Unauthenticated, the
  // refused registration gives InvalidArgument.
  EXPECT_EQ(refused.error().code, pb::StatusCode::InvalidArgument);
  EXPECT_EQ(refused.error().message, "username_exists");
}

TEST_F(SeedTest, AnAccountRegisteredMeanwhileIsLoggedInto) {
  // Two starts on one fresh data folder: the other registered between this
  // one's login and its registration.
  const std::string password = "Xy7_local-password-of-the-test";
  // The first login still finds no account. The registration then stores this password and is
  // refused, and the second login matches it.
  dashboard->registered_meanwhile = password;
  auto token = login_or_register_local_user(*client, password);
  ASSERT_TRUE(token) << token.error().message;
  // The same three calls as for a fresh account, although the registration in the middle was
  // refused here.
  EXPECT_EQ(dashboard->names(), (std::vector<std::string>{"Login", "RegisterUser", "Login"}));
}

TEST_F(SeedTest, FindsOrCreatesTheWorkspace) {
  struct Case {
    std::vector<pb::Workspace> listed;
    std::string expected_id;
    bool adds;
  };
  // The cases are an empty list, an exact match, two exact matches where the first counts, a match
  // by letter case where the trailing space of "workspace " rules that entry out, and an exact
  // match that wins over an earlier one in other case.
  const std::vector<Case> cases = {
      {{}, "workspace:new", true},
      {{workspace("w:1", "Other"), workspace("w:2", "Workspace")}, "w:2", false},
      {{workspace("w:1", "Workspace"), workspace("w:2", "Workspace")}, "w:1", false},
      {{workspace("w:1", "workspace "), workspace("w:2", "WORKSPACE")}, "w:2", false},
      {{workspace("w:1", "workspace"), workspace("w:2", "Workspace")}, "w:2", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    {
      // The lock is limited to this block: the handler of the call below takes the same mutex on
      // the server's side and would wait forever.
      std::lock_guard lock(dashboard->mutex);
      dashboard->calls.clear();
      dashboard->workspaces = cases[i].listed;
    }
    auto id = ensure_default_workspace(*client, "tok");
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, cases[i].expected_id);
    // The listing always comes first; the creating call may follow only where nothing matched.
    auto expected = std::vector<std::string>{"GetAvailableResources"};
    if (cases[i].adds) expected.push_back("AddWorkspace:Workspace");
    EXPECT_EQ(dashboard->names(), expected);
  }
  // An empty id from the server goes on unchanged.
  dashboard->workspaces.clear();
  dashboard->created_workspace_id = "";
  auto id = ensure_default_workspace(*client, "tok");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "");
}

TEST_F(SeedTest, KeepsTheOldestLocalEndpointActive) {
  struct Case {
    std::vector<pb::ArtifactEndpointObject> listed;
    std::vector<std::string> calls;
  };
  // An active endpoint of another provider does not replace a local one. Of two local ones the
  // first is activated, even though the second is active already. "Local" and " local" are not the
  // provider "local", so the last case creates a new one.
  const std::vector<Case> cases = {
      {{}, {"ListArtifactEndpoints:w:1", "CreateArtifactEndpoint"}},
      {{endpoint("e:s3", "s3", true)}, {"ListArtifactEndpoints:w:1", "CreateArtifactEndpoint"}},
      {{endpoint("e:s3", "s3", false), endpoint("e:l", "local", true)}, {"ListArtifactEndpoints:w:1"}},
      {{endpoint("e:a", "local", false), endpoint("e:b", "local", true)},
       {"ListArtifactEndpoints:w:1", "SetActiveArtifactEndpoint:e:a"}},
      {{endpoint("e:a", "Local", true), endpoint("e:b", " local", true)},
       {"ListArtifactEndpoints:w:1", "CreateArtifactEndpoint"}},
  };
  // A tab, a space and bytes above 0x7F have to reach the server unchanged.
  const std::string token = "tok\ten \xC3\xA9";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    {
      std::lock_guard lock(dashboard->mutex);
      dashboard->calls.clear();
      dashboard->endpoints = cases[i].listed;
    }
    auto done = ensure_local_artifact_endpoint(*client, token, "w:1");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(dashboard->names(), cases[i].calls);
    std::lock_guard lock(dashboard->mutex);
    // Exactly one value per call, equal to the bare token with no scheme word in front.
    for (const auto& call : dashboard->calls) EXPECT_EQ(call.authorization, std::vector<std::string>{token});
  }
  // `created` and `activated` are not cleared between cases. Three cases create an endpoint, the
  // first of which is compared below, and one case activates one.
  std::lock_guard lock(dashboard->mutex);
  ASSERT_FALSE(dashboard->created.empty());
  pb::CreateArtifactEndpointObj expected;
  expected.workspace_id = "w:1";
  expected.name = "Local storage";
  expected.key_prefix = "artifacts";
  expected.set_active = true;
  expected.provider = "local";
  // Compares the message as a whole, not just the fields set above.
  EXPECT_TRUE(dashboard->created.front() == expected);
  ASSERT_EQ(dashboard->activated.size(), 1u);
  EXPECT_EQ(dashboard->activated[0].workspace_id, "w:1");
}

TEST_F(SeedTest, ATokenThatMetadataCannotCarrySendsNothing) {
  // The call fails before anything is sent.
  auto workspace_id = ensure_default_workspace(*client, std::string("bad\x01token"));
  ASSERT_FALSE(workspace_id);
  // The empty list shows that not even the listing call reached the server.
  EXPECT_EQ(dashboard->names(), std::vector<std::string>{});
}

// Before anything is published, a failed server task ends the wait at once
// and a silent one after the bound; a published address where nothing
// answers ends it after the attempts.
TEST(WaitForLocalDashboard, EndsWhenTheServerTaskFailsOrNeverPublishes) {
  // The unpublished cases have to come first in this test, since the address is set once per
  // process and then stays.
  runtime::CancellationSource failed;
  failed.cancel();
  // Uses the default limit of 120 s, so it returns promptly only because the token is already
  // cancelled.
  auto stopped = wait_local_dashboard_available(failed.token());
  ASSERT_FALSE(stopped);

  WaitSettings quick;
  // Short enough for a test, yet longer than the default poll of 100 ms, so the wait goes through
  // several polls.
  quick.publish_limit = std::chrono::milliseconds(300);
  auto silent = wait_local_dashboard_available({}, quick);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Local dashboard server did not start within timeout");

  // Published, but nothing answers there: every attempt fails, then the wait.
  // A bound socket that does not listen keeps its port from anyone else.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, which lets the system choose one; getsockname reads it back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Also asserts that no earlier test in this process has published an address, as the call would
  // then yield false.
  ASSERT_TRUE(set_local_dashboard_url(ntohs(address.sin_port)));
  WaitSettings few;
  // Three attempts with 1 ms between them; a refused connection fails at once, so the limit of 10
  // s per attempt is not used up.
  few.attempts = 3;
  few.pause = std::chrono::milliseconds(1);
  auto refused = wait_local_dashboard_available({}, few);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Local dashboard server did not become available within timeout");
  // rfind with position 0 tests for the prefix alone, as the rest of the text depends on the
  // connection error.
  EXPECT_EQ(seed_local_dashboard("pw").error().rfind("Error while connecting to dashboard: ", 0), 0u);
  ::close(held);
}

// The seeding lock of a data folder: a start waits while another holds it,
// up to its limit or its stop, and gets it once the other lets go.
TEST(SeedingLock, WaitsForTheOtherStartWithinItsLimit) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "seed-lock");
  ASSERT_TRUE(dir) << dir.error();
  // Keeps the lock in `other` while the same process asks for it again. The test relies on the
  // second request being refused even so.
  auto other = hold_seeding(dir->path(), {});
  ASSERT_TRUE(other) << other.error();

  WaitSettings quick;
  quick.poll = std::chrono::milliseconds(5);
  // At a poll of 5 ms this leaves room for about ten tries before the limit.
  quick.seed_lock_limit = std::chrono::milliseconds(50);
  auto busy = hold_seeding(dir->path(), {}, quick);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Another start on this data folder is still seeding the local dashboard (" +
                              (*dir / "local_dashboard_seed.lock").string() + " stays locked)");
  runtime::CancellationSource stop;
  stop.cancel();
  // With the default limit of 120 s, the cancelled token is what ends this wait, right after the
  // first failed try.
  EXPECT_EQ(hold_seeding(dir->path(), stop.token(), {}).error(), "the local dashboard server failed to start");

  // Closes the descriptor and so gives up the lock; the next request gets it within the same 50 ms
  // limit that was too short before.
  other->reset();
  EXPECT_TRUE(hold_seeding(dir->path(), {}, quick));
}

}  // namespace
}  // namespace olv::local_dashboard_server

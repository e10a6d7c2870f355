// Storage endpoints of a workspace, called as the service calls them (after
// check_auth, with the caller's record id): the admin rule, validation and
// normal form, the active endpoint, secrets that never leave the server, and
// the lookups the upload and link operations use.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusCode;

// Both credentials are long, distinctive strings, so the byte search over the data folder in the
// first test can find them only where a credential was written in clear.
constexpr const char* kAccessKey = "AKIDENDPOINTTEST0001";
constexpr const char* kSecret = "endpoint-secret/never+shown/0001";

// The ASSERT returns from this helper alone, which keeps error() from being read on a successful
// result. The calling test carries on afterwards, so later checks still run after an unexpected
// success.
template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message,
                   const std::string& what = "") {
  ASSERT_FALSE(r) << what;
  EXPECT_EQ(r.error().code, code) << what;
  EXPECT_EQ(r.error().message, message) << what;
}

// The members alice and bob are full record ids, while ws is the bare key of the workspace, which
// is the form the routes take. Bob belongs to no workspace until a test adds him.
struct Fixture {
  fs::path folder;
  std::shared_ptr<const database::Database> db;
  RecordId alice, bob;
  std::string ws;

  RecordId add_user(const std::string& name) {
    objects::User u;
    u.username = name;
    u.email = name + "@example.com";
    u.is_activated = true;
    auto created = db->store().create(u);
    EXPECT_TRUE(created);
    return *created->id;
  }
  // This request passes validation unchanged, so a test alters just the field it is about. It
  // carries no credentials and does not ask for activation.
  pb::CreateArtifactEndpointObj s3(const std::string& name) const {
    pb::CreateArtifactEndpointObj r;
    r.workspace_id = ws;
    r.name = name;
    r.provider = "s3";
    r.region = "us-east-1";
    r.bucket = "bkt";
    r.public_base_url = "http://example.com";
    return r;
  }
  // Lists as alice because the admin rule applies to listing too. A failure gives an empty vector,
  // so callers can still check sizes. The message after << is evaluated only when the expectation
  // fails, so error() is not read on success.
  std::vector<pb::ArtifactEndpointObject> list() {
    auto listed = routes::list_artifact_endpoints(alice, {ws});
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? listed->endpoints : std::vector<pb::ArtifactEndpointObject>{};
  }
  // Returns the bare key of the new endpoint, or an empty string after recording the failure.
  std::string create(const pb::CreateArtifactEndpointObj& r) {
    auto created = routes::create_artifact_endpoint(alice, r);
    EXPECT_TRUE(created) << created.error().message;
    return created ? created->created_id : "";
  }
};

Fixture open_fixture() {
  // The configuration is global to the process, so the first test to get here loads it and later
  // ones in the same process reuse it. The database, in contrast, is opened anew in a fresh folder
  // for each fixture.
  if (!objects::SERVER_CONFIG.get()) {
    auto config = objects::ServerConfig::default_config();
    EXPECT_TRUE(config.init_templates());
    EXPECT_TRUE(objects::load_global(std::move(config)));
  }
  Fixture f;
  f.folder = testing::fresh_folder();
  EXPECT_TRUE(database::init_local_file_db(f.folder, testing::test_key()));
  // The routes take no database argument, so the handle is fetched from the same global the routes
  // work on. What a test writes through db is then what the routes see.
  f.db = *database::database();
  f.alice = f.add_user("alice");
  f.bob = f.add_user("bob");
  // The workspace is made through the route rather than written to the store, because the tests
  // rely on alice passing the admin rule as its creator.
  auto added = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Team"});
  EXPECT_TRUE(added);
  f.ws = added->created_id;
  return f;
}

TEST(ArtifactEndpoints, FirstEndpointIsActiveAndNormalised) {
  Fixture f = open_fixture();
  auto request = f.s3(" Store ");
  request.provider = " S3 ";
  request.endpoint = " http://127.0.0.1:9000 ";
  request.public_base_url = "HTTP://Example.COM";
  request.key_prefix = " /pre/fix/ ";
  request.access_key_id = kAccessKey;
  request.secret_access_key = std::string("  ") + kSecret + " ";
  // The request declines activation, yet the endpoint must come out active: the first endpoint of
  // a workspace becomes the active one whatever the flag says.
  request.set_active = false;
  auto created = routes::create_artifact_endpoint(f.alice, request);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->result, "ok");
  EXPECT_EQ(created->status, "success");

  auto listed = f.list();
  ASSERT_EQ(listed.size(), 1u);
  const auto& e = listed[0];
  EXPECT_EQ(e.id, created->created_id);
  EXPECT_EQ(e.workspace_id, f.ws);
  EXPECT_EQ(e.name, "Store");
  EXPECT_EQ(e.provider, "s3");
  EXPECT_EQ(e.endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(e.public_base_url, "http://example.com/");
  // The outer blanks go first and then the slashes at both ends, so " /pre/fix/ " becomes
  // "pre/fix"; the inner slash stays.
  EXPECT_EQ(e.key_prefix, "pre/fix");
  EXPECT_TRUE(e.is_active);
  // A listing tells only whether each credential is present. The values themselves have to be read
  // through the internal lookup further down.
  EXPECT_TRUE(e.has_access_key_id);
  EXPECT_TRUE(e.has_secret_access_key);
  EXPECT_GT(e.timestamp_created, 0u);

  // Stored sealed: the configuration opens with the server key, and no file of
  // the data folder holds either credential in clear.
  auto stored = routes::artifact_endpoint_by_id({"artifact_endpoint", e.id});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->config.secret_access_key, kSecret);
  EXPECT_EQ(stored->config.access_key_id, kAccessKey);
  for (const auto& entry : fs::recursive_directory_iterator(f.folder)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps the bytes as they are on disk, and the whole file is read at once so that
    // a credential cannot be missed by falling across two reads.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(kSecret), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(kAccessKey), std::string::npos) << entry.path();
  }
}

TEST(ArtifactEndpoints, ValidationFailuresStoreNothing) {
  Fixture f = open_fixture();
  struct Case {
    std::function<void(pb::CreateArtifactEndpointObj&)> change;
    std::string message;
  };
  // Rows with two faults pin the order of the checks: a blank name is reported before the unknown
  // provider, and a blank region before the empty bucket. An empty provider is not refused as
  // unsupported but goes on to the region check. The bucket row uses an ideographic space, so
  // blankness covers more than ASCII spaces.
  const Case cases[] = {
      {[](auto& r) { r.name = " "; r.provider = "azure"; }, "Endpoint name cannot be empty"},
      {[](auto& r) { r.provider = "azure"; }, "Artifact storage provider is not supported"},
      {[](auto& r) { r.provider = ""; r.region = ""; }, "Endpoint region cannot be empty"},
      {[](auto& r) { r.region = " "; r.bucket = ""; }, "Endpoint region cannot be empty"},
      {[](auto& r) { r.bucket = "\u3000"; }, "Endpoint bucket cannot be empty"},
      {[](auto& r) { r.endpoint = "http://"; }, "Endpoint URL is not valid: empty host"},
      {[](auto& r) { r.endpoint = "not a url"; }, "Endpoint URL is not valid: relative URL without a base"},
      {[](auto& r) { r.public_base_url = ""; }, "Public base URL is not valid: relative URL without a base"},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh valid request, so the change of one row cannot cause the
    // message of the next.
    auto request = f.s3("x");
    c.change(request);
    expect_status(routes::create_artifact_endpoint(f.alice, request), StatusCode::InvalidArgument, c.message,
                  c.message);
  }
  EXPECT_TRUE(f.list().empty());
  // The workspace record is read directly because an empty listing would not reveal a pointer left
  // behind to an endpoint that was never stored.
  auto ws = f.db->store().get<objects::Workspace>({"workspace", f.ws});
  EXPECT_FALSE((*ws)->active_artifact_endpoint_id);
}

TEST(ArtifactEndpoints, NormalFormsOfAcceptedSubmissions) {
  Fixture f = open_fixture();
  // The submission starts from the S3 request, so region, bucket and public URL are all filled in.
  // For a local endpoint they must be dropped without an error, along with the URL, credentials
  // and path style; the name and key prefix survive.
  auto local = f.s3(" Local storage ");
  local.provider = " LOCAL ";
  local.endpoint = "http://x";
  local.access_key_id = kAccessKey;
  local.path_style = true;
  local.key_prefix = "/a/b/";
  f.create(local);
  auto odd = f.s3("odd");
  // Without a scheme in front, "minio:9000" still parses as an absolute URL whose scheme is
  // "minio". It therefore passes the check that refuses "not a url", and is stored as typed after
  // trimming.
  odd.endpoint = " minio:9000 ";
  odd.key_prefix = "/";
  odd.access_key_id = "   ";
  f.create(odd);
  auto spaces = f.s3("spaces");
  // A blank endpoint counts as not given rather than as a malformed URL, unlike the public base
  // URL, which an S3 endpoint must have.
  spaces.endpoint = "   ";
  f.create(spaces);

  // Created within one second, so found by name rather than position.
  std::map<std::string, pb::ArtifactEndpointObject> by_name;
  for (auto& e : f.list()) by_name[e.name] = e;
  // The map folds equal names together, so a size of three shows that every endpoint was stored
  // and kept its own name.
  ASSERT_EQ(by_name.size(), 3u);
  const auto& l = by_name["Local storage"];
  EXPECT_EQ(l.provider, "local");
  EXPECT_EQ(l.region, "");
  EXPECT_EQ(l.bucket, "");
  EXPECT_EQ(l.public_base_url, "");
  EXPECT_FALSE(l.endpoint);
  EXPECT_FALSE(l.path_style);
  EXPECT_FALSE(l.has_access_key_id);
  EXPECT_EQ(l.key_prefix, "a/b");
  EXPECT_EQ(by_name["odd"].endpoint, "minio:9000");
  EXPECT_EQ(by_name["odd"].key_prefix, "");
  EXPECT_FALSE(by_name["odd"].has_access_key_id);
  EXPECT_FALSE(by_name["spaces"].endpoint);
}

TEST(ArtifactEndpoints, ActivationByCreationAndBySetActive) {
  Fixture f = open_fixture();
  // Collects every active id rather than the first one found, so the comparisons below also fail
  // if two endpoints are active at once or none is.
  const auto active_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& e : f.list()) {
      if (e.is_active) ids.push_back(e.id);
    }
    return ids;
  };
  const std::string first = f.create(f.s3("first"));
  // An active endpoint exists by now, so a creation that does not ask for activation leaves it in
  // place.
  const std::string second = f.create(f.s3("second"));
  EXPECT_EQ(active_ids(), std::vector<std::string>{first});

  auto third_request = f.s3("third");
  third_request.set_active = true;
  const std::string third = f.create(third_request);
  EXPECT_EQ(active_ids(), std::vector<std::string>{third});

  // Oldest first by creation time.
  auto stored = f.db->store().get<objects::ArtifactEndpoint>({"artifact_endpoint", first});
  (*stored)->timestamp_created += 100;
  // Moving the creation time of the first endpoint 100 later makes it the newest of the three, so
  // it must move from the front of the list to index 2.
  ASSERT_TRUE(f.db->store().update(**stored));
  auto listed = f.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].id, first);

  ASSERT_TRUE(routes::set_active_artifact_endpoint(f.alice, {f.ws, second}));
  // This lookup takes just the bare workspace key and no caller, so the admin rule plays no part
  // in it.
  auto active = routes::active_artifact_endpoint(f.ws);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->name, "second");
  // Activating the active one again answers ok.
  auto again = routes::set_active_artifact_endpoint(f.alice, {f.ws, second});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, "success");
}

TEST(ArtifactEndpoints, UpdateKeepsReplacesOrClearsSecrets) {
  Fixture f = open_fixture();
  auto request = f.s3("store");
  request.access_key_id = kAccessKey;
  request.secret_access_key = kSecret;
  const std::string id = f.create(request);

  // The ordinary fields are replaced as a whole, but absent credentials mean "keep what is
  // stored". That lets a client which never sees the secrets send an update without losing them.
  pb::UpdateArtifactEndpointObj update;
  update.workspace_id = f.ws;
  update.endpoint_id = id;
  update.name = "renamed";
  update.provider = "s3";
  update.region = "eu-west-1";
  update.bucket = "other";
  update.public_base_url = "https://cdn.example.com/x";
  ASSERT_TRUE(routes::update_artifact_endpoint(f.alice, update));
  auto stored = routes::artifact_endpoint_by_id({"artifact_endpoint", id});
  EXPECT_EQ(stored->name, "renamed");
  EXPECT_EQ(stored->config.bucket, "other");
  EXPECT_EQ(stored->config.access_key_id, kAccessKey);
  EXPECT_EQ(stored->config.secret_access_key, kSecret);

  update.access_key_id = "NEWKEY";
  // With a new key and the clear flag both given, clearing wins and the key ends up absent. The
  // secret in the same request has no clear flag, so it is replaced, and trimmed to "fresh".
  update.clear_access_key_id = true;
  update.secret_access_key = " fresh ";
  ASSERT_TRUE(routes::update_artifact_endpoint(f.alice, update));
  stored = routes::artifact_endpoint_by_id({"artifact_endpoint", id});
  EXPECT_FALSE(stored->config.access_key_id);
  EXPECT_EQ(stored->config.secret_access_key, "fresh");

  // The request object is reused and still holds the values of the update before it. The refusal
  // must leave the stored record under its old name.
  update.name = "";
  expect_status(routes::update_artifact_endpoint(f.alice, update), StatusCode::InvalidArgument,
                "Endpoint name cannot be empty");
  EXPECT_EQ(routes::artifact_endpoint_by_id({"artifact_endpoint", id})->name, "renamed");

  // Changing to local drops everything but the name and prefix.
  update.name = "now local";
  // The reused request still submits a secret, region and bucket, so this also shows that the
  // local form discards submitted values and not only stored ones.
  update.provider = "local";
  update.key_prefix = "/p/";
  ASSERT_TRUE(routes::update_artifact_endpoint(f.alice, update));
  stored = routes::artifact_endpoint_by_id({"artifact_endpoint", id});
  EXPECT_EQ(stored->config.provider, "local");
  EXPECT_FALSE(stored->config.secret_access_key);
  EXPECT_EQ(stored->config.key_prefix, "p");
}

// The arguments are the stored value, the submitted value and the clear flag. Clearing beats
// everything, then a submission that is not blank, then the stored value.
TEST(ArtifactEndpoints, SelectSecretTable) {
  using routes::select_secret;
  const std::optional<std::string> none;
  EXPECT_EQ(select_secret(std::string("old"), std::string("new"), true), none);
  // The value comes back with its blanks, so this function does not trim; the trimming seen after
  // an update happens outside it.
  EXPECT_EQ(select_secret(std::string("old"), std::string(" new "), false), " new ");
  EXPECT_EQ(select_secret(std::string("old"), std::string("  "), false), "old");
  EXPECT_EQ(select_secret(std::string("old"), none, false), "old");
  EXPECT_EQ(select_secret(none, none, false), none);
}

TEST(ArtifactEndpoints, DeletionRefusals) {
  Fixture f = open_fixture();
  const std::string active = f.create(f.s3("active"));
  // The endpoint created first took the active role, so this one can be refused only for its
  // references, not for being active.
  const std::string used = f.create(f.s3("used"));
  const std::string unused = f.create(f.s3("unused"));
  expect_status(routes::delete_artifact_endpoint(f.alice, {f.ws, active}), StatusCode::FailedPrecondition,
                "Cannot delete the active artifact storage endpoint");
  // Three bare records are enough, since the refusal depends on which endpoint an artifact names,
  // and the number has to appear in the message.
  for (int i = 0; i < 3; ++i) {
    objects::Artifact a;
    a.workspace_id = f.ws;
    a.artifact_endpoint_id = {"artifact_endpoint", used};
    ASSERT_TRUE(f.db->store().create(a));
  }
  expect_status(routes::delete_artifact_endpoint(f.alice, {f.ws, used}), StatusCode::FailedPrecondition,
                "Cannot delete artifact storage endpoint while 3 artifact(s) reference it");
  ASSERT_TRUE(routes::delete_artifact_endpoint(f.alice, {f.ws, unused}));
  // Deleting the same endpoint again answers with the missing-endpoint error, a failed
  // precondition rather than NotFound. NotFound is for an endpoint that exists in a different
  // workspace.
  expect_status(routes::delete_artifact_endpoint(f.alice, {f.ws, unused}), StatusCode::FailedPrecondition,
                "Artifact storage endpoint is missing and requires data repair");
  EXPECT_EQ(f.list().size(), 2u);

  // Another workspace's endpoint is not this workspace's to touch.
  auto other = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Other"});
  ASSERT_TRUE(other);
  // Alice administers both workspaces, so the refusal comes from the mismatch alone. The endpoint
  // still has three artifacts, yet the answer is NotFound, so ownership is checked before
  // references.
  for (auto result : {routes::delete_artifact_endpoint(f.alice, {other->created_id, used}),
                      routes::set_active_artifact_endpoint(f.alice, {other->created_id, used})}) {
    expect_status(result, StatusCode::NotFound, "Artifact storage endpoint does not exist in workspace");
  }
}

TEST(ArtifactEndpoints, OnlyFullAdminsManageEndpoints) {
  Fixture f = open_fixture();
  const std::string id = f.create(f.s3("store"));
  // A full admin is someone holding the complete set of permissions, so a role that is one key
  // short is the closest case that must still be refused.
  auto keys = routes::permissions::all_permissions_vec();
  keys.pop_back();  // 13 of the 14
  auto role = routes::add_role(f.alice, pb::AddRoleObj{f.ws, "almost", keys});
  ASSERT_TRUE(role);
  // Bob is made a real member with a real role first, so the refusals below come from the missing
  // key and not from his being a stranger.
  ASSERT_TRUE(f.db->store().add_to_list({"workspace", f.ws}, "members", f.bob));
  ASSERT_TRUE(routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{f.ws, role->created_id, f.bob.key}));

  const std::string denied = "Only workspace admins can manage artifact storage endpoints";
  expect_status(routes::list_artifact_endpoints(f.bob, {f.ws}), StatusCode::PermissionDenied, denied);
  expect_status(routes::create_artifact_endpoint(f.bob, f.s3("mine")), StatusCode::PermissionDenied, denied);
  // Name, region and bucket stay empty, which would fail validation. The expected answer is the
  // denial, so the admin rule is checked before the fields are looked at.
  pb::UpdateArtifactEndpointObj update;
  update.workspace_id = f.ws;
  update.endpoint_id = id;
  expect_status(routes::update_artifact_endpoint(f.bob, update), StatusCode::PermissionDenied, denied);
  expect_status(routes::delete_artifact_endpoint(f.bob, {f.ws, id}), StatusCode::PermissionDenied, denied);
  expect_status(routes::set_active_artifact_endpoint(f.bob, {f.ws, id}), StatusCode::PermissionDenied, denied);

  // The id must be the bare key. With the table name in front it is not unwrapped but looked up as
  // it stands, and no such workspace exists.
  expect_status(routes::list_artifact_endpoints(f.alice, {"workspace:" + f.ws}), StatusCode::NotFound,
                "Workspace does not exist");
}

TEST(ArtifactEndpoints, Lookups) {
  Fixture f = open_fixture();
  // A workspace without an endpoint and a workspace that does not exist give different errors: the
  // first is something an admin can remedy, the second is a wrong id.
  expect_status(routes::active_artifact_endpoint(f.ws), StatusCode::FailedPrecondition,
                "An admin must create and activate artifact storage before uploads can start");
  expect_status(routes::active_artifact_endpoint("nope"), StatusCode::NotFound, "Workspace does not exist");
  const std::string id = f.create(f.s3("store"));
  auto active = routes::active_artifact_endpoint(f.ws);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, (RecordId{"artifact_endpoint", id}));

  // The artifact is never stored, because the lookup needs only the endpoint id it carries.
  objects::Artifact artifact;
  artifact.artifact_endpoint_id = {"artifact_endpoint", id};
  EXPECT_TRUE(routes::artifact_endpoint_for_artifact(artifact));
  artifact.artifact_endpoint_id = {"artifact_endpoint", "gone"};
  expect_status(routes::artifact_endpoint_for_artifact(artifact), StatusCode::FailedPrecondition,
                "Artifact storage endpoint is missing and requires data repair");
  // The lookup bound to a workspace reports a vanished endpoint in the same way as the one that
  // starts from an artifact.
  expect_status(routes::artifact_endpoint_for_workspace(f.db->store(), f.ws, "gone"), StatusCode::FailedPrecondition,
                "Artifact storage endpoint is missing and requires data repair");
}

}  // namespace
}  // namespace olv::dashboard_server

// Upload start, listing, deletion and download links of artifacts on a local
// endpoint, called as the service calls them (after check_auth, with the
// caller's record id).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/remove_unnamed_uploads.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"
#include "platform/http/testing/server.h"

namespace olv::dashboard_server {
namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusCode;

// Nothing has to listen here: the tests compare the text of the links and do not fetch them.
constexpr const char* kBase = "http://127.0.0.1:5555";

template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message,
                   const std::string& what = "") {
  ASSERT_FALSE(r) << what;
  // The actual message is printed with a wrong code, because the code alone rarely tells which
  // check refused the call.
  EXPECT_EQ(r.error().code, code) << what << ": " << r.error().message;
  EXPECT_EQ(r.error().message, message) << what;
}

// The three users stand for three levels of access: alice creates the workspace, bob joins only
// through give_bob, and carol never joins. The members ws and endpoint are bare keys, and root is
// the folder local objects are stored under.
struct Fixture {
  fs::path root;
  std::shared_ptr<const database::Database> db;
  RecordId alice, bob, carol;
  std::string ws, endpoint;

  RecordId add_user(const std::string& name) {
    objects::User u;
    u.username = name;
    u.email = name + "@example.com";
    u.is_activated = true;
    return *db->store().create(u)->id;
  }
  // Bob joins the workspace with a role holding these keys.
  void give_bob(std::vector<std::string> keys) {
    auto role = routes::add_role(alice, pb::AddRoleObj{ws, "r", std::move(keys)});
    ASSERT_TRUE(role);
    // Membership is written to the store directly, then the role is assigned through the route as
    // alice. The ASSERT macros return from this function only, so a failed step is recorded while
    // the calling test continues.
    ASSERT_TRUE(db->store().add_to_list({"workspace", ws}, "members", bob));
    ASSERT_TRUE(routes::assign_role_to_user(alice, pb::AssignRoleToUserObj{ws, role->created_id, bob.key}));
  }
  pb::InitUploadReply init(const std::string& filename, std::optional<std::string> type = std::nullopt) {
    pb::InitUploadObj request;
    request.filename = filename;
    // The size matches the three-byte contents the tests later pass to complete. No group is set,
    // so the object key has no group segment.
    request.file_size = 3;
    request.workspace_id = ws;
    request.resource_type = std::move(type);
    auto reply = routes::init_upload(alice, request);
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : pb::InitUploadReply{};
  }
  // Stores the bytes and completes the artifact, as the chunk upload does.
  void complete(const std::string& artifact_key, const std::string& bytes) {
    auto artifact = *db->store().get<objects::Artifact>({"artifact", artifact_key});
    // The storage knows the upload by the id in s3_multipart_upload_id, not by the upload_id
    // returned to the client; the two differ.
    ASSERT_TRUE(artifacts::upload_local_part(artifact->object_key, *artifact->s3_multipart_upload_id, 1, bytes, 0));
    ASSERT_TRUE(artifacts::complete_local_upload(artifact->object_key, *artifact->s3_multipart_upload_id));
    // The storage calls receive only an object key and an id, so the record has to be marked
    // complete by hand. Without this the artifact would still count as an open upload and no
    // download link would be given.
    artifact->uploaded_size = bytes.size();
    artifact->is_complete = true;
    artifact->status = "complete";
    ASSERT_TRUE(db->store().update(*artifact));
  }
  // The model is stored but tied to no workspace or group. A test has to add it to a list or a
  // group before it can block a deletion or grant access.
  RecordId add_model(std::string artifact, std::optional<std::string> mmproj) {
    objects::Model model;
    model.name = "m";
    database::Value entry = {{"artifactId", artifact}, {"outputFile", "m.gguf"}, {"autoDownload", false},
                             {"mmprojArtifactId", nullptr}, {"mmprojOutputFile", nullptr}};
    // A model can name two artifacts, its main file and the mmproj file, both as bare keys. The
    // second stays null unless given.
    if (mmproj) entry["mmprojArtifactId"] = *mmproj;
    model.entry = {{"dashboardArtifact", entry}};
    return *db->store().create(model)->id;
  }
  pb::CreateArtifactDownloadLinkObj link(const std::string& key) { return {key}; }
};

// Without a root the two storage setters are skipped, but the workspace still gets its active
// local endpoint, since creating one does not need the root.
Fixture open_fixture(bool with_root = true) {
  if (!objects::SERVER_CONFIG.get()) {
    auto config = objects::ServerConfig::default_config();
    EXPECT_TRUE(config.init_templates());
    EXPECT_TRUE(objects::load_global(std::move(config)));
  }
  Fixture f;
  // The database and the artifacts live in sibling folders, so walking the artifact root never
  // meets database files.
  const fs::path folder = testing::fresh_folder();
  EXPECT_TRUE(database::init_local_file_db(folder / "db", testing::test_key()));
  f.db = *database::database();
  f.root = folder / "artifacts";
  if (with_root) {
    EXPECT_TRUE(artifacts::set_local_artifact_root(f.root));
    EXPECT_TRUE(artifacts::set_local_artifact_base_url(kBase));
  }
  f.alice = f.add_user("alice");
  f.bob = f.add_user("bob");
  f.carol = f.add_user("carol");
  f.ws = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Team"})->created_id;
  // A name and the provider are all a local endpoint needs. As the first endpoint of the workspace
  // it becomes active without asking.
  pb::CreateArtifactEndpointObj endpoint;
  endpoint.workspace_id = f.ws;
  endpoint.name = "Local storage";
  endpoint.provider = "local";
  f.endpoint = routes::create_artifact_endpoint(f.alice, endpoint)->created_id;
  return f;
}

TEST(InitUpload, StartsALocalUploadAndRecordsAPendingArtifact) {
  Fixture f = open_fixture();
  pb::InitUploadObj request;
  request.filename = "My Model.gguf";
  request.file_size = 10;
  request.workspace_id = f.ws;
  // A new workspace already holds exactly one group, whose key is used here because an upload may
  // name only a group of its own workspace.
  const auto groups = f.db->store().select<objects::Group>(
      {database::refers_to("workspace_id", {"workspace", f.ws}), {}, {}});
  ASSERT_TRUE(groups && groups->size() == 1u);
  const std::string general = groups->front().id->key;
  request.group_id = general;
  request.content_type = "application/octet-stream";
  request.resource_type = "  extension ";
  request.metadata = {{"a", "b"}};
  auto reply = routes::init_upload(f.alice, request);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->result, "ok");
  EXPECT_EQ(reply->status, "upload initialized");
  // This is the form of a random UUID in lower case: the third block starts with the version digit
  // 4 and the fourth with one of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(reply->upload_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The key is built from workspace, group, user, upload id and cleaned file name. The space in
  // "My Model.gguf" becomes an underscore here, while the record below keeps the name as
  // submitted.
  EXPECT_EQ(reply->object_key, f.ws + "/" + general + "/" + f.alice.key + "/" + reply->upload_id + "/My_Model.gguf");

  auto artifact = *f.db->store().get<objects::Artifact>({"artifact", reply->artifact_id});
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->upload_id, reply->upload_id);
  // There are two ids on purpose: the one given to the client, which is part of the object key,
  // and the one the storage uses for its own file.
  EXPECT_NE(artifact->s3_multipart_upload_id, reply->upload_id);
  EXPECT_EQ(artifact->filename, "My Model.gguf");
  EXPECT_EQ(artifact->public_url, "local://" + reply->object_key);
  EXPECT_EQ(artifact->status, "pending");
  EXPECT_EQ(artifact->group_id, general);
  EXPECT_EQ(artifact->user_id, f.alice.key);
  EXPECT_EQ(artifact->resource_type, "extension");
  EXPECT_EQ(artifact->artifact_endpoint_id, (RecordId{"artifact_endpoint", f.endpoint}));
  EXPECT_EQ(artifact->metadata.at("a"), "b");
  // The time must be in UTC with the offset written as +00:00 rather than Z, and a fraction may
  // have only 3, 6 or 9 digits. So 2024-01-02T03:04:05.120+00:00 fits and 2024-01-02T03:04:05.12Z
  // does not.
  EXPECT_TRUE(std::regex_match(artifact->created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << artifact->created_at;
  // Starting an upload creates an empty file at once, named by the storage's id. The parts go
  // there until the upload is completed and the object appears under its key.
  const fs::path upload = f.root / ".uploads" / *artifact->s3_multipart_upload_id;
  ASSERT_TRUE(fs::exists(upload));
  EXPECT_EQ(fs::file_size(upload), 0u);

  // A blank type is stored absent; an empty name keeps its fallback in the key.
  request.resource_type = "  ";
  request.filename = "";
  request.group_id.reset();
  reply = routes::init_upload(f.alice, request);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->object_key.ends_with("/model.gguf"));
  // With no group the segment is left out altogether, giving workspace/user/upload id/name. An
  // empty segment would show up as a double slash.
  EXPECT_EQ(reply->object_key.find("//"), std::string::npos);
  EXPECT_FALSE((*f.db->store().get<objects::Artifact>({"artifact", reply->artifact_id}))->resource_type);
}

// One request is reused and repaired step by step, so each refusal is reached only after the
// earlier checks have let the request through.
TEST(InitUpload, Refusals) {
  Fixture f = open_fixture();
  // The second type is padded with a space and a tab, so the reserved names must be compared after
  // trimming; otherwise blanks would get around the rule. The message quotes the trimmed form.
  for (std::string type : {"workspace_file", " workspace_file_replacement\t"}) {
    pb::InitUploadObj request;
    request.workspace_id = f.ws;
    request.resource_type = type;
    request.metadata = {{"replacement_workspace_file_id", "x"}};
    const std::string trimmed = type.find("replacement") == std::string::npos ? "workspace_file"
                                                                              : "workspace_file_replacement";
    expect_status(routes::init_upload(f.alice, request), StatusCode::InvalidArgument,
                  "Resource type " + trimmed + " is reserved for workspace file uploads", type);
  }
  pb::InitUploadObj request;
  request.workspace_id = "workspace:" + f.ws;
  expect_status(routes::init_upload(f.alice, request), StatusCode::NotFound,
                "Workspace id workspace:" + f.ws + " not found");

  // Bob holds every permission but one, and the upload is an extension, yet manage_models is still
  // demanded. The resource type does not change which permission starts an upload.
  auto keys = routes::permissions::all_permissions_vec();
  std::erase(keys, "manage_models");
  f.give_bob(keys);
  request.workspace_id = f.ws;
  request.resource_type = "extension";
  expect_status(routes::init_upload(f.bob, request), StatusCode::PermissionDenied, "Missing permission: manage_models");

  // The group the artifact names is one of the workspace's, checked before
  // the storage is asked for anything.
  auto other = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Other"});
  const auto foreign = f.db->store().select<objects::Group>(
      {database::refers_to("workspace_id", {"workspace", other->created_id}), {}, {}});
  ASSERT_TRUE(foreign && !foreign->empty());
  // An empty string is a group that was given and does not exist, not an absent one. The last row
  // names a real group of another workspace and gets a message of its own.
  for (const auto& [group, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Group does not exist"},
           {"g1", "Group does not exist"},
           {foreign->front().id->key, "Group does not exist in workspace"}}) {
    request.group_id = group;
    expect_status(routes::init_upload(f.alice, request), StatusCode::NotFound, message, group);
  }
  request.group_id.reset();

  // Only the fixture's workspace was given an endpoint, so this one passes the permission check,
  // as alice created it, and stops at the missing storage.
  request.workspace_id = other->created_id;
  expect_status(routes::init_upload(f.alice, request), StatusCode::FailedPrecondition,
                "An admin must create and activate artifact storage before uploads can start");
  // Not even the upload area exists: it is made when the first local upload starts, not when the
  // root is set.
  EXPECT_TRUE(f.db->store().select<objects::Artifact>()->empty());
  EXPECT_FALSE(fs::exists(f.root / ".uploads"));
}

TEST(InitUpload, LocalEndpointWithoutRootCreatesNothing) {
  Fixture f = open_fixture(/*with_root=*/false);
  pb::InitUploadObj request;
  request.workspace_id = f.ws;
  // The endpoint is found and the storage then refuses. No artifact may be left, so the storage
  // has to accept the upload before the record is written.
  expect_status(routes::init_upload(f.alice, request), StatusCode::FailedPrecondition,
                "Local artifact storage is not initialized for this server");
  EXPECT_TRUE(f.db->store().select<objects::Artifact>()->empty());
}

// What a killed server leaves in the upload area: files no open upload names
// go at start-up, those of open uploads stay and take their next chunk.
TEST(UploadArea, StartUpKeepsOnlyTheFilesOfOpenUploads) {
  Fixture f = open_fixture();
  const auto open = f.init("open.bin");
  const auto done = f.init("done.bin");
  f.complete(done.artifact_id, "abc");
  const fs::path area = f.root / ".uploads";
  // Finds the file of an upload through its record. This works for the completed upload too,
  // because its record keeps the storage id.
  auto staged = [&](const pb::InitUploadReply& r) {
    return area / *(*f.db->store().get<objects::Artifact>({"artifact", r.artifact_id}))->s3_multipart_upload_id;
  };
  // A file made before its record was written, and one a finished upload
  // never had removed; a folder is not the server's and stays.
  std::ofstream(area / "0b5e3f6c-2f0e-4d8e-9c41-7a6b1f0e9d22").put('x');
  // The record still names this file, but it is complete, so being named is not enough: only an
  // upload that is still open protects its file.
  std::ofstream(staged(done)).put('x');
  fs::create_directories(area / "folder");
  std::ofstream(area / "folder" / "inside").put('x');

  // The two removed are the file without a record and the one of the completed upload. The file
  // inside the folder is neither counted nor removed, so the sweep stays at the top level of the
  // area.
  EXPECT_EQ(utils::remove_unnamed_uploads(), std::optional<std::size_t>(2));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(area)) left.push_back(fs::relative(e.path(), area).string());
  std::vector<std::string> kept{"folder", "folder/inside", staged(open).filename().string()};
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(artifacts::upload_local_part(open.object_key, staged(open).filename().string(), 1, "abc", 0));
  // A second run finds nothing to remove and answers zero, which is a different result from an
  // empty optional.
  EXPECT_EQ(utils::remove_unnamed_uploads(), std::optional<std::size_t>(0));
}

TEST(ListArtifacts, NewestFirstWithEndpointNames) {
  Fixture f = open_fixture();
  const auto first = f.init("a.bin");
  const auto second = f.init("b.bin");
  // Give the first a later time, and point it at an endpoint that is gone.
  auto a = *f.db->store().get<objects::Artifact>({"artifact", first.artifact_id});
  // Both uploads may fall within the same second, so a date far ahead settles the order: the
  // artifact created first must now be listed first.
  a->created_at = "2999-01-01T00:00:00+00:00";
  a->artifact_endpoint_id = {"artifact_endpoint", "gone"};
  ASSERT_TRUE(f.db->store().update(*a));

  auto listed = routes::list_artifacts(f.alice, {f.ws});
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->artifacts.size(), 2u);
  EXPECT_EQ(listed->artifacts[0].id, first.artifact_id);
  // A vanished endpoint does not fail the listing. The artifact is shown with an empty endpoint
  // name and its stored id, so it can still be seen and identified.
  EXPECT_EQ(listed->artifacts[0].artifact_endpoint_name, "");
  EXPECT_EQ(listed->artifacts[0].artifact_endpoint_id, "gone");
  EXPECT_EQ(listed->artifacts[1].id, second.artifact_id);
  EXPECT_EQ(listed->artifacts[1].artifact_endpoint_name, "Local storage");
  EXPECT_FALSE(listed->artifacts[1].is_complete);
  EXPECT_EQ(listed->artifacts[1].status, "pending");

  auto empty = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Empty"});
  EXPECT_TRUE(routes::list_artifacts(f.alice, {empty->created_id})->artifacts.empty());
  // Managing extensions is not enough to list or delete artifacts; both ask for manage_models.
  f.give_bob({"manage_extensions"});
  expect_status(routes::list_artifacts(f.bob, {f.ws}), StatusCode::PermissionDenied, "Missing permission: manage_models");
  expect_status(routes::delete_artifact(f.bob, {f.ws, first.artifact_id}), StatusCode::PermissionDenied,
                "Missing permission: manage_models");
}

TEST(DeleteArtifact, ReferencesBlockThenObjectAndRecordGo) {
  Fixture f = open_fixture();
  const auto up = f.init("m.gguf");
  f.complete(up.artifact_id, "abc");
  const fs::path object = f.root / up.object_key;
  ASSERT_TRUE(fs::exists(object));

  // Alice created this workspace as well, so she has the permission there, and the refusal can
  // come only from the artifact belonging elsewhere.
  auto other = routes::add_workspace(f.alice, pb::AddWorkspaceObj{"Other"});
  expect_status(routes::delete_artifact(f.alice, {other->created_id, up.artifact_id}), StatusCode::NotFound,
                "Artifact does not exist in workspace");

  // A model outside the workspace's list does not block; one in it does.
  f.add_model(up.artifact_id, std::nullopt);
  // The main file is an unrelated key and only the mmproj field names the artifact, so the check
  // must look at both fields of a model.
  const RecordId model = f.add_model("something", up.artifact_id);
  ASSERT_TRUE(f.db->store().add_to_list({"workspace", f.ws}, "models", model));
  expect_status(routes::delete_artifact(f.alice, {f.ws, up.artifact_id}), StatusCode::FailedPrecondition,
                "Artifact is still referenced by model " + model.key);
  ASSERT_TRUE(f.db->store().remove_from_list({"workspace", f.ws}, "models", model));

  objects::WorkspaceFile file;
  // The file sits in the other workspace and still blocks the deletion. Unlike models, workspace
  // files count wherever they are.
  file.workspace_id = {"workspace", other->created_id};
  file.kind = "file";
  file.artifact_id = RecordId{"artifact", up.artifact_id};
  const RecordId file_id = *f.db->store().create(file)->id;
  expect_status(routes::delete_artifact(f.alice, {f.ws, up.artifact_id}), StatusCode::FailedPrecondition,
                "Artifact is still referenced by workspace file " + file_id.key);
  ASSERT_TRUE(f.db->store().remove(file_id));

  auto deleted = routes::delete_artifact(f.alice, {f.ws, up.artifact_id});
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(deleted->status, "success");
  EXPECT_FALSE(fs::exists(object));
  EXPECT_FALSE(*f.db->store().get<objects::Artifact>({"artifact", up.artifact_id}));
  // Repeating the deletion answers that the artifact does not exist, without the "in workspace"
  // ending used above for one that belongs to another workspace.
  expect_status(routes::delete_artifact(f.alice, {f.ws, up.artifact_id}), StatusCode::NotFound,
                "Artifact does not exist");
}

// The record goes first, in the transaction that checks the references; an
// object the store then refuses to delete is answered, and no record names it.
TEST(DeleteArtifact, RefusedObjectDeletionIsAnsweredAfterTheRecord) {
  Fixture f = open_fixture();
  http::testing::TestServer store;
  // The path is the bucket followed by the object key, which is the address a path-style request
  // produces.
  store.on("DELETE", "/bkt/k", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text("<Error><Code>AccessDenied</Code></Error>", 403);
  });
  pb::CreateArtifactEndpointObj endpoint;
  endpoint.workspace_id = f.ws;
  endpoint.name = "S3";
  // No provider is set, and the endpoint is still treated as S3: the deletion below goes out to
  // the store.
  endpoint.region = "us-east-1";
  endpoint.bucket = "bkt";
  endpoint.endpoint = store.base_url();
  // Path style puts the bucket into the path. Otherwise it would become part of the host name, and
  // the request would not reach this local server as /bkt/k.
  endpoint.path_style = true;
  endpoint.public_base_url = "http://example.com";
  // The local endpoint stays the active one. The deletion must go to the endpoint the artifact
  // names, not to the one the workspace currently uploads to.
  const std::string s3 = routes::create_artifact_endpoint(f.alice, endpoint)->created_id;
  objects::Artifact artifact;
  artifact.workspace_id = f.ws;
  artifact.object_key = "k";
  artifact.artifact_endpoint_id = {"artifact_endpoint", s3};
  const RecordId id = *f.db->store().create(artifact)->id;

  // The answer names the object key, so the object left in the store can be traced once its record
  // is gone. The store's own AccessDenied code is not passed on.
  expect_status(routes::delete_artifact(f.alice, {f.ws, id.key}), StatusCode::Internal,
                "Failed to delete artifact object key k: service error");
  EXPECT_FALSE(*f.db->store().get<objects::Artifact>(id));
  // An endpoint that is gone is found before anything is removed.
  artifact.artifact_endpoint_id = {"artifact_endpoint", "gone"};
  const RecordId stranded = *f.db->store().create(artifact)->id;
  expect_status(routes::delete_artifact(f.alice, {f.ws, stranded.key}), StatusCode::FailedPrecondition,
                "Artifact storage endpoint is missing and requires data repair");
  // Here the record stays, because the endpoint is looked up before the record is removed. Losing
  // the record first would leave nothing pointing at the object.
  EXPECT_TRUE(*f.db->store().get<objects::Artifact>(stranded));
}

TEST(DownloadLink, AccessRuleAndLocalLink) {
  Fixture f = open_fixture();
  const auto up = f.init("w model~\u00fc.gguf");
  // Carol may not see this artifact at all, yet she is told that the upload is incomplete, so
  // completeness is checked before access.
  expect_status(routes::create_artifact_download_link(f.carol, f.link(up.artifact_id)), StatusCode::FailedPrecondition,
                "Artifact upload is not complete");
  f.complete(up.artifact_id, "abc");

  auto link = routes::create_artifact_download_link(f.alice, f.link(up.artifact_id));
  ASSERT_TRUE(link) << link.error().message;
  // A local link is the base URL followed by the object key. In the last segment the space, the
  // tilde and the letter ü each become one underscore, so "w model~ü.gguf" turns into
  // "w_model__.gguf".
  EXPECT_EQ(link->download_url, std::string(kBase) + "/" + f.ws + "/" + f.alice.key + "/" + up.upload_id +
                                    "/w_model__.gguf");
  // The clock is read after the link was made, so the expiry cannot lie beyond now + 3600. The
  // second check allows five seconds for the time that passes in between.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(link->expires_at_unix, now + 3600);
  EXPECT_GE(link->expires_at_unix + 5, now + 3600);
  EXPECT_EQ(link->filename, "w model~\u00fc.gguf");
  EXPECT_EQ(link->file_size, 3u);
  // The upload gave no content type, and the reply carries an empty string for it.
  EXPECT_EQ(link->content_type, "");

  expect_status(routes::create_artifact_download_link(f.carol, f.link(up.artifact_id)),
                StatusCode::PermissionDenied, "Artifact is not visible to this user");
  // "manage_extensions" alone never opens a model artifact; a model shown
  // through a group the member belongs to does.
  f.give_bob({"manage_extensions"});
  expect_status(routes::create_artifact_download_link(f.bob, f.link(up.artifact_id)), StatusCode::PermissionDenied,
                "Artifact is not visible to this user");
  objects::Group group;
  group.name = "g";
  group.workspace_id = {"workspace", f.ws};
  group.members = {f.bob};
  // The model is in the group but not in the workspace's own list, and it names the artifact only
  // as its mmproj file. Membership in the group is enough for bob to get the link.
  group.models = {f.add_model("unrelated", up.artifact_id)};
  ASSERT_TRUE(f.db->store().create(group));
  EXPECT_TRUE(routes::create_artifact_download_link(f.bob, f.link(up.artifact_id)));
  expect_status(routes::create_artifact_download_link(f.alice, f.link("nope")), StatusCode::NotFound,
                "Artifact does not exist");
}

TEST(DownloadLink, ExtensionAndWorkspaceFileArtifacts) {
  Fixture f = open_fixture();
  const auto ext = f.init("pkg.zip", "extension");
  f.complete(ext.artifact_id, "zip");
  // Bob becomes a member with a permission that has nothing to do with extensions, so whether he
  // gets a link depends only on the extension being listed in the workspace.
  f.give_bob({"view_feedback"});
  expect_status(routes::create_artifact_download_link(f.bob, f.link(ext.artifact_id)), StatusCode::PermissionDenied,
                "Extension artifact is not visible to this user");
  objects::Extension extension;
  extension.name = "e";
  extension.artifact_id = RecordId{"artifact", ext.artifact_id};
  const RecordId extension_id = *f.db->store().create(extension)->id;
  // The extension record alone is not what the test relies on; it also has to be in the
  // workspace's list, which is where a member sees it.
  ASSERT_TRUE(f.db->store().add_to_list({"workspace", f.ws}, "extensions", extension_id));
  EXPECT_TRUE(routes::create_artifact_download_link(f.bob, f.link(ext.artifact_id)));

  // A workspace file's content is fetched only through the file operations,
  // whatever the caller may manage.
  auto file = *f.db->store().get<objects::Artifact>({"artifact", ext.artifact_id});
  // Only the type of the stored artifact changes; the extension still refers to it. The refusal
  // must therefore come from the type, ahead of alice's permissions and of the extension that made
  // it visible to bob.
  file->resource_type = "workspace_file";
  ASSERT_TRUE(f.db->store().update(*file));
  expect_status(routes::create_artifact_download_link(f.alice, f.link(ext.artifact_id)),
                StatusCode::PermissionDenied, "Artifact is not visible to this user");
}

}  // namespace
}  // namespace olv::dashboard_server

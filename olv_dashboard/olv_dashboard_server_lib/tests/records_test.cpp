// Every record type goes into the store and comes back unchanged; the stored
// form keeps the shapes other readers rely on.

#include <gtest/gtest.h>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/activation_token.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/feedback_entry.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/password_reset.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

using database::Value;
using namespace objects;

// Records built here point at keys such as user:u1 or workspace:w1 without those rows being
// created first, so the round trips need a store that accepts a reference to a record that does
// not exist.
RecordId rid(const char* table, const char* key) { return RecordId{table, key}; }

// One filled-in value of each record type, with its optional fields set.
User sample_user() {
  // Every sample leaves its id unset, because the store hands one out on create. The values are
  // given by position, so a member added to or moved within a record type shifts the ones after
  // it. The accented name and the capitals in the email must come back exactly as written.
  return User{std::nullopt, 1700000000, 1700000001, "ann", "Ann Ö", "$argon2id$v=19$m=19456,t=2,p=1$s$h",
              "Ann@Example.com", true, 0};
}
// The parentheses give 32 copies of the letter; with braces, std::string would take both values as
// characters and hold just two.
ActivationToken sample_activation() { return {std::nullopt, rid("user", "u1"), std::string(32, 'A'), 5}; }
PasswordReset sample_reset() { return {std::nullopt, rid("user", "u1"), std::string(32, 'b'), 1700003600}; }
PendingInvite sample_invite() {
  return {std::nullopt, rid("group", "g1"), rid("workspace", "w1"), 1, 2, 86402, "a@b.c", rid("user", "u2")};
}
Workspace sample_workspace() {
  return {std::nullopt,
          1,
          2,
          "Team ✓",
          {rid("model", "m1")},
          {rid("agent", "a1")},
          {rid("tool", "t1"), rid("tool", "t2")},
          {rid("extension", "e1")},
          {rid("server", "s1")},
          {rid("user", "u1"), rid("user", "u2")},
          rid("artifact_endpoint", "ep1")};
}
Group sample_group() {
  // Two of the lists are empty on purpose, so the round trip also covers lists without entries.
  // The permissions are not in alphabetical order, which lets StoredShapes notice if they come
  // back sorted.
  return {std::nullopt,
          rid("workspace", "w1"),
          1,
          2,
          "General",
          {rid("model", "m1")},
          {},
          {rid("tool", "t1")},
          {},
          {rid("user", "u1")},
          {{rid("user", "u1"), {"manage_resources", "invite_users"}}},
          true};
}
Role sample_role() {
  return {std::nullopt, rid("workspace", "w1"), 1, 2, "Admin", {"view_feedback", "manage_users", "invite_users"},
          {rid("user", "u1")}};
}
// The timestamp is 2^63 - 1, the largest value that still fits a signed 64-bit integer.
// TooLargeNumbersAreRefusedBeforeAnythingIsWritten adds one to it and expects a refusal, so the
// two tests pin the limit from both sides. The user is plain text in table:key form here, not a
// RecordId.
FeedbackEntry sample_feedback() { return {std::nullopt, "user:u1", "w1", "g1", "Great ✓", 9223372036854775807ULL}; }
Model sample_model() {
  Model m;
  m.name = "Llama";
  m.model_type = {ModelType::ChatLlm, ModelType::TextEmbedding, ModelType::Other};
  // The null mmprojPath matters: StoredShapes checks that the key stays in the stored entry
  // instead of being dropped.
  m.entry = Value::parse(
      R"({"normalHttp":{"url":"https://example.com/m.gguf","outputFile":"m.gguf","autoDownload":true,"mmprojPath":null}})");
  m.location = ModelLocation::PrivateServer;
  m.safety_level = ModelSafetyLevel::Medium;
  // A fraction, a null inside an array and a nested object show that free-form settings are kept
  // as JSON and not flattened or cleaned up.
  m.extra_settings = Value::parse(R"({"temperature":0.5,"stop":["a",null],"nested":{"b":true}})");
  return m;
}
// 4294967295 is 2^32 - 1, so passing it through a signed 32-bit integer would turn it into -1 and
// fail the comparison.
Agent sample_agent() { return {std::nullopt, "Helper", "d", "i", 4294967295u, 1, 2, {rid("tool", "t1")}}; }
Tool sample_tool() { return {std::nullopt, "Calculator", "Adds", "builtin_calculator", "{}", 1, 2}; }
Extension sample_extension() {
  return {std::nullopt, "Ext", "com.example.ext", "1.0.0", "me", "d", "https://p", "https://q", "ab12", "{}",
          rid("artifact", "art1"), 1, 2, true};
}
Server sample_server() { return {std::nullopt, "GPU box", "https://gpu.example", "sk-live-123456", 1, 2}; }
WorkspaceFile sample_file() {
  // The large number is again 2^63 - 1, the upper limit for a stored integer.
  return {std::nullopt, rid("workspace", "w1"), rid("workspace_file", "f0"), "/docs/a.txt", "a.txt", "file",
          rid("user", "u1"), "com.example.ext", 0, rid("artifact", "art1"), "text/plain", 9223372036854775807ULL, 1, 2};
}
WorkspaceFolderGroupLink sample_link() {
  return {std::nullopt, rid("workspace", "w1"), rid("group", "g1"), rid("workspace_file", "f0"), 1, 1};
}
FilesystemSandboxGrant sample_grant() {
  return {std::nullopt, rid("workspace", "w1"), FilesystemSandboxSubjectType::Extension, "com.example.ext",
          "/extensions/com.example.ext", FilesystemSandboxAccess::ReadWrite, rid("user", "u1"), 1, 2};
}
Artifact sample_artifact() {
  // 2147483647 is the largest signed 32-bit value and stands next to 1 to cover both ends of the
  // numbered entries. The time is text with milliseconds and an offset, and has to return
  // character for character.
  return {std::nullopt,
          "6f1c7e1a-2b3c-4d5e-8f90-a1b2c3d4e5f6",
          "a.bin",
          "artifacts/a.bin",
          "local://artifacts/a.bin",
          "application/octet-stream",
          10,
          4,
          "w1",
          "g1",
          "u1",
          "uploading",
          false,
          "2024-05-01T10:00:00.123+00:00",
          "upload-1",
          {{1, "local-1-4"}, {2147483647, "etag"}},
          rid("artifact_endpoint", "ep1"),
          "workspace_file",
          {{"replacement_old_artifact_id", "art0"}, {"x", "y"}}};
}
ArtifactEndpoint sample_endpoint() {
  return {std::nullopt,
          rid("workspace", "w1"),
          1,
          2,
          "Bucket",
          {"s3", "https://s3.example", "eu-1", "bucket", "AKIAEXAMPLE", "secret/EXAMPLE+key", "https://cdn.example/",
           true, "pre/fix"}};
}

// Takes one sample through create, get, select and update. The table must be empty beforehand,
// since the listing expects exactly one row, so each type may be passed once per database. A
// failed ASSERT leaves only this helper, not the calling test, so the remaining types are still
// checked.
template <class T>
void round_trip(const database::Database& db, const T& sample) {
  const database::Store store = db.store();
  auto created = store.create(sample);
  ASSERT_TRUE(created.has_value()) << T::kTypeName << ": " << created.error().message;
  ASSERT_TRUE(created->id.has_value());
  EXPECT_EQ(created->id->table, T::kTable);

  // The sample has no id, so the expected record is the sample plus the id that create assigned;
  // everything else has to match what was passed in.
  T expected = sample;
  expected.id = created->id;
  // The result has two layers: the outer one holds a database error, the inner one is empty when
  // there is no such record. Both are checked before the double dereference below.
  auto read = store.get<T>(*created->id);
  ASSERT_TRUE(read.has_value()) << T::kTypeName << ": " << read.error().message;
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE(**read == expected) << T::kTypeName;

  auto listed = store.select<T>();
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front() == expected) << T::kTypeName;

  // Replacing the whole record keeps its id.
  auto updated = store.update(expected);
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_TRUE(updated->has_value());
  // The record was written back with the values it already had, so this second read shows that an
  // update leaves the fields, the lists and the id as they were.
  EXPECT_TRUE(*store.get<T>(*created->id).value() == expected) << T::kTypeName;
}

// All types share one database, so this also shows that their tables do not disturb each other.
// The user stored by the first call is still there for the row query at the end.
TEST(DashboardRecords, EveryRecordTypeRoundTripsThroughTheStore) {
  auto db = testing::open_db(testing::fresh_folder());
  ASSERT_TRUE(db);
  round_trip(*db, sample_user());
  round_trip(*db, sample_activation());
  round_trip(*db, sample_reset());
  round_trip(*db, sample_invite());
  round_trip(*db, sample_workspace());
  round_trip(*db, sample_group());
  round_trip(*db, sample_role());
  round_trip(*db, sample_feedback());
  round_trip(*db, sample_model());
  round_trip(*db, sample_agent());
  round_trip(*db, sample_tool());
  round_trip(*db, sample_extension());
  round_trip(*db, sample_server());
  round_trip(*db, sample_file());
  round_trip(*db, sample_link());
  round_trip(*db, sample_grant());
  round_trip(*db, sample_artifact());
  round_trip(*db, sample_endpoint());

  // Query rows read from the stored user.
  auto row = db->store().select_first<LoginUserRow>({database::text_is("username", "ann")});
  // The outer check comes first, because the inner optional can only be looked at when the query
  // itself succeeded.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->full_name, "Ann Ö");
}

// Reads the stored documents through get_raw, without decoding them into record types. A round
// trip alone would not notice a changed stored form, as long as writing and reading changed
// together.
TEST(DashboardRecords, StoredShapes) {
  auto db = testing::open_db(testing::fresh_folder());
  ASSERT_TRUE(db);
  const database::Store store = db->store();

  auto model = store.create(sample_model()).value();
  Value raw = testing::get_raw(*db, "model", model.id->key);
  // Enum values are stored as an object with the value's name as its single key and an empty
  // object under it, not as plain text. Lists of enums, as in model_type, hold one such object per
  // element.
  EXPECT_EQ(raw["location"], Value::parse(R"({"PrivateServer":{}})"));
  EXPECT_EQ(raw["safety_level"], Value::parse(R"({"Medium":{}})"));
  EXPECT_EQ(raw["model_type"], Value::parse(R"([{"ChatLlm":{}},{"TextEmbedding":{}},{"Other":{}}])"));
  // Looking the key up with [] gives null for a missing key too, so contains has to run first to
  // tell a stored null from a dropped entry.
  EXPECT_TRUE(raw["entry"]["normalHttp"].contains("mmprojPath"));
  EXPECT_TRUE(raw["entry"]["normalHttp"]["mmprojPath"].is_null());

  auto grant = store.create(sample_grant()).value();
  raw = testing::get_raw(*db, "workspace_filesystem_sandbox_grant", grant.id->key);
  EXPECT_EQ(raw["subject_type"], Value::parse(R"({"Extension":{}})"));
  EXPECT_EQ(raw["access"], Value::parse(R"({"ReadWrite":{}})"));

  auto group = store.create(sample_group()).value();
  raw = testing::get_raw(*db, "group", group.id->key);
  EXPECT_EQ(raw["member_permissions"],
            Value::parse(R"([{"user_id":"user:u1","permissions":["manage_resources","invite_users"]}])"));
  // References are stored as table:key text, here and in the user_id of member_permissions above.
  EXPECT_EQ(raw["workspace_id"], "workspace:w1");

  // A local endpoint stores none of the S3-only optional entries.
  ArtifactEndpoint local = sample_endpoint();
  // The three unset optionals must be absent from the stored config, not written as null. The
  // empty strings are ordinary values and are not part of that check.
  local.config = ArtifactStorageConfig{"local", std::nullopt, "", "", std::nullopt, std::nullopt, "", false, "artifacts"};
  auto endpoint = store.create(local).value();
  raw = testing::get_raw(*db, "artifact_endpoint", endpoint.id->key);
  for (const char* key : {"endpoint", "access_key_id", "secret_access_key"}) EXPECT_FALSE(raw["config"].contains(key));

  auto reset = store.create(sample_reset()).value();
  EXPECT_TRUE(testing::get_raw(*db, "password_reset", reset.id->key)["expiration"].is_number_integer());

  // A model stored without extra settings reads null settings.
  Value bare = testing::get_raw(*db, "model", model.id->key);
  // The sample model does have extra settings, so a null read from the copy can only come from the
  // missing key. The copy goes under its own key and leaves the first record alone.
  bare.erase("extra_settings");
  testing::put_raw(*db, "model", "bare", bare);
  EXPECT_TRUE(store.get<Model>(RecordId{"model", "bare"}).value()->extra_settings.is_null());
}

TEST(DashboardRecords, TooLargeNumbersAreRefusedBeforeAnythingIsWritten) {
  auto db = testing::open_db(testing::fresh_folder());
  ASSERT_TRUE(db);
  const database::Store store = db->store();
  FeedbackEntry entry = sample_feedback();
  // This is 2^63, one more than the largest signed 64-bit integer.
  entry.timestamp = 9223372036854775808ULL;
  auto refused = store.create(entry);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, database::DbErrorKind::invalid_argument);
  EXPECT_EQ(store.count("feedback_entry").value(), 0);

  Artifact artifact = store.create(sample_artifact()).value();
  // All bits set gives 2^64 - 1, which is refused on update as well; the read below must still
  // find the sample's size of 10.
  artifact.file_size = ~0ULL;
  EXPECT_FALSE(store.update(artifact).has_value());
  EXPECT_EQ(store.get<Artifact>(*artifact.id).value()->file_size, 10u);
}

}  // namespace
}  // namespace olv::dashboard_server

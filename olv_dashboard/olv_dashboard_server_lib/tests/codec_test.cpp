// Decoding rules of the stored form: kinds, ranges, NONE against null, unit
// enumerations, nested records and the texts of the failures.

#include <gtest/gtest.h>

#include <functional>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/text_codec.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"

namespace olv::dashboard_server {
namespace {

using database::from_value;
using database::into_value;
using database::Value;
using namespace objects;

// Called anew for each case, so a change made to one copy never reaches another. The id is stored
// as table and key joined by a colon; the case that sets it to plain "u1" fails because no table
// name can be read from it. Beside User itself, the smaller row records are decoded from this same
// document, which works because surplus keys are ignored.
Value user_doc() {
  return Value::parse(R"({"id":"user:u1","timestamp_created":10,"timestamp_updated":11,"username":"ann",
    "full_name":"Ann","hashed_password":"$argon2id$x","email":"Ann@Example.com","is_activated":true,
    "last_feedback_entry_timestamp":0})");
}

// Every list is present even when empty, since a missing list reads as NONE and fails, as the case
// without servers shows. The member is a full record id, so pushing the integer 3 beside it fails
// on the element yet is reported under 'members'.
Value workspace_doc() {
  return Value::parse(R"({"id":"workspace:w1","timestamp_created":1,"timestamp_updated":2,"name":"Team",
    "models":[],"agents":[],"tools":["tool:t1"],"extensions":[],"servers":[],"members":["user:u1"]})");
}

// Unit enumerations are stored as an object whose key names the variant, so the subject is
// {"User":{}} and never the text "User". The workspace and the creator are record ids with a table
// name, while subject_id is the bare key "u1".
Value grant_doc() {
  return Value::parse(R"({"workspace_id":"workspace:w1","subject_type":{"User":{}},"subject_id":"u1",
    "path_prefix":"/","access":{"Read":{}},"created_by_user_id":"user:u1","timestamp_created":1,
    "timestamp_updated":1})");
}

// A folder that leaves out all its optional keys. The encoding test below depends on that: it
// decodes this document, encodes it again and checks that none of those keys has appeared, so
// adding one here would break it.
Value file_doc() {
  return Value::parse(R"({"workspace_id":"workspace:w1","path":"/a","name":"a","kind":"folder",
    "owner_user_id":"user:u1","permissions":0,"file_size":0,"timestamp_created":1,"timestamp_updated":1})");
}

// Unlike the other documents, the workspace and user ids are plain text without a table name; only
// the endpoint is a full record id. The empty s3_parts and metadata must stay, because leaving
// either out is a failure and not an empty default.
Value artifact_doc() {
  return Value::parse(R"({"upload_id":"u","filename":"f","object_key":"k","public_url":"local://k","file_size":3,
    "uploaded_size":0,"workspace_id":"w1","user_id":"u1","status":"pending","is_complete":false,
    "created_at":"2024-01-01T00:00:00+00:00","s3_parts":[],"artifact_endpoint_id":"artifact_endpoint:e1",
    "metadata":{}})");
}

// The config is a record within the record. A failure inside it is wrapped by the outer field, so
// a bad region gives two "Failed to deserialize field" parts, first 'config' on ArtifactEndpoint
// and then 'region' on ArtifactStorageConfig.
Value endpoint_doc() {
  return Value::parse(R"({"workspace_id":"workspace:w1","timestamp_created":1,"timestamp_updated":1,"name":"Local",
    "config":{"provider":"local","region":"","bucket":"","public_base_url":"","path_style":false,
    "key_prefix":"artifacts"}})");
}

// Holds both an array of unit enumerations (model_type) and single ones (location, safety_level).
// The null under mmprojPath lies inside entry and does not make the decoding fail, although a null
// directly in an optional field of other records does. There is no extra_settings key, which a
// later test relies on.
Value model_doc() {
  return Value::parse(R"({"name":"m","model_type":[{"ChatLlm":{}}],
    "entry":{"normalHttp":{"url":"https://x/m.gguf","outputFile":"m.gguf","autoDownload":true,"mmprojPath":null}},
    "location":{"Local":{}},"safety_level":{"High":{}}})");
}

// Here for the unsigned 32-bit range of creativity: 3 is good, while -1 and 4294967296, one more
// than the largest value 4294967295, are refused.
Value agent_doc() {
  return Value::parse(R"({"name":"a","description":"d","instructions":"i","creativity":3,"timestamp_created":1,
    "timestamp_updated":1,"tools":[]})");
}

// Leaves out artifact_id, which one case then adds as null to show that null is not taken for an
// absent value. The manifest is JSON kept as text, so the string "{}" is stored and not an object.
Value extension_doc() {
  return Value::parse(R"({"name":"e","extension_id":"x","version":"1","author":"a","description":"d",
    "package_url":"p","payload_url":"q","payload_sha256":"s","manifest_json":"{}","timestamp_created":1,
    "timestamp_updated":1,"auto_install":false})");
}

// One member with one permission entry, so that cases can reach into element 0. Replacing the
// element by text reports the expected shape of the object, while removing a key inside it reports
// that key on type GroupMemberPermissions.
Value group_doc() {
  return Value::parse(R"({"workspace_id":"workspace:w1","timestamp_created":1,"timestamp_updated":1,"name":"General",
    "models":[],"agents":[],"tools":[],"extensions":[],"members":["user:u1"],
    "member_permissions":[{"user_id":"user:u1","permissions":["invite_users"]}],
    "allow_local_message_retention_on_removal":false})");
}

// A change to a good document and the failure it must give; an empty text
// means the document still decodes.
struct Case {
  // Printed with each failed check; since all cases run in one loop, it is what tells a failing
  // row apart.
  const char* name;
  // A function and not a finished document, so the table can hold plain base functions such as
  // user_doc as well as those built by changed().
  std::function<Value()> doc;
  // Gives an empty text for success and otherwise the message, so one text comparison covers both
  // outcomes.
  std::function<std::string(const Value&)> decode;
  std::string expected;  // the whole message, or its beginning when it ends with "…"
};

// Reading the stored text of the document (its id given beside it, as the
// store does) must give the same record, or decline so that the document
// path answers; a good record must not be declined.
template <class T>
std::string text_disagreement(const Value& v) {
  // Without an object there is no id to take out and no field to compare, so the only demand is
  // that the text path declines. The id "t:k" is a mere filler here. The case with an empty array
  // takes this branch.
  if (!v.is_object()) {
    return database::from_text<T>("t:k", v.dump()) ? "the text path read a non-object" : "";
  }
  // Works on a copy, so that the filled-in id below does not reach the caller's document, which is
  // decoded again as it was given.
  Value doc = v;
  // The text path needs an id beside the text. When the document has none, both paths get the same
  // made-up one, for example "user:k" for a type whose table is user; otherwise their ids would
  // differ for no fault of the decoding.
  if (!doc.contains("id")) doc["id"] = std::string(T::kTable) + ":k";
  // An id of another kind cannot be handed over as text, so nothing is compared; the decoder still
  // runs the document path on it and checks its message.
  if (!doc["id"].is_string()) return "";
  const std::string id = doc["id"].template get<std::string>();
  Value content = doc;
  // The stored text does not repeat the id. Were it left in, the text path would be tried on a
  // form that the store does not hand it.
  content.erase("id");
  const auto slow = from_value<T>(doc);
  const auto fast = database::from_text<T>(id, content.dump());
  // The text path gives no reason when it declines, so declining is right for any document that
  // the other path refuses too. It is a disagreement only if the document path did read the
  // record.
  if (!fast) return slow ? "the text path declined a good record" : "";
  if (!slow) return "the text path read a record that does not decode: " + slow.error().message;
  // Both records are encoded again and their texts compared, which covers the encoded fields
  // without an equality operator per type; the ids are compared directly as well. The encodings
  // are used unchecked, so a document that decodes here must also be one that encodes: the largest
  // file size 9223372036854775807 does.
  if (into_value(*fast).value().dump() != into_value(*slow).value().dump() || fast->id != slow->id) {
    return "the text path read another record";
  }
  return "";
}

// Builds the decode step for a record type. Each use runs both reading paths, so every case that
// goes through it also checks that the text path agrees, without saying so in the table.
template <class T>
std::function<std::string(const Value&)> decoder() {
  return [](const Value& v) -> std::string {
    // A disagreement is returned in place of the decoding result. No expected text in the table
    // reads like it, so it shows up as a failed case, even for a case that expects success.
    if (std::string disagreement = text_disagreement<T>(v); !disagreement.empty()) return disagreement;
    // Reads the document exactly as given, without the id that the comparison may have added. That
    // is why the row without an id can show that a missing id is accepted.
    auto r = from_value<T>(v);
    return r ? std::string() : r.error().message;
  };
}

// Joins a base document and a change into a function that runs later. Both are captured by value,
// so it outlives the expression that built it, and each call starts from a fresh document.
template <class F>
std::function<Value()> changed(Value (*base)(), F change) {
  return [base, change] {
    Value v = base();
    change(v);
    return v;
  };
}

void expect_case(const Case& c) {
  const std::string got = c.decode(c.doc());
  if (c.expected.ends_with("…")) {
    // The ellipsis takes several bytes in UTF-8, so its length is taken from the string itself;
    // cutting a single character would leave broken bytes at the end of the prefix.
    const std::string prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
    EXPECT_TRUE(got.starts_with(prefix)) << c.name << ": " << got;
    // The message must go on after the prefix. With this check "Failed to deserialize field
    // 'status' on type 'Artifact': " followed by nothing does not pass, so some reason is always
    // required even where its wording is left open.
    EXPECT_GT(got.size(), prefix.size()) << c.name;
  } else {
    // Also the check for good documents: an empty expected text passes only if the decoder
    // reported neither a failure nor a disagreement.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(DashboardRecordDecode, FieldKindsAndTheirTexts) {
  // A missing key is reported as NONE and a null as NULL. Numbers and booleans are quoted in the
  // message, as in "an integer (5)", but the content of a text is not. Ranges are tried at their
  // edges: 65535 passes for permissions and 70000 fails, 2147483647 passes as a part number and
  // 2147483648 fails. For file_size the limit is that of signed 64-bit integers, so
  // 9223372036854775808 is refused although the message names "u64" and an unsigned 64-bit number
  // could hold it.
  const Case cases[] = {
      {"good user", user_doc, decoder<User>(), ""},
      {"email is a number", changed(user_doc, [](Value& v) { v["email"] = 5; }), decoder<User>(),
       "Failed to deserialize field 'email' on type 'User': Expected a string, found an integer (5)"},
      {"email is null", changed(user_doc, [](Value& v) { v["email"] = nullptr; }), decoder<User>(),
       "Failed to deserialize field 'email' on type 'User': Expected a string, found NULL"},
      {"no last feedback time", changed(user_doc, [](Value& v) { v.erase("last_feedback_entry_timestamp"); }),
       decoder<User>(),
       "Failed to deserialize field 'last_feedback_entry_timestamp' on type 'User': Expected an integer, found NONE"},
      {"no is_activated", changed(user_doc, [](Value& v) { v.erase("is_activated"); }), decoder<User>(),
       "Failed to deserialize field 'is_activated' on type 'User': Expected a boolean, found NONE"},
      {"extra keys are ignored", changed(user_doc, [](Value& v) { v["nickname"] = "x"; }), decoder<User>(), ""},
      {"negative timestamp", changed(user_doc, [](Value& v) { v["timestamp_created"] = -1; }), decoder<User>(),
       "Failed to deserialize field 'timestamp_created' on type 'User': The integer -1 is out of range for \"u64\""},
      {"float timestamp", changed(user_doc, [](Value& v) { v["timestamp_created"] = 1.5; }), decoder<User>(),
       "Failed to deserialize field 'timestamp_created' on type 'User': Expected an integer, found a float (1.5)"},
      {"text timestamp", changed(user_doc, [](Value& v) { v["timestamp_created"] = "1"; }), decoder<User>(),
       "Failed to deserialize field 'timestamp_created' on type 'User': Expected an integer, found a string"},
      {"not an object", [] { return Value::array(); }, decoder<User>(), "Expected an object, found an array"},
      {"id without a table", changed(user_doc, [](Value& v) { v["id"] = "u1"; }), decoder<User>(),
       "Failed to deserialize field 'id' on type 'User': Expected a record id, found a string without a table name"},

      {"workspace without servers", changed(workspace_doc, [](Value& v) { v.erase("servers"); }),
       decoder<Workspace>(), "Failed to deserialize field 'servers' on type 'Workspace': Expected an array, found NONE"},
      {"member that is no record id", changed(workspace_doc, [](Value& v) { v["members"].push_back(3); }),
       decoder<Workspace>(),
       "Failed to deserialize field 'members' on type 'Workspace': Expected a record id, found an integer (3)"},
      {"active endpoint null", changed(workspace_doc, [](Value& v) { v["active_artifact_endpoint_id"] = nullptr; }),
       decoder<Workspace>(), "Failed to deserialize field 'active_artifact_endpoint_id' on type 'Workspace': …"},

      {"both subject keys", changed(grant_doc, [](Value& v) { v["subject_type"] = Value::parse(R"({"Group":{},"User":{}})"); }),
       [](const Value& v) {
         // Success alone would not show which variant was chosen, so this case looks at the value
         // instead of using decoder(). With both keys present User must win, although Group stands
         // first in the text. A document that fails to decode also ends up as "not User".
         auto g = from_value<FilesystemSandboxGrant>(v);
         return g && g->subject_type == FilesystemSandboxSubjectType::User ? "" : "not User";
       },
       ""},
      {"subject key with any value", changed(grant_doc, [](Value& v) { v["subject_type"] = {{"Extension", 5}}; }),
       decoder<FilesystemSandboxGrant>(), ""},
      {"subject as text", changed(grant_doc, [](Value& v) { v["subject_type"] = "User"; }),
       decoder<FilesystemSandboxGrant>(),
       "Failed to deserialize field 'subject_type' on type 'FilesystemSandboxGrant': "
       "Failed to decode FilesystemSandboxSubjectType, no variants matched"},
      {"access in small letters", changed(grant_doc, [](Value& v) { v["access"] = Value::parse(R"({"readwrite":{}})"); }),
       decoder<FilesystemSandboxGrant>(),
       "Failed to deserialize field 'access' on type 'FilesystemSandboxGrant': "
       "Failed to decode FilesystemSandboxAccess, no variants matched"},
      {"first bad field wins", changed(grant_doc, [](Value& v) {
         // Both fields are made bad, but decoding stops at one of them and reports 'access'. The
         // text "Read" is bad because the variant has to be the key of an object; the integer put
         // in created_by_user_id is never mentioned.
         v["access"] = "Read";
         v["created_by_user_id"] = 1;
       }),
       decoder<FilesystemSandboxGrant>(), "Failed to deserialize field 'access' on type 'FilesystemSandboxGrant': …"},

      {"permissions 70000", changed(file_doc, [](Value& v) { v["permissions"] = 70000; }),
       decoder<WorkspaceFile>(),
       "Failed to deserialize field 'permissions' on type 'WorkspaceFile': The integer 70000 is out of range for \"u16\""},
      {"permissions -1", changed(file_doc, [](Value& v) { v["permissions"] = -1; }), decoder<WorkspaceFile>(),
       "Failed to deserialize field 'permissions' on type 'WorkspaceFile': …"},
      {"permissions 2.5", changed(file_doc, [](Value& v) { v["permissions"] = 2.5; }), decoder<WorkspaceFile>(),
       "Failed to deserialize field 'permissions' on type 'WorkspaceFile': …"},
      {"permissions 65535", changed(file_doc, [](Value& v) { v["permissions"] = 65535; }), decoder<WorkspaceFile>(),
       ""},
      {"no permissions", changed(file_doc, [](Value& v) { v.erase("permissions"); }), decoder<WorkspaceFile>(),
       "Failed to deserialize field 'permissions' on type 'WorkspaceFile': …"},
      {"largest file size", changed(file_doc, [](Value& v) { v["file_size"] = 9223372036854775807LL; }),
       decoder<WorkspaceFile>(), ""},
      {"file size above the store's integers",
       changed(file_doc, [](Value& v) { v["file_size"] = 9223372036854775808ULL; }), decoder<WorkspaceFile>(),
       "Failed to deserialize field 'file_size' on type 'WorkspaceFile': "
       "The integer 9223372036854775808 is out of range for \"u64\""},

      {"creativity 4294967296", changed(agent_doc, [](Value& v) { v["creativity"] = 4294967296LL; }),
       decoder<Agent>(),
       "Failed to deserialize field 'creativity' on type 'Agent': The integer 4294967296 is out of range for \"u32\""},
      {"creativity -1", changed(agent_doc, [](Value& v) { v["creativity"] = -1; }), decoder<Agent>(),
       "Failed to deserialize field 'creativity' on type 'Agent': The integer -1 is out of range for \"u32\""},

      {"part number 2147483648",
       changed(artifact_doc, [](Value& v) { v["s3_parts"] = {{{"part_number", 2147483648LL}, {"etag", "e"}}}; }),
       decoder<Artifact>(),
       "Failed to deserialize field 's3_parts' on type 'Artifact': Failed to deserialize field 'part_number' on type "
       "'ArtifactS3Part': The integer 2147483648 is out of range for \"i32\""},
      {"part number 2147483647",
       changed(artifact_doc, [](Value& v) { v["s3_parts"] = {{{"part_number", 2147483647}, {"etag", "e"}}}; }),
       decoder<Artifact>(), ""},
      {"part that is no object", changed(artifact_doc, [](Value& v) { v["s3_parts"] = {"x"}; }), decoder<Artifact>(),
       "Failed to deserialize field 's3_parts' on type 'Artifact': "
       "Expected object { part_number: int, etag: string }, found a string"},
      {"no s3_parts", changed(artifact_doc, [](Value& v) { v.erase("s3_parts"); }), decoder<Artifact>(),
       "Failed to deserialize field 's3_parts' on type 'Artifact': …"},
      {"no metadata", changed(artifact_doc, [](Value& v) { v.erase("metadata"); }), decoder<Artifact>(),
       "Failed to deserialize field 'metadata' on type 'Artifact': …"},
      {"metadata value not text", changed(artifact_doc, [](Value& v) { v["metadata"] = {{"a", 1}}; }),
       decoder<Artifact>(), "Failed to deserialize field 'metadata' on type 'Artifact': …"},
      {"uploaded size -1", changed(artifact_doc, [](Value& v) { v["uploaded_size"] = -1; }), decoder<Artifact>(),
       "Failed to deserialize field 'uploaded_size' on type 'Artifact': …"},
      {"status not text", changed(artifact_doc, [](Value& v) { v["status"] = 1; }), decoder<Artifact>(),
       "Failed to deserialize field 'status' on type 'Artifact': …"},

      {"bad region inside config", changed(endpoint_doc, [](Value& v) { v["config"]["region"] = false; }),
       decoder<ArtifactEndpoint>(),
       "Failed to deserialize field 'config' on type 'ArtifactEndpoint': Failed to deserialize field 'region' on type "
       "'ArtifactStorageConfig': Expected a string, found a boolean (false)"},
      {"config without path_style", changed(endpoint_doc, [](Value& v) { v["config"].erase("path_style"); }),
       decoder<ArtifactEndpoint>(),
       "Failed to deserialize field 'config' on type 'ArtifactEndpoint': Failed to deserialize field 'path_style' on "
       "type 'ArtifactStorageConfig': …"},

      {"member permissions element not an object",
       changed(group_doc, [](Value& v) { v["member_permissions"] = {"user:u1"}; }), decoder<Group>(),
       "Failed to deserialize field 'member_permissions' on type 'Group': "
       "Expected object { user_id: record, permissions: array<string> }, found a string"},
      {"member permissions without permissions",
       changed(group_doc, [](Value& v) { v["member_permissions"][0].erase("permissions"); }), decoder<Group>(),
       "Failed to deserialize field 'member_permissions' on type 'Group': Failed to deserialize field 'permissions' "
       "on type 'GroupMemberPermissions': Expected an array, found NONE"},
      {"group without the retention flag",
       changed(group_doc, [](Value& v) { v.erase("allow_local_message_retention_on_removal"); }), decoder<Group>(),
       "Failed to deserialize field 'allow_local_message_retention_on_removal' on type 'Group': …"},

      {"location as text", changed(model_doc, [](Value& v) { v["location"] = "Local"; }), decoder<Model>(),
       "Failed to deserialize field 'location' on type 'Model': Failed to decode ModelLocation, no variants matched"},
      {"model type as text", changed(model_doc, [](Value& v) { v["model_type"] = {"chatLlm"}; }), decoder<Model>(),
       "Failed to deserialize field 'model_type' on type 'Model': Failed to decode ModelType, no variants matched"},
      {"no model types", changed(model_doc, [](Value& v) { v["model_type"] = Value::array(); }), decoder<Model>(),
       ""},
      {"safety level unknown", changed(model_doc, [](Value& v) { v["safety_level"] = {{"VeryHigh", {}}}; }),
       decoder<Model>(),
       "Failed to deserialize field 'safety_level' on type 'Model': Failed to decode ModelSafetyLevel, no variants "
       "matched"},
      {"entry missing", changed(model_doc, [](Value& v) { v.erase("entry"); }), decoder<Model>(),
       "Failed to deserialize field 'entry' on type 'Model': …"},

      {"extension without auto_install", changed(extension_doc, [](Value& v) { v.erase("auto_install"); }),
       decoder<Extension>(), "Failed to deserialize field 'auto_install' on type 'Extension': …"},
      {"extension artifact null", changed(extension_doc, [](Value& v) { v["artifact_id"] = nullptr; }),
       decoder<Extension>(), "Failed to deserialize field 'artifact_id' on type 'Extension': …"},

      {"login row without full name", changed(user_doc, [](Value& v) { v.erase("full_name"); }),
       decoder<LoginUserRow>(), "Failed to deserialize field 'full_name' on type 'LoginUserRow': …"},
      {"id row of a whole user", user_doc, decoder<IdRow>(), ""},
      {"username row of a whole user", user_doc, decoder<IdUsernameRow>(), ""},
      {"email row of a whole user", user_doc, decoder<IdEmailRow>(), ""},
      {"login row of a whole user", user_doc, decoder<LoginUserRow>(), ""},
      {"row without id", changed(user_doc, [](Value& v) { v.erase("id"); }), decoder<IdRow>(), ""},
  };
  // The checks inside are of the EXPECT kind, so one failing case does not keep the later ones
  // from running.
  for (const Case& c : cases) expect_case(c);
}

TEST(DashboardRecordDecode, NoneAndNullOfOptionalFields) {
  // Missing optional fields read as absent; null does not.
  Value invite = Value::parse(R"({"workspace_id":"workspace:w1","timestamp_created":1,"timestamp_updated":1,
    "send_email_timeout":0})");
  auto read = from_value<PendingInvite>(invite);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // The chain is true as soon as one of the four holds a value, so a single check demands that all
  // are absent. The id is among them: a document without one still decodes.
  EXPECT_FALSE(read->email || read->user || read->group_id || read->id);
  // The same document that just decoded now fails, with this one key as the only difference.
  invite["group_id"] = nullptr;
  // Searching backwards from position 0 can match only at the start, so the result is 0 when the
  // message begins with this text and npos otherwise.
  EXPECT_EQ(from_value<PendingInvite>(invite).error().message.rfind(
                "Failed to deserialize field 'group_id' on type 'PendingInvite': ", 0),
            0u);

  auto artifact = from_value<Artifact>(artifact_doc());
  ASSERT_TRUE(artifact.has_value()) << artifact.error().message;
  EXPECT_FALSE(artifact->group_id || artifact->content_type || artifact->resource_type ||
               artifact->s3_multipart_upload_id);
  // These two were present but empty in the document, which is a different state from the absent
  // optionals above: they are required, and only their content may be empty.
  EXPECT_TRUE(artifact->s3_parts.empty());
  EXPECT_TRUE(artifact->metadata.empty());

  auto model = from_value<Model>(model_doc());
  ASSERT_TRUE(model.has_value()) << model.error().message;
  // The document has no such key. This field holds a JSON value, so its absence shows as null and
  // not as an empty optional.
  EXPECT_TRUE(model->extra_settings.is_null());
  EXPECT_TRUE(model->entry["normalHttp"]["mmprojPath"].is_null());

  Value both = model_doc();
  // With two variant keys the order in the text does not decide: Cloud is written first and Local
  // is still chosen. The same goes for the access below, where Read wins over the earlier
  // ReadWrite.
  both["location"] = Value::parse(R"({"Cloud":{},"Local":{}})");
  EXPECT_EQ(from_value<Model>(both)->location, ModelLocation::Local);
  Value access = grant_doc();
  access["access"] = Value::parse(R"({"ReadWrite":{},"Read":{}})");
  EXPECT_EQ(from_value<FilesystemSandboxGrant>(access)->access, FilesystemSandboxAccess::Read);
}

TEST(DashboardRecordEncode, AbsentOptionalsLeaveNoKeyAndLargeNumbersAreRefused) {
  PendingInvite invite;
  invite.workspace_id = {"workspace", "w1"};
  Value stored = into_value(invite).value();
  // An absent optional must leave no key at all. Written as null it could not be read back, since
  // the decoder refuses null for an optional field such as group_id.
  for (const char* key : {"id", "email", "user", "group_id"}) EXPECT_FALSE(stored.contains(key)) << key;
  EXPECT_EQ(stored["workspace_id"], "workspace:w1");
  // A record id that was never set is none:none and not a pair of empty texts, so an unset
  // reference can be told apart from a real one.
  EXPECT_EQ(PendingInvite{}.workspace_id, (RecordId{"none", "none"}));

  WorkspaceFile folder = from_value<WorkspaceFile>(file_doc()).value();
  stored = into_value(folder).value();
  for (const char* key : {"id", "parent_id", "artifact_id", "content_type", "extension_id"})
    EXPECT_FALSE(stored.contains(key)) << key;
  // Declared order.
  std::vector<std::string> keys;
  // Walks the keys in the order the encoder left them. Only the two ends are checked, so a new
  // field placed between them does not disturb this test, while one added at either end does.
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "workspace_id");
  EXPECT_EQ(keys.back(), "timestamp_updated");

  // One more than the largest signed 64-bit integer. It fits the field in memory, so the refusal
  // has to come from the encoder; otherwise a record could be written that the decoder then
  // rejects for the same number.
  folder.file_size = 9223372036854775808ULL;
  auto refused = into_value(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, database::DbErrorKind::invalid_argument);
  EXPECT_EQ(refused.error().message,
            "Failed to serialize field 'file_size' on type 'WorkspaceFile': The integer 9223372036854775808 is too "
            "large to be stored (at most 9223372036854775807)");
  // The largest value that may be stored, so the limit itself is allowed and the refusal starts
  // exactly one above it.
  folder.file_size = 9223372036854775807ULL;
  EXPECT_TRUE(into_value(folder).has_value());
}

}  // namespace
}  // namespace olv::dashboard_server

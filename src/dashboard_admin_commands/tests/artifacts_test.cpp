// Folder sharing, artifacts and storage endpoints against the fake dashboard.
#include <gtest/gtest.h>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "tools/testing/log_capture.h"

namespace olv::dashboard_admin_commands {
namespace {

using namespace olv_dashboard;
using dashboard_commands::testing::CommandHarness;

using dashboard_commands::testing::text;

// The payload in object form, with camelCase keys. "endpoint" is null to test a nullable text, and
// "notAField" is an unknown key that must be ignored, not rejected.
json::Value create_payload_object() {
  return {{"workspaceId", "w1"},  {"provider", "s3"},          {"name", "Main"},       {"endpoint", nullptr},
          {"region", "eu"},       {"bucket", "b"},             {"publicBaseUrl", ""},  {"pathStyle", true},
          {"keyPrefix", "p/"},    {"accessKeyId", "AKID-777"}, {"secretAccessKey", "S3CR3T-KEY-999"},
          {"setActive", false},   {"notAField", 5}};
}

// The same values in array form. Position replaces the key here, so the order must follow the
// record's 12 fields, and the null has to stand in its place or the later values would shift.
json::Value create_payload_array() {
  return json::Value::array({"w1", "s3", "Main", nullptr, "eu", "b", "", true, "p/", "AKID-777", "S3CR3T-KEY-999", false});
}

class Artifacts : public ::testing::Test {
 protected:
  // The admin registration alone is enough, as it binds all the commands called here.
  CommandHarness h{{command_bindings::register_dashboard_admin_commands}};
};

TEST_F(Artifacts, EmptySlotAnswersTheNoClientObjectAndSendsNothing) {
  const json::Value t{{"token", "t"}};
  // The update row passes its payload as an array of 14 elements, with null for the texts that are
  // not given. Both payload rows must be readable, or the argument error would come back in place
  // of the no-client answer.
  struct Case {
    const char* command;
    json::Value args;
  } cases[] = {
      {"link_workspace_folder_to_group", {{"workspaceId", "w"}, {"folderId", "f"}, {"groupId", "g"}}},
      {"unlink_workspace_folder_from_group", {{"workspaceId", "w"}, {"folderId", "f"}, {"groupId", "g"}}},
      {"list_artifacts", {{"workspaceId", "w"}}},
      {"delete_artifact", {{"workspaceId", "w"}, {"artifactId", "a"}}},
      {"list_artifact_endpoints", {{"workspaceId", "w"}}},
      {"create_artifact_endpoint", {{"payload", create_payload_object()}}},
      {"update_artifact_endpoint",
       {{"payload", json::Value::array({"w", "e", "s3", "n", nullptr, "r", "b", "u", false, "", nullptr, nullptr,
                                        false, false})}}},
      {"delete_artifact_endpoint", {{"workspaceId", "w"}, {"endpointId", "e"}}},
      {"set_active_artifact_endpoint", {{"workspaceId", "w"}, {"endpointId", "e"}}},
  };
  // The loop takes each row by reference because the token is written into its arguments before
  // the call.
  for (auto& c : cases) {
    c.args["token"] = "t";
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()),
              R"({"error":"client_not_defined","message":"Dashboard Client needs to be initialized!"})")
        << c.command;
  }
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(Artifacts, FolderLinksAndDeletionAnswerTheReplyOrTheirErrorKey) {
  h.connect();
  // Both reply texts are empty, and the answer must still carry them as "" and not drop the keys.
  h.fake().reply("LinkWorkspaceFolderToGroup", StandardReply{"", ""});
  auto linked = h.call("link_workspace_folder_to_group",
                       {{"token", "t"}, {"workspaceId", "w"}, {"folderId", "f"}, {"groupId", "g"}});
  ASSERT_TRUE(linked);
  EXPECT_EQ(json::dump(*linked), R"({"message":"","result":"","status":"ok"})");
  auto sent = h.fake().calls("LinkWorkspaceFolderToGroup").at(0).decode<LinkWorkspaceFolderToGroupObj>();
  // Three different letters make a mix-up of the three ids visible.
  EXPECT_EQ(std::tuple(sent.workspace_id, sent.folder_id, sent.group_id), std::tuple("w", "f", "g"));

  // The first text becomes "result" and the second "message". A message that sounds like an error
  // does not make the call fail; only the call's status decides that.
  h.fake().reply("DeleteArtifact", StandardReply{"gone", "error?"});
  auto deleted = h.call("delete_artifact", {{"token", "t"}, {"workspaceId", "w"}, {"artifactId", "a"}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(json::dump(*deleted), R"({"message":"error?","result":"gone","status":"ok"})");

  struct Case {
    const char* command;
    const char* operation;
    json::Value args;
    // The expected "status" of the failure, which is different for each command.
    const char* key;
  } cases[] = {
      {"unlink_workspace_folder_from_group", "UnlinkWorkspaceFolderFromGroup",
       {{"workspaceId", "w"}, {"folderId", "f"}, {"groupId", "g"}}, "unlink_workspace_folder_from_group_error"},
      {"delete_artifact", "DeleteArtifact", {{"workspaceId", "w"}, {"artifactId", "a"}}, "delete_artifact_error"},
      {"list_artifacts", "ListArtifacts", {{"workspaceId", "w"}}, "list_artifacts_error"},
      {"list_artifact_endpoints", "ListArtifactEndpoints", {{"workspaceId", "w"}}, "list_artifact_endpoints_error"},
      {"delete_artifact_endpoint", "DeleteArtifactEndpoint", {{"workspaceId", "w"}, {"endpointId", "e"}},
       "delete_artifact_endpoint_error"},
      {"set_active_artifact_endpoint", "SetActiveArtifactEndpoint", {{"workspaceId", "w"}, {"endpointId", "e"}},
       "set_active_artifact_endpoint_error"},
      {"create_artifact_endpoint", "CreateArtifactEndpoint", {{"payload", create_payload_array()}},
       "create_artifact_endpoint_error"},
  };
  // The failure set here replaces the earlier successful reply for DeleteArtifact, so that command
  // is tested both ways.
  for (auto& c : cases) {
    h.fake().fail(c.operation, {StatusCode::PermissionDenied, "no", {}, {}});
    c.args["token"] = "t";
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()),
              json::dump(json::Ordered{
                  {"message", R"(code: 'The caller does not have permission to execute the specified operation', message: "no")"},
                  {"status", c.key}}))
        << c.command;
  }
}

TEST_F(Artifacts, ListingKeepsOrderNullsAndExactSizes) {
  h.connect();
  // Sets almost nothing, so the answer shows how unset fields appear: optional texts as null,
  // plain texts as "", and metadata as {}.
  ArtifactObject bare;
  bare.id = "a1";
  // This is 2^53 + 1, which a double cannot hold; a number passed through one would end in 992 and
  // not 993.
  bare.file_size = 9007199254740993ull;
  ArtifactObject full;
  full.id = "a2";
  full.group_id = "g";
  // Set but empty, so it must come out as "" while the unset one of the first artifact comes out
  // as null.
  full.content_type = "";
  full.resource_type = "workspace_file";
  full.is_complete = true;
  // The largest unsigned 64-bit value, 2^64 - 1; a signed conversion would turn it negative.
  full.uploaded_size = 18446744073709551615ull;
  // Put in as z, a and expected as a, z: the metadata keys come out sorted, while the artifacts
  // keep the order of the reply.
  full.metadata = {{"z", "1"}, {"a", "2"}};
  h.fake().reply("ListArtifacts", ListArtifactsReply{{bare, full}});
  auto answer = h.call("list_artifacts", {{"token", "t"}, {"workspaceId", "w"}});
  ASSERT_TRUE(answer) << text(answer);
  EXPECT_EQ(json::dump(*answer),
            R"({"artifacts":[)"
            R"({"id":"a1","filename":"","workspaceId":"","groupId":null,"userId":"","fileSize":9007199254740993,)"
            R"("uploadedSize":0,"status":"","isComplete":false,"createdAt":"","objectKey":"","contentType":null,)"
            R"("artifactEndpointId":"","artifactEndpointName":"","resourceType":null,"metadata":{}},)"
            R"({"id":"a2","filename":"","workspaceId":"","groupId":"g","userId":"","fileSize":0,)"
            R"("uploadedSize":18446744073709551615,"status":"","isComplete":true,"createdAt":"","objectKey":"",)"
            R"("contentType":"","artifactEndpointId":"","artifactEndpointName":"","resourceType":"workspace_file",)"
            R"("metadata":{"a":"2","z":"1"}}],"status":"ok"})");
  // An empty reply must give an empty array, not null or a missing key.
  h.fake().reply("ListArtifacts", ListArtifactsReply{});
  EXPECT_EQ(text(h.call("list_artifacts", {{"token", "t"}, {"workspaceId", "w"}})), R"({"artifacts":[],"status":"ok"})");
}

TEST_F(Artifacts, EndpointsListFifteenKeysAndNoKeyMaterial) {
  h.connect();
  ArtifactEndpointObject local;
  local.id = "e1";
  local.provider = "local";
  // The reply says only that a secret is stored, and the answer passes that on as
  // hasSecretAccessKey. The exact comparison below would fail if a further key appeared in an
  // entry.
  local.has_secret_access_key = true;
  // Again 2^53 + 1, to show that timestamps are kept exact as well.
  local.timestamp_created = 9007199254740993ull;
  ArtifactEndpointObject s3;
  s3.id = "e2";
  // Set in this entry only, so the pair covers both an address and null for "endpoint".
  s3.endpoint = "https://s3.example";
  s3.is_active = true;
  h.fake().reply("ListArtifactEndpoints", ListArtifactEndpointsReply{{local, s3}});
  auto answer = h.call("list_artifact_endpoints", {{"token", "t"}, {"workspaceId", "w"}});
  ASSERT_TRUE(answer) << text(answer);
  EXPECT_EQ(json::dump(*answer),
            R"({"endpoints":[)"
            R"({"id":"e1","workspaceId":"","provider":"local","name":"","endpoint":null,"region":"","bucket":"",)"
            R"("publicBaseUrl":"","pathStyle":false,"keyPrefix":"","isActive":false,"hasAccessKeyId":false,)"
            R"("hasSecretAccessKey":true,"timestampCreated":9007199254740993,"timestampUpdated":0},)"
            R"({"id":"e2","workspaceId":"","provider":"","name":"","endpoint":"https://s3.example","region":"",)"
            R"("bucket":"","publicBaseUrl":"","pathStyle":false,"keyPrefix":"","isActive":true,"hasAccessKeyId":false,)"
            R"("hasSecretAccessKey":false,"timestampCreated":0,"timestampUpdated":0}],"status":"ok"})");
  h.fake().reply("ListArtifactEndpoints", ListArtifactEndpointsReply{});
  EXPECT_EQ(text(h.call("list_artifact_endpoints", {{"token", "t"}, {"workspaceId", "w"}})),
            R"({"endpoints":[],"status":"ok"})");
}

TEST_F(Artifacts, CreatePayloadAsObjectOrExactArray) {
  h.connect();
  // Starts before the first call so that lines logged while the payload is read and sent are
  // captured too.
  test::LogCapture logs({"command_bindings", "dashboard_client", "ipc"});
  h.fake().reply("CreateArtifactEndpoint", ObjectAddedReply{"r", "s", "e-new"});
  // Both forms must give an identical request and answer.
  for (const json::Value& payload : {create_payload_object(), create_payload_array()}) {
    auto answer = h.call("create_artifact_endpoint", {{"token", "t"}, {"payload", payload}});
    ASSERT_TRUE(answer) << text(answer);
    EXPECT_EQ(json::dump(*answer), R"({"createdId":"e-new","status":"ok"})");
    auto sent = h.fake().calls("CreateArtifactEndpoint").back().decode<CreateArtifactEndpointObj>();
    // The message's field order differs from the payload's: the provider is second in the payload
    // and last here, so the values have to be assigned by name, not by position.
    CreateArtifactEndpointObj expected{"w1", "Main", std::nullopt, "eu", "b", "", true, "p/", "AKID-777",
                                       "S3CR3T-KEY-999", false, "s3"};
    EXPECT_EQ(sent, expected);
    // The keys are sent and go nowhere else.
    EXPECT_EQ(json::dump(*answer).find("S3CR3T"), std::string::npos);
  }
  // Checked after both calls, which covers the object form and the array form together.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("S3CR3T"), std::string::npos) << line.text;

  // The rejected payloads below are measured against this count, since two good requests have
  // already gone out.
  const std::size_t before = h.fake().call_count();
  json::Value eleven = create_payload_array();
  // Drops the last element, setActive. A short array is refused rather than filled up with a
  // default.
  eleven.erase(eleven.size() - 1);
  json::Value thirteen = create_payload_array();
  thirteen.push_back(false);
  json::Value text_flag = create_payload_object();
  text_flag["setActive"] = "yes";
  json::Value no_flag = create_payload_object();
  // The flag is required in object form too; leaving it out does not mean false.
  no_flag.erase("setActive");
  json::Value null_name = create_payload_object();
  // Null is accepted for "endpoint" but not for "name", which is a plain text.
  null_name["name"] = nullptr;
  struct Case {
    json::Value payload;
    // An empty reason means that only the common prefix of the error is checked, not the detail
    // that follows.
    const char* reason;
  } cases[] = {
      {eleven, "invalid length 11, expected struct CreateArtifactEndpointPayload with 12 elements"},
      {thirteen, ""},
      {text_flag, R"(invalid type: string "yes", expected a boolean)"},
      {no_flag, "missing field `setActive`"},
      {null_name, "invalid type: null, expected a string"},
      {json::Value("w1"), ""},
  };
  for (const auto& c : cases) {
    auto answer = h.call("create_artifact_endpoint", {{"token", "t"}, {"payload", c.payload}});
    ASSERT_FALSE(answer) << c.payload.dump();
    // An argument error is a bare text, not an object; get would fail here for any other kind.
    const std::string why = answer.error().get<std::string>();
    EXPECT_TRUE(why.starts_with("invalid args `payload` for command `create_artifact_endpoint`: ")) << why;
    if (*c.reason) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
  // A payload that cannot be read must be refused before a request goes out.
  EXPECT_EQ(h.fake().call_count(), before);
}

TEST_F(Artifacts, UpdatePayloadKeepsKeyPresenceAndAnswersPlainOk) {
  h.connect();
  h.fake().reply("UpdateArtifactEndpoint", StandardReply{"r", "s"});
  // Covers the ways a text can lack a value: secretAccessKey is left out, accessKeyId is null, and
  // endpoint is an empty text. The first two must be sent as absent and the last as present.
  json::Value payload{{"workspaceId", "w"},  {"endpointId", "e"},     {"provider", "s3"},
                      {"name", "n"},         {"endpoint", ""},        {"region", "r"},
                      {"bucket", "b"},       {"publicBaseUrl", "u"},  {"pathStyle", false},
                      {"keyPrefix", ""},     {"accessKeyId", nullptr}, {"clearAccessKeyId", false},
                      {"clearSecretAccessKey", true}};
  auto answer = h.call("update_artifact_endpoint", {{"token", "t"}, {"payload", payload}});
  ASSERT_TRUE(answer) << text(answer);
  // The reply's "r" and "s" must not show up, unlike in the answer of delete_artifact.
  EXPECT_EQ(json::dump(*answer), R"({"status":"ok"})");
  auto sent = h.fake().calls("UpdateArtifactEndpoint").back().decode<UpdateArtifactEndpointObj>();
  EXPECT_FALSE(sent.access_key_id.has_value());
  EXPECT_FALSE(sent.secret_access_key.has_value());
  EXPECT_EQ(sent.endpoint, "");
  // The two clear flags differ in the payload, so swapping them would fail here.
  EXPECT_FALSE(sent.clear_access_key_id);
  EXPECT_TRUE(sent.clear_secret_access_key);
  EXPECT_EQ(sent.provider, "s3");

  // Changing null to "" must change the request: the key is now present and empty, which is not
  // the same as being absent.
  payload["accessKeyId"] = "";
  ASSERT_TRUE(h.call("update_artifact_endpoint", {{"token", "t"}, {"payload", payload}}));
  EXPECT_EQ(h.fake().calls("UpdateArtifactEndpoint").back().decode<UpdateArtifactEndpointObj>().access_key_id, "");

  for (const char* op : {"DeleteArtifactEndpoint", "SetActiveArtifactEndpoint"}) {
    // Gives both operations non-empty reply texts, so the plain ok below shows that they are
    // dropped.
    h.fake().reply(op, StandardReply{"r", "s"});
  }
  EXPECT_EQ(text(h.call("delete_artifact_endpoint", {{"token", "t"}, {"workspaceId", "w"}, {"endpointId", "e"}})),
            R"({"status":"ok"})");
  EXPECT_EQ(text(h.call("set_active_artifact_endpoint", {{"token", "t"}, {"workspaceId", "w"}, {"endpointId", "e"}})),
            R"({"status":"ok"})");
}

TEST_F(Artifacts, PayloadRecordsAreDescribedInTheTypeMetadata) {
  struct Case {
    const char* name;
    // The number of fields equals the length that the array form of the payload must have, 12 for
    // create and 14 for update.
    std::size_t fields;
    const char* module_path;
  } cases[] = {
      {"CreateArtifactEndpointPayload", 12, "olv::dashboard_admin_commands::create_artifact_endpoint"},
      {"UpdateArtifactEndpointPayload", 14, "olv::dashboard_admin_commands::update_artifact_endpoint"},
  };
  for (const auto& c : cases) {
    const command_bindings::TypeDescription* found = nullptr;
    // Runs through the whole list without stopping, so if a name were there twice the later
    // description would be the one checked.
    for (const auto& d : h.table().type_descriptions()) found = d.name == c.name ? &d : found;
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->doc, "");
    EXPECT_EQ(found->module_path, c.module_path);
    // Field names are described as written in the record, such as workspace_id, and the camelCase
    // rule is stated separately.
    EXPECT_EQ(found->rename_all, "camelCase");
    ASSERT_EQ(found->fields.size(), c.fields);
    EXPECT_EQ(found->fields.front().name, "workspace_id");
    // Collected in declaration order, which the comparison below depends on. Exactly these three
    // texts may be null, so making another field nullable in either record fails the test.
    std::vector<std::string_view> nullable;
    for (const auto& f : found->fields) {
      if (f.type == "nullable text") nullable.push_back(f.name);
    }
    EXPECT_EQ(nullable, (std::vector<std::string_view>{"endpoint", "access_key_id", "secret_access_key"}));
  }
}

}  // namespace
}  // namespace olv::dashboard_admin_commands

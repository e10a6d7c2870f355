// Reading and writing the dashboard views: defaults, required fields, array
// forms and the exact failure texts.
#include <gtest/gtest.h>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/command_bindings/table.h"
#include "src/high_level_objects/type_metadata.h"
#include "src/high_level_objects/views.h"
#include "src/high_level_objects/views_text.h"

namespace olv::high_level_objects {
namespace {

// Text that does not parse marks the test as failed and yields a default value, so the calling
// test can go on without touching an absent result.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Reads T from the JSON text; the compact text of the view, or the failure.
template <class T>
std::string reread(std::string_view text) {
  // The "ERR " prefix keeps failures and views apart in one string, so a table of cases can expect
  // either.
  auto r = json::read<T>(parse(text));
  if (!r) return "ERR " + r.error().message();
  return json::dump(json::to_ordered(*r));
}

// One row: the JSON text to read, and either the compact text it must be written back as or "ERR "
// and the failure message.
struct Case {
  std::string_view input;
  std::string_view expected;
};

// Uses EXPECT rather than ASSERT, so a mismatch prints its input and the remaining rows still run.
template <class T>
void check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(reread<T>(c.input), c.expected) << c.input;
}

TEST(Views, ResourceViews) {
  constexpr std::string_view kDefaultModel =
      R"({"id":"","downloadEntry":{"localFile":{"path":"./","mmprojPath":null}},"name":"","modelType":[],"modelSettings":{},"location":"local","safety_level":"medium"})";
  // An empty object and an empty array both give a view made of defaults. "safetyLevel" changes
  // nothing because the key is "safety_level" and unknown keys are skipped. A null is kept for
  // modelSettings, which holds any JSON value, but fails for modelType, which needs a list.
  check<ModelHighLevel>({
      {"{}", kDefaultModel},
      {"[]", kDefaultModel},
      {R"({"safetyLevel":"high"})", kDefaultModel},
      {R"({"modelSettings":null,"modelType":["other","chatLlm"]})",
       R"({"id":"","downloadEntry":{"localFile":{"path":"./","mmprojPath":null}},"name":"","modelType":["other","chatLlm"],"modelSettings":null,"location":"local","safety_level":"medium"})"},
      {R"({"modelType":null})", "ERR invalid type: null, expected a sequence"},
  });
}

TEST(Views, ModelFromTwoStringsFailsOnTheEntry) {
  // In the array form the second element is the download entry, and a plain string "x" is not one.
  // Only the failure is checked here, not its text.
  auto r = json::read<ModelHighLevel>(parse(R"(["m","x"])"));
  ASSERT_FALSE(r);
  // Seven good elements followed by an eighth. The view has seven fields, so the error can only
  // come from the length.
  auto too_long = json::read<ModelHighLevel>(parse(R"(["m",{"localFile":{"path":"p","mmprojPath":null}},"n",[],{},"l","s",1])"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "invalid length 8, expected fewer elements in array");
}

// These three views have no defaults, so each of their fields must be present.
TEST(Views, AgentToolServer) {
  // Keys of an object are read in byte order: "creativity" fails before "description", and "name"
  // before "tools", whatever the order in the input. Missing fields are looked for afterwards, in
  // declaration order, which is why {"creativity":-1} reports the number and not the absent id.
  // 4294967296 is one more than a u32 can hold.
  check<AgentHighLevel>({
      {"{}", "ERR missing field `id`"},
      {R"({"id":"a","name":"n","description":"d","instructions":"i","creativity":1,"timestampCreated":2,"timestampUpdated":3})",
       "ERR missing field `tools`"},
      {R"({"id":"a","description":"d","instructions":"i","creativity":1,"timestampCreated":2,"timestampUpdated":3})",
       "ERR missing field `name`"},
      {R"({"creativity":4294967296})", "ERR invalid value: integer `4294967296`, expected u32"},
      {R"({"creativity":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {R"({"creativity":1.5})", "ERR invalid type: floating point `1.5`, expected u32"},
      {R"({"tools":5,"name":6})", "ERR invalid type: integer `6`, expected a string"},
      {R"({"creativity":"x","description":6})", "ERR invalid type: string \"x\", expected u32"},
      {R"(["a","n","d","i",7,1,2,["t1"],"extra"])", "ERR invalid length 9, expected fewer elements in array"},
      {R"(["a","n","d","i",7,1,2,["t1"]])",
       R"({"id":"a","name":"n","description":"d","instructions":"i","creativity":7,"timestampCreated":1,"timestampUpdated":2,"tools":["t1"]})"},
  });
  // Six elements for seven required fields. Too short an array names the struct and its size,
  // while too long an array uses the "fewer elements" text.
  check<ToolHighLevel>({
      {R"(["a","n","d","t","{}",1])", "ERR invalid length 6, expected struct ToolHighLevel with 7 elements"},
  });
  // A value that is neither an object nor an array names the struct it should have been. Null does
  // not stand in for a required string, and the unknown key "x" is dropped without an error.
  check<ServerHighLevel>({
      {"7", "ERR invalid type: integer `7`, expected struct ServerHighLevel"},
      {R"({"apiKey":null})", "ERR invalid type: null, expected a string"},
      {R"({"id":"s","name":"n","address":"a","apiKey":"k","timestampCreated":1,"timestampUpdated":2,"x":[1]})",
       R"({"id":"s","name":"n","address":"a","apiKey":"k","timestampCreated":1,"timestampUpdated":2})"},
  });
  // An optional field takes null and is written back as null. A boolean field does not accept 1
  // for true.
  check<ExtensionHighLevel>({
      {R"({"artifactId":null})",
       R"({"id":"","extensionId":"","name":"","version":"","author":"","description":"","packageUrl":"","payloadUrl":"","payloadSha256":"","manifestJson":"","artifactId":null,"timestampCreated":0,"timestampUpdated":0,"autoInstall":false})"},
      {R"({"autoInstall":1})", "ERR invalid type: integer `1`, expected a boolean"},
  });
}

TEST(Views, ArtifactRolePermissions) {
  // An optional field still checks the type of what it is given, so 5 as groupId fails with the
  // string's message. Sizes must be whole, non-negative numbers and are not read from quoted text.
  // Metadata is a map whose values must be strings.
  check<ArtifactHighLevel>({
      {R"({"id":"a","fileSize":1048576})",
       R"({"id":"a","filename":"","workspaceId":"","groupId":null,"userId":"","fileSize":1048576,"uploadedSize":0,"status":"","isComplete":false,"createdAt":"","objectKey":"","contentType":null,"artifactEndpointId":"","artifactEndpointName":"","resourceType":null,"metadata":{}})"},
      {R"({"groupId":5})", "ERR invalid type: integer `5`, expected a string"},
      {R"({"fileSize":-1})", "ERR invalid value: integer `-1`, expected u64"},
      {R"({"fileSize":1.5})", "ERR invalid type: floating point `1.5`, expected u64"},
      {R"({"fileSize":"10"})", "ERR invalid type: string \"10\", expected u64"},
      {R"({"isComplete":"true"})", "ERR invalid type: string \"true\", expected a boolean"},
      {R"({"metadata":[]})", "ERR invalid type: sequence, expected a map"},
      {R"({"metadata":{"a":1}})", "ERR invalid type: integer `1`, expected a string"},
  });
  // 18446744073709551615 is the largest 64-bit unsigned number. It must arrive exactly, which a
  // detour through a double would not allow.
  auto big = json::read<ArtifactHighLevel>(parse(R"({"fileSize":18446744073709551615})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->file_size, 18446744073709551615ULL);
  // Permission names are not checked or made unique: the repeated "invite_users" and the unknown
  // "odd" both survive. A missing list becomes [], but an explicit null is an error.
  check<RoleHighLevel>({
      {"{}", R"({"id":"","name":"","permissions":[],"members":[]})"},
      {R"({"permissions":null})", "ERR invalid type: null, expected a sequence"},
      {R"({"members":["a",1]})", "ERR invalid type: integer `1`, expected a string"},
      {R"({"id":"r","createdBy":"x","permissions":["invite_users","invite_users","odd"]})",
       R"({"id":"r","name":"","permissions":["invite_users","invite_users","odd"],"members":[]})"},
  });
  // The key is "userId", so "user_id" is skipped as unknown and the default stays. With defaults,
  // a short array is allowed and the missing tail is filled in: ["u"] gives empty permissions.
  // Three elements for two fields are still too many.
  check<GroupMemberPermissionsHighLevel>({
      {R"({"user_id":"u"})", R"({"userId":"","permissions":[]})"},
      {R"(["u"])", R"({"userId":"u","permissions":[]})"},
      {"[]", R"({"userId":"","permissions":[]})"},
      {R"(["u",[],"v"])", "ERR invalid length 3, expected fewer elements in array"},
  });
  check<PermissionDefinitionHighLevel>({
      {R"("x")", "ERR invalid type: string \"x\", expected struct PermissionDefinitionHighLevel"},
  });
}

TEST(Views, SnapshotMembersInvites) {
  constexpr std::string_view kEmpty =
      R"({"workspaces":[],"memberIdMapping":{},"modelIdMapping":{},"agentIdMapping":{},"toolIdMapping":{},"extensionIdMapping":{},"artifactIdMapping":{},"serverIdMapping":{},"pendingInvites":[]})";
  check<GetAvailableResourcesReplyHighLevel>({
      {"{}", kEmpty},
      {R"({"workspaces":null})", "ERR invalid type: null, expected a sequence"},
  });
  // Without defaults a short array fails, unlike the views above. Where several fields are
  // missing, the first in declaration order is named: the second row lacks both id and email and
  // reports id.
  check<MemberHighLevel>({
      {R"({"id":"i","username":"u","email":"e"})", "ERR missing field `fullName`"},
      {R"({"username":"u","fullName":"f"})", "ERR missing field `id`"},
      {R"(["a","b","c"])", "ERR invalid length 3, expected struct MemberHighLevel with 4 elements"},
      {R"(["a","b","c","d","e"])", "ERR invalid length 5, expected fewer elements in array"},
      {R"({"id":"i","username":"u","email":"e","fullName":"f","x":1})",
       R"({"id":"i","username":"u","email":"e","fullName":"f"})"},
  });
  // This view has no defaults either, yet groupId, member and email may be left out because they
  // are optional. In the last row the nested member is read first, so its missing username is
  // reported before the invitation's own missing fields.
  check<PendingInviteHighLevel>({
      {R"({"id":"p","workspaceId":"w","timestampCreated":1,"timestampUpdated":2,"isMine":true})",
       R"({"id":"p","groupId":null,"workspaceId":"w","member":null,"email":null,"timestampCreated":1,"timestampUpdated":2,"isMine":true})"},
      {R"({"id":"p","workspaceId":"w","timestampCreated":1,"timestampUpdated":2})", "ERR missing field `isMine`"},
      {R"({"member":{"id":"i","email":"e","fullName":"f"}})", "ERR missing field `username`"},
  });
  // Both values are wrong, and "groups" is reported because it sorts before "name".
  check<WorkspaceHighLevel>({
      {R"({"name":5,"groups":7})", "ERR invalid type: integer `7`, expected a sequence"},
  });
  // Elements are read before the length is judged, so the first row fails on its leading 1. The
  // second row has eleven good elements, so only the surplus twelfth is left to complain about.
  check<GroupHighLevel>({
      {R"([1,2,3,4,5,6,7,8,9,10,11,12])", "ERR invalid type: integer `1`, expected a string"},
      {R"(["g","n",[],[],[],[],[],[],[],[],false,12])", "ERR invalid length 12, expected fewer elements in array"},
  });
}

// Keys and their order as written, for the views the cases above only fail.
TEST(Views, WrittenForms) {
  // The array input is by position and the output is by key, so this row checks the declaration
  // order in both directions.
  check<ToolHighLevel>({
      {R"(["t","n","d","web","{}",1,2])",
       R"({"id":"t","name":"n","description":"d","toolType":"web","configJson":"{}","timestampCreated":1,"timestampUpdated":2})"},
  });
  check<PermissionDefinitionHighLevel>({{"{}", R"({"id":"","label":"","description":""})"}});
  // An empty object is enough to see each key, because fields with default values are written too.
  check<GroupHighLevel>({
      {"{}",
       R"({"id":"","name":"","models":[],"agents":[],"members":[],"pendingInvites":[],"tools":[],"extensions":[],"artifacts":[],"memberPermissions":[],"allowLocalMessageRetentionOnRemoval":false})"},
  });
  check<WorkspaceHighLevel>({
      {"{}",
       R"({"id":"","name":"","groups":[],"models":[],"agents":[],"members":[],"pendingInvites":[],"tools":[],"extensions":[],"artifacts":[],"servers":[],"roles":[],"permissionDefinitions":[],"currentUserPermissions":[],"activeArtifactEndpointId":""})"},
  });
}

// A snapshot with every view, optional fields both set and empty, texts that
// need escaping and API keys in each place they can sit.
GetAvailableResourcesReplyHighLevel rich_snapshot() {
  // Models, the server and the artifact are placed in several spots below. The number of copies
  // decides the key count in the writer test, so adding or removing one here means changing that
  // count.
  GetAvailableResourcesReplyHighLevel s;
  ArtifactHighLevel art;
  art.id = "a1";
  art.group_id = "g";
  // A metadata entry named "apiKey" counts as a key to rewrite, next to ordinary entries that must
  // stay as they are.
  art.metadata = {{"k", "v"}, {"j", "w"}, {"apiKey", "AK-meta"}};
  WorkspaceHighLevel w;
  w.id = "w1";
  // Holds quotes, a newline, a control character, a two-byte UTF-8 letter and a lone 0xff, which
  // is not valid UTF-8. Both writers must treat each of them alike. The space after \x01 also
  // matters to the compiler: without it the letters "ca" would be read as more hex digits.
  w.name = "Team \"A\"\n\x01 caf\xc3\xa9 \xff";
  w.artifacts.push_back(art);
  w.roles.push_back(RoleHighLevel{"r", "Admin", {"manage_roles"}, {"u1"}});
  w.permission_definitions.push_back({"p", "Label", "Desc"});
  w.current_user_permissions = {"invite_users"};
  GroupHighLevel g;
  g.id = "g1";
  g.member_permissions.push_back({"u1", {"manage_resources"}});
  g.allow_local_message_retention_on_removal = true;
  s.member_id_mapping["u1"] = MemberHighLevel{"u1", "ann", "a@x", "Ann"};
  s.artifact_id_mapping["a1"] = art;
  ModelHighLevel m;
  m.id = "m1";
  // Keys out of order, a fraction, a null, a negative number and an "apiKey" one level down: the
  // settings are free-form JSON, so key rewriting has to search inside them.
  m.model_settings = json::Value{{"b", 1.5}, {"a", json::Value::array({true, nullptr})},
                                 {"nested", {{"apiKey", "AK-settings"}, {"n", -3}}}};
  m.model_type = {objects::ModelType::ChatLlm, objects::ModelType::TextEmbedding};
  s.model_id_mapping["m1"] = m;
  ModelHighLevel remote;
  remote.id = "m2";
  // This key sits in the download entry rather than in the settings, which makes it a separate
  // place for the rewrite to reach.
  remote.download_entry.source = objects::OpenAICompatibleAPI{"AK-entry", "gpt", *url::parse("http://api.x/v1")};
  s.model_id_mapping["m2"] = remote;
  // "gone" is in no tool map. An agent's tools are plain ids, so the stale one is simply carried
  // along.
  s.agent_id_mapping["a1"] = AgentHighLevel{"a1", "Helper", "d", "be kind", 7, 10, 11, {"t1", "gone"}};
  s.tool_id_mapping["t1"] = ToolHighLevel{"t1", "Search", "finds", "web", "{\"k\":1}", 3, 4};
  ExtensionHighLevel e;
  e.id = "e1";
  e.artifact_id = "art";
  s.extension_id_mapping["e1"] = e;
  s.extension_id_mapping["e2"] = ExtensionHighLevel{.id = "e2", .auto_install = true};
  s.server_id_mapping["s1"] = ServerHighLevel{"s1", "n", "http://h", "SK", 1, 2};
  // The two models now exist in the id map and in the group, and the workspace copies the list
  // again further down: three copies of each.
  g.models = {m, remote};
  g.agents = {s.agent_id_mapping["a1"]};
  g.members = {s.member_id_mapping["u1"]};
  g.tools = {s.tool_id_mapping["t1"], s.tool_id_mapping["t1"]};
  g.extensions = {e};
  w.groups.push_back(g);
  // A group with little more than an id, so that empty lists are compared as well as filled ones.
  w.groups.push_back(GroupHighLevel{.id = "g2"});
  w.models = g.models;
  w.servers = {s.server_id_mapping["s1"]};
  // Group and email set, member empty. The invitation added to the snapshot itself is the reverse,
  // so each optional field is seen both ways.
  w.pending_invites.push_back(PendingInviteHighLevel{"p2", "g1", "w1", std::nullopt, "bob@x", 3, 4, true});
  s.workspaces.push_back(w);
  s.workspaces.push_back(WorkspaceHighLevel{.id = "w2"});
  s.pending_invites.push_back(PendingInviteHighLevel{"p", std::nullopt, "w1", s.member_id_mapping["u1"],
                                                     std::nullopt, 1, 2, false});
  return s;
}

TEST(Views, StoredSnapshotReadsBackEqual) {
  const auto s = rich_snapshot();
  // Goes through the value tree, not through text. That tree orders keys by bytes and not by
  // declaration, so the test also shows that reading does not depend on key order.
  auto back = json::read<GetAvailableResourcesReplyHighLevel>(json::to_value(s));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

// The text written straight from the views is the tree's text byte for byte,
// and the key rewrite reaches exactly the keys a walk of the tree finds.
TEST(Views, TextWriterMatchesTheTreeText) {
  const auto s = rich_snapshot();
  // The tree's text is the reference here. A difference in field order, escaping or number format
  // makes the two strings differ.
  EXPECT_EQ(to_text(s), json::dump(json::to_ordered(s)));
  EXPECT_EQ(to_text(GetAvailableResourcesReplyHighLevel{}), json::dump(json::to_ordered(GetAvailableResourcesReplyHighLevel{})));

  // Wraps a key visibly, "SK" becoming "<SK>". A key missed by one route, or rewritten twice as
  // "<<SK>>", then shows up in the text comparison.
  const ApiKeyRewrite mark = [](std::string_view key) { return "<" + std::string(key) + ">"; };
  std::string rewritten;
  append_text(rewritten, s, &mark);
  json::Ordered tree = json::to_ordered(s);
  int keys = 0;
  // The reference walk: it changes the tree itself and counts what it finds, independently of the
  // text writer's route.
  each_api_key(tree, [&](json::Ordered& text) {
    ++keys;
    text = mark(text.get_ref<const std::string&>());
  });
  // The server is in the map and in the workspace, which makes 2. Each model is in the map, the
  // group and the workspace, giving 3 entry keys and 3 settings keys. The artifact is in the map
  // and the workspace, adding 2: ten in all.
  EXPECT_EQ(keys, 10);  // 2 servers, 3 entries, 3 settings, 2 metadata
  EXPECT_EQ(rewritten, json::dump(tree));
  // The third route changes the views themselves, on a copy so that s stays as it was, and writes
  // them plainly afterwards. It must give the same text as rewriting while writing.
  auto in_place = s;
  rewrite_api_keys(in_place, mark);
  EXPECT_EQ(to_text(in_place), rewritten);
}

TEST(Views, UserInfoAnswer) {
  EXPECT_EQ(json::dump(json::to_ordered(UserInfoHighLevel{"u", "ann", "a@x", true})),
            R"({"id":"u","username":"ann","email":"a@x","isActivated":true})");
}

TEST(Views, TypeMetadata) {
  command_bindings::Table t;
  describe_types(t);
  // Holds pointers to the table's own descriptions, so the table has to stay alive and unchanged
  // while they are used.
  std::map<std::string, const command_bindings::TypeDescription*, std::less<>> by_name;
  for (const auto& d : t.type_descriptions()) by_name[std::string(d.name)] = &d;
  for (auto name : {"ModelHighLevel", "AgentHighLevel", "ToolHighLevel", "ServerHighLevel", "ExtensionHighLevel",
                    "ArtifactHighLevel", "RoleHighLevel", "PermissionDefinitionHighLevel",
                    "GroupMemberPermissionsHighLevel", "MemberHighLevel", "UserInfoHighLevel",
                    "PendingInviteHighLevel", "GroupHighLevel", "WorkspaceHighLevel",
                    "GetAvailableResourcesReplyHighLevel"}) {
    // Must come before the lookup below: operator[] on a missing name would insert a null pointer,
    // which the next line would then dereference.
    ASSERT_TRUE(by_name.contains(name)) << name;
    EXPECT_EQ(by_name[name]->rename_all, "camelCase");
  }
  const auto& model = *by_name["ModelHighLevel"];
  EXPECT_TRUE(model.has_default);
  EXPECT_EQ(model.doc, " Model metadata prepared for dashboard and workspace resource responses.");
  // Index 6 is the seventh and last field. Its name and key are the same, whereas camel case would
  // have made the key "safetyLevel".
  EXPECT_EQ(model.fields.at(6).name, "safety_level");
  EXPECT_EQ(model.fields.at(6).key, "safety_level");
  EXPECT_FALSE(by_name["AgentHighLevel"]->has_default);
  EXPECT_EQ(by_name["RoleHighLevel"]->doc, "");
  // These counts follow the field lists in views.h and have to change when a field is added there
  // or removed.
  EXPECT_EQ(by_name["WorkspaceHighLevel"]->fields.size(), 15u);
  EXPECT_EQ(by_name["ArtifactHighLevel"]->fields.size(), 16u);
}

}  // namespace
}  // namespace olv::high_level_objects

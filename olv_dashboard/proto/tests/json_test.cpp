/*
 * Checks the JSON form of the messages in both directions: key names and order, what a reader
 * accepts, the exact error texts, and the exact text written. Key names are compared with the
 * protobuf descriptors, so the schema rather than a hand-written list decides them. Reading goes
 * through a parsed value, an ordered value or raw text, and the last test sends one filled message
 * through two of these routes and expects an equal message back.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "olv_dashboard/proto/descriptor_set.h"
#include "olv_dashboard/proto/messages_json.h"

namespace olv_dashboard {
namespace {

namespace json = olv::json;

// Success becomes the text "ok", so accepted and rejected inputs can share one table of expected
// strings.
template <class M>
std::string read_error(const json::Value& v) {
  auto r = json::read<M>(v);
  return r ? "ok" : r.error().message();
}

// Order matters as well as spelling, because the arrays accepted in place of objects are matched
// to fields by position.
TEST(DashboardProtoJson, KeysAreTheJsonNamesInFieldOrder) {
  google::protobuf::FileDescriptorSet set;
  const auto bytes = file_descriptor_set();
  ASSERT_TRUE(set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  std::map<std::string, std::vector<std::string>> names;
  for (const auto& m : set.file(0).message_type()) {
    auto& keys = names[m.name()];
    for (const auto& f : m.field()) keys.push_back(f.json_name());
  }
  // Default-constructed messages are enough to list the keys, since unset optionals are still
  // written, as null. The macro adds one entry per message, with a lambda that is called on the
  // spot to collect its keys.
  const std::map<std::string, std::vector<std::string>> ours = {
#define OLV_KEYS(M)                                           \
  {#M, [] {                                                   \
     const json::Ordered object = write_json(M{});            \
     std::vector<std::string> keys;                           \
     for (const auto& item : object.items()) keys.push_back(item.key()); \
     return keys;                                             \
   }()},
      OLV_DASHBOARD_MESSAGES(OLV_KEYS)
#undef OLV_KEYS
  };
  // at() throws if a schema message is absent from our table. The size check after the loop covers
  // the other direction, a message of ours that the schema does not have.
  for (auto& [name, keys] : names) EXPECT_EQ(ours.at(name), keys) << name;
  EXPECT_EQ(ours.size(), names.size());
}

TEST(DashboardProtoJson, ReadingRequests) {
  // An unknown key is ignored and an absent optional stays unset; only plain fields have to be
  // there.
  auto login = json::read<LoginObj>(json::Value::parse(R"({"email":"a@x","password":"p","other":1})"));
  ASSERT_TRUE(login.has_value());
  EXPECT_FALSE(login->username.has_value());
  EXPECT_EQ(login->email, std::optional<std::string>("a@x"));
  EXPECT_EQ(login->password, "p");

  // null leaves an optional unset, while an empty string is a valid value for the required
  // password.
  auto null_email = json::read<LoginObj>(json::Value::parse(R"({"email":null,"password":""})"));
  ASSERT_TRUE(null_email.has_value());
  EXPECT_FALSE(null_email->email.has_value());

  // The elements fill username, email and password in turn, and null holds the place of an unset
  // optional.
  auto array = json::read<LoginObj>(json::Value::parse(R"([null,"a@x","p"])"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->email, std::optional<std::string>("a@x"));

  auto invite = json::read<InviteUserObj>(json::Value::parse(R"(["u",null,"w",null])"));
  ASSERT_TRUE(invite.has_value());
  EXPECT_FALSE(invite->group_id.has_value());
  EXPECT_EQ(invite->workspace_id, "w");

  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  };
  using V = json::Value;
  // Errors depend on the order of reading. A Value is walked in sorted key order, so the bad email
  // (2) is reported before the bad username (1) that precedes it in the text. Missing fields are
  // reported in field order instead, hence `fullName`. The range cases sit one past the limit:
  // 4294967296 for 32 bits and 256 for a byte. A missing repeated field is an error, not an empty
  // list.
  const Case cases[] = {
      {"missing plain field", read_error<LoginObj>(V::parse(R"({"username":"u"})")),
       "missing field `password`"},
      {"null plain field", read_error<LoginObj>(V::parse(R"({"password":null})")),
       "invalid type: null, expected a string"},
      {"number for a string", read_error<LoginObj>(V::parse(R"({"password":5})")),
       "invalid type: integer `5`, expected a string"},
      {"first missing in field order", read_error<RegisterUserObj>(V::parse(R"({"username":"u","password":"p"})")),
       "missing field `fullName`"},
      {"wrong types reported in key order",
       read_error<RegisterUserObj>(V::parse(R"({"username":1,"password":"p","fullName":"f","email":2})")),
       "invalid type: integer `2`, expected a string"},
      {"snake_case key is not the field", read_error<InviteUserObj>(V::parse(R"({"workspace_id":"w"})")),
       "missing field `workspaceId`"},
      {"short array", read_error<LoginObj>(V::parse(R"(["a","b"])")),
       "invalid length 2, expected struct LoginObj with 3 elements"},
      {"long array", read_error<LoginObj>(V::parse(R"([null,null,"p","x"])")),
       "invalid length 4, expected fewer elements in array"},
      {"not an object", read_error<LoginObj>(V::parse(R"("x")")),
       "invalid type: string \"x\", expected struct LoginObj"},
      {"uint32 out of range", read_error<UploadChunkObj>(V::parse(
           R"({"uploadId":"u","chunkData":[],"chunkIndex":4294967296,"offset":0})")),
       "invalid value: integer `4294967296`, expected u32"},
      {"byte out of range", read_error<UploadChunkObj>(V::parse(
           R"({"uploadId":"u","chunkData":[256],"chunkIndex":0,"offset":0})")),
       "invalid value: integer `256`, expected u8"},
      {"repeated field is required", read_error<AddRoleObj>(V::parse(R"({"workspaceId":"w","name":"n"})")),
       "missing field `permissions`"},
      {"field-less request", read_error<GetInfoObj>(V::parse("{}")), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  // This uses read_text, which sees the raw text: the second password is refused instead of
  // replacing the first.
  auto duplicate = json::read_text<LoginObj>(R"({"password":"a","password":"b"})");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().reason(), "duplicate field `password`");
}

TEST(DashboardProtoJson, WritingReplies) {
  // Plain fields are written even at their defaults, unlike on the wire, where they are skipped.
  EXPECT_EQ(json::dump(json::to_ordered(StandardReply{})), R"({"result":"","status":""})");

  UsersList users;
  users.users.push_back({"user:1", "ann", std::nullopt});
  users.users.push_back({"user:2", "bob", "b@x"});
  EXPECT_EQ(json::dump(json::to_ordered(users)),
            R"({"users":[{"id":"user:1","username":"ann","email":null},)"
            R"({"id":"user:2","username":"bob","email":"b@x"}]})");
  EXPECT_EQ(json::dump(json::to_ordered(UsersList{})), R"({"users":[]})");

  WorkspaceFileObject file;
  file.id = "f";
  // 2^53 + 1 is the smallest positive integer a double cannot hold. A detour through floating
  // point would print 9007199254740992 instead of the expected number ending in 993.
  file.file_size = (1ULL << 53) + 1;
  file.linked_group_ids = {"g"};
  file.can_read = true;
  EXPECT_EQ(json::dump(json::to_ordered(file)),
            R"({"id":"f","workspaceId":"","parentId":null,"path":"","name":"","kind":"",)"
            R"("ownerUserId":"","extensionId":null,"permissions":0,"artifactId":null,)"
            R"("contentType":null,"fileSize":9007199254740993,"timestampCreated":0,)"
            R"("timestampUpdated":0,"linkedGroupIds":["g"],"canRead":true,"canWrite":false,)"
            R"("canDelete":false})");

  ArtifactObject artifact;
  // An empty map is written as {}, whereas an unset message field becomes null.
  EXPECT_EQ(json::to_value(artifact)["metadata"], json::Value::object());
  EXPECT_TRUE(json::to_value(ArtifactEndpointObject{})["endpoint"].is_null());

  ModelObject model;
  // Bytes are written as an array of numbers, not as a string; 255 shows that they are treated as
  // unsigned.
  model.entry = {1, 2, 255};
  EXPECT_EQ(json::dump(json::to_ordered(model)),
            R"({"name":"","modelType":[],"entry":[1,2,255],"extraSettingsJSON":"","location":"",)"
            R"("safetyLevel":""})");
  EXPECT_EQ(json::dump(json::to_ordered(GetInfoReply{})), R"({"info":null})");
  EXPECT_EQ(json::dump(json::to_ordered(GetInfoObj{})), "{}");
}

TEST(DashboardProtoJson, ReadsBackWhatItWrites) {
  GetAvailableResourcesReply r;
  Workspace& w = r.workspaces.emplace_back();
  w.id = "workspace:1";
  // The values are matched to members by position, so changing the member order of Group changes
  // what this line sets.
  w.groups.push_back({"g", "General", {"u"}, {}, {}, {}, {{"u", {"invite_users"}}}, true, {}});
  r.member_id_mapping["u"] = Member{"u", "ann", "Ann \"A\"", "a@x"};
  r.model_id_mapping["m"].entry = {0, 255};
  // The empty string must come back as set and empty. If it turned into null, the equality checks
  // below would fail.
  r.extension_id_mapping["e"].artifact_id = "";
  r.pending_invites.push_back({"i", std::nullopt, "w", 1, UINT64_MAX, "x@y", std::nullopt, true});

  // The first route reads the ordered value directly. The second goes through a Value and its
  // text, which also exercises the escaping of the quotes in the member's name and the parsing of
  // UINT64_MAX.
  auto from_ordered = json::read<GetAvailableResourcesReply>(json::to_ordered(r));
  ASSERT_TRUE(from_ordered.has_value()) << from_ordered.error().message();
  EXPECT_EQ(*from_ordered, r);
  auto from_text = json::read_text<GetAvailableResourcesReply>(json::dump(json::to_value(r)));
  ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
  EXPECT_EQ(*from_text, r);
}

}  // namespace
}  // namespace olv_dashboard

// The dashboard's resource reply turned into the interface's snapshot.
#include <gtest/gtest.h>

#include "olv-objects/src/model_binary.h"
#include "platform/json/write.h"
#include "src/high_level_objects/convert.h"

namespace olv::high_level_objects {
namespace {

using namespace olv_dashboard;

// Encodes a local file entry into the binary form a ModelObject carries. A failed encoding marks
// the test as failed but still returns empty bytes, so the missing result is not dereferenced.
Bytes local_entry(std::string path) {
  objects::ModelDownloadEntry e{objects::LocalFile{std::move(path), std::nullopt}};
  auto bytes = objects::encode_binary(e);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

// Builds a model the converter accepts as it stands. Tests change one part of it at a time, so a
// failing conversion can be pinned on that part.
ModelObject model(std::vector<std::string> types = {"chatLlm"}, std::string settings = "{}") {
  ModelObject m;
  m.name = "M";
  m.model_type = std::move(types);
  m.entry = local_entry("/m.gguf");
  m.extra_settings_json = std::move(settings);
  m.location = "cloud";
  m.safety_level = "low";
  return m;
}

// Every key is written even when there is nothing to list: empty lists as [] and empty maps as {}.
TEST(Convert, EmptyReply) {
  auto s = to_high_level(GetAvailableResourcesReply{});
  ASSERT_TRUE(s);
  EXPECT_EQ(json::dump(json::to_ordered(*s)),
            R"({"workspaces":[],"memberIdMapping":{},"modelIdMapping":{},"agentIdMapping":{},"toolIdMapping":{},"extensionIdMapping":{},"artifactIdMapping":{},"serverIdMapping":{},"pendingInvites":[]})");
}

TEST(Convert, ResolvesIdsInOrderDroppingUnknownOnes) {
  GetAvailableResourcesReply r;
  // The map key "k1" and the member's own id differ on purpose. Lists are resolved by the key,
  // while the resulting view keeps the id from the record.
  r.member_id_mapping["k1"] = Member{"id-differs", "ann", "Ann", "a@x"};
  r.agent_id_mapping["a1"] = AgentObject{"Agent", "d", "i", 3, 1, 2, {"t9"}};
  r.model_id_mapping["m1"] = model();
  r.extension_id_mapping["e1"] = ExtensionObject{.name = "X", .extension_id = "ext.x", .auto_install = true};
  r.server_id_mapping["s1"] = ServerObject{"S", "http://h", "SK-1", 1, 2};
  Group g;
  g.id = "g1";
  // The unknown id between two uses of "a1" checks both rules at once: "nope" disappears, and the
  // repeat is kept, giving two equal copies rather than one.
  g.agents = {"a1", "nope", "a1"};
  g.models = {"m-missing"};
  g.tools = {"t1"};  // the tool map is empty
  g.members = {"k1"};
  g.extensions = {"e1"};
  g.member_permissions = {{"k1", {"manage_resources"}}};
  Workspace w;
  w.id = "w1";
  w.name = "W";
  w.groups = {g};
  w.models = {"m1"};
  w.servers = {"s1", "s2"};
  w.artifacts = {"art1"};
  w.current_user_permissions = {"view_feedback"};
  w.active_artifact_endpoint_id = "ep";
  r.workspaces = {w};
  // The first invitation names a user and must find it in the member map. The second names none,
  // which is allowed and leaves its member empty.
  r.pending_invites = {PendingInvite{.id = "p1", .workspace_id = "w1", .user_id = "k1"},
                       PendingInvite{.id = "p2", .workspace_id = "w1"}};

  auto s = to_high_level(r);
  ASSERT_TRUE(s) << s.error();
  const auto& gv = s->workspaces.at(0).groups.at(0);
  ASSERT_EQ(gv.agents.size(), 2u);
  EXPECT_EQ(gv.agents[0], gv.agents[1]);
  EXPECT_EQ(gv.agents[0].id, "a1");
  EXPECT_TRUE(gv.models.empty());
  EXPECT_TRUE(gv.tools.empty());
  EXPECT_TRUE(gv.pending_invites.empty());
  ASSERT_EQ(gv.members.size(), 1u);
  EXPECT_EQ(gv.members[0].id, "id-differs");
  // Here the view's id is the map key "e1", since an ExtensionObject is filled with only its own
  // extension_id, "ext.x".
  EXPECT_EQ(gv.extensions.at(0).id, "e1");
  EXPECT_EQ(gv.extensions.at(0).extension_id, "ext.x");
  EXPECT_FALSE(gv.extensions.at(0).artifact_id);
  const auto& wv = s->workspaces.at(0);
  EXPECT_EQ(wv.servers.size(), 1u);
  // The workspace lists "art1", yet the list stays empty and so does the snapshot's artifact map
  // below.
  EXPECT_TRUE(wv.artifacts.empty());
  EXPECT_TRUE(wv.pending_invites.empty());
  EXPECT_EQ(wv.models.at(0).id, "m1");
  EXPECT_EQ(wv.models.at(0).location, "cloud");
  EXPECT_TRUE(s->artifact_id_mapping.empty());
  ASSERT_EQ(s->pending_invites.size(), 2u);
  EXPECT_EQ(s->pending_invites[0].member->username, "ann");
  EXPECT_FALSE(s->pending_invites[1].member);
}

// An unknown id in a workspace list is dropped, but an unknown user on an invitation is an error
// for the whole reply. The trailing {} in the text is the listing of an empty member map.
TEST(Convert, InvitationForAnUnknownMemberFailsTheReply) {
  GetAvailableResourcesReply r;
  r.pending_invites = {PendingInvite{.id = "p", .user_id = "abc"}};
  auto s = to_high_level(r);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "member abc should exist in id mapping! Has: {}");

  // The quote in the key and the newline in the full name check that the listing escapes both keys
  // and values, so the result stays on one line.
  IdMap<MemberHighLevel> members{{"k\"1", MemberHighLevel{"i", "u", "e", "F\n"}}};
  EXPECT_EQ(member_listing(members),
            R"({"k\"1": MemberHighLevel { id: "i", username: "u", email: "e", full_name: "F\n" }})");
}

TEST(Convert, Models) {
  struct Row {
    std::vector<std::string> types;
    std::string settings;
    std::string expected;  // the settings as text, or the start of the error
  };
  // Type names are case-sensitive: "chatLlm" passes and "ChatLlm" fails. An empty type list is
  // fine. Settings may be any JSON value, null and arrays included, with white space around it,
  // but empty text or anything after the value is refused.
  for (const auto& row : std::vector<Row>{
           {{"other", "chatLlm"}, "{}", "{}"},
           {{}, "null", "null"},
           {{}, " [1] \n", "[1]"},
           {{"ChatLlm"}, "{}", "ERR unknown model type"},
           {{}, "", "ERR extra_settings_json should be valid json!"},
           {{}, "{} x", "ERR extra_settings_json should be valid json!"},
       }) {
    auto m = to_high_level_model(model(row.types, row.settings), "id");
    // "ERR " is four characters long, so substr(4) leaves the start of the expected message. Only
    // the start is compared, because the rest may carry details.
    if (row.expected.starts_with("ERR ")) {
      ASSERT_FALSE(m) << row.settings;
      EXPECT_TRUE(m.error().starts_with(row.expected.substr(4))) << m.error();
    } else {
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(json::dump(m->model_settings), row.expected);
      EXPECT_EQ(m->model_type.size(), row.types.size());
    }
  }
  // Two bytes after a complete entry do not disturb it: decoding stops at the entry's end and the
  // path comes out unchanged.
  auto trailing = model();
  trailing.entry.push_back(0xFF);
  trailing.entry.push_back(0x07);
  auto ok = to_high_level_model(trailing, "id");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::get<objects::LocalFile>(ok->download_entry.source).path, "/m.gguf");

  // This entry cannot be decoded at all, and the error must say which step failed. The same model
  // is used below inside a reply.
  auto broken = model();
  broken.entry = {0x09};
  auto bad = to_high_level_model(broken, "id");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("can't decode model entry: ")) << bad.error();

  // A model nothing refers to still fails the whole reply.
  GetAvailableResourcesReply r;
  r.model_id_mapping["m"] = broken;
  EXPECT_FALSE(to_high_level(r));
}

}  // namespace
}  // namespace olv::high_level_objects

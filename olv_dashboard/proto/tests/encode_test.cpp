/*
 * Pins the wire bytes that the message structs encode to, and the equality rules the round-trip
 * checks lean on. One table compares messages, mostly with one or two fields set, against literal
 * hex, which fixes what is written and what is left out. The later tests encode larger messages,
 * decode the result and compare, covering length calculation, appending to a filled buffer and the
 * order of map entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/tests/test_util.h"

namespace olv_dashboard {
namespace {

using testing::encoded;
using testing::hex;
using testing::hex_of;

struct Case {
  const char* what;
  Bytes bytes;
  std::string expected;
};

// Both sides pass through hex_of, so the comparison is between two strings in one format and a
// mismatch prints as readable hex.
template <class M>
Case make(const char* what, const M& m, const char* expected) {
  return {what, encoded(m), hex_of(hex(expected))};
}

TEST(DashboardProtoEncode, ExactBytes) {
  GetUserInfoReply with_info;
  // emplace() makes the field present but empty, which must still write its key and a zero length;
  // an unset field writes nothing.
  with_info.user_info.emplace();
  LoginObj empty_username;
  empty_username.username = "";
  UserInfo zero_created;
  zero_created.timestamp_created = 0;
  GetFeedbackEntriesObj zero_limit;
  zero_limit.limit = 0;
  WorkspaceFileObject can_read;
  can_read.can_read = true;
  WorkspaceFileObject can_delete;
  can_delete.can_delete = true;
  Group empty_member;
  empty_member.members = {""};
  InitUploadObj empty_entry;
  // operator[] inserts the entry even though key and value are both empty. The entry then counts
  // as one element and goes out as 3A 00.
  empty_entry.metadata[""] = "";
  InitUploadObj key_only;
  key_only.metadata["k"] = "";
  InitUploadObj value_only;
  value_only.metadata[""] = "v";
  GetAvailableResourcesReply default_member;
  default_member.member_id_mapping["k"] = Member{};
  GetAvailableResourcesReply empty_artifact_id;
  // Only the innermost empty string is written, because it is an optional that is set: 52 00. The
  // value wraps it as 12 02 52 00 and the entry as 42 04, while the empty map key is left out.
  empty_artifact_id.extension_id_mapping[""].artifact_id = "";
  UpdateExtensionObj empty_extension;
  empty_extension.extension.emplace();
  ArtifactObject artifact_metadata;
  artifact_metadata.metadata["a"] = "b";
  UploadChunkObj max_offset;
  max_offset.offset = UINT64_MAX;
  max_offset.chunk_index = UINT32_MAX;
  ModelObject model;
  model.name = "m";
  model.model_type = {"chatLlm", ""};
  model.entry = {1, 2, 3};
  AgentObject agent;
  agent.creativity = 300;
  agent.tools = {"t"};
  StandardReply reply;
  reply.result = "r";
  reply.status = "ok";

  // A key is field number times 8 plus the wire type, as a varint. Field 16 with type 0 gives 128,
  // which no longer fits seven bits and becomes 80 01. The value 300 splits into AC 02 in the same
  // way. Plain fields at their default are skipped, whereas set optionals and elements of repeated
  // fields are written even when empty.
  const Case cases[] = {
      make("message field set to an empty message", with_info, "0A 00"),
      make("message field not set", GetUserInfoReply{}, ""),
      make("optional string set to empty", empty_username, "0A 00"),
      make("optional uint64 set to 0", zero_created, "28 00"),
      make("optional uint32 set to 0", zero_limit, "18 00"),
      make("field 16 takes a two-byte key", can_read, "80 01 01"),
      make("field 18", can_delete, "90 01 01"),
      make("empty element of a repeated string", empty_member, "1A 00"),
      make("map entry with empty key and value", empty_entry, "3A 00"),
      make("map entry with a key alone", key_only, "3A 03 0A 01 6B"),
      make("map entry with a value alone", value_only, "3A 03 12 01 76"),
      make("map value equal to the default message", default_member, "12 03 0A 01 6B"),
      make("map value with an optional set to empty", empty_artifact_id, "42 04 12 02 52 00"),
      make("empty message in a message field", empty_extension, "1A 00"),
      make("map in field 16", artifact_metadata, "82 01 06 0A 01 61 12 01 62"),
      make("largest integers", max_offset,
           "18 FF FF FF FF 0F 20 FF FF FF FF FF FF FF FF FF 01"),
      make("strings, repeated strings and bytes", model,
           "0A 01 6D 12 07 63 68 61 74 4C 6C 6D 12 00 1A 03 01 02 03"),
      make("uint32 and repeated string", agent, "20 AC 02 3A 01 74"),
      make("plain strings", reply, "0A 01 72 12 02 6F 6B"),
      make("defaults write nothing", WorkspaceFileObject{}, ""),
      make("field-less request", GetAvailableResourcesObj{}, ""),
      make("field-less request", DeleteUserObj{}, ""),
      make("field-less request", ResendActivationEmailObj{}, ""),
      make("field-less request", GetInfoObj{}, ""),
      make("field-less request", GetUserInfoObj{}, ""),
  };
  for (const Case& c : cases) EXPECT_EQ(hex_of(c.bytes), c.expected) << c.what;
}

// The nested messages make encoded_len add up inner lengths, including one of 300 that takes two
// bytes itself. A wrong inner size would show up in the total or as a failed decode.
TEST(DashboardProtoEncode, EncodedLenMatchesWrittenBytesAndAppends) {
  GetAvailableResourcesReply m;
  Workspace& w = m.workspaces.emplace_back();
  w.id = "workspace:1";
  Group& g = w.groups.emplace_back();
  g.member_permissions.push_back({"user:1", {"invite_users"}});
  m.model_id_mapping["model:1"].entry.assign(300, 7);  // a length that needs two bytes
  m.extension_id_mapping["e"].auto_install = true;

  // The two marker bytes show that encode appends and leaves earlier content alone.
  Bytes out = {0xAA, 0xBB};
  ASSERT_TRUE(m.encode(out).has_value());
  EXPECT_EQ(out.size(), 2 + m.encoded_len());
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xBB);
  // Decoding has to start after the markers, which would otherwise be read as a field key.
  auto back = GetAvailableResourcesReply::decode(std::span(out).subspan(2));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, m);
}

// However a map was filled, its entries go out in ascending byte order of
// their keys, so reading and writing a message again gives the same bytes.
TEST(DashboardProtoEncode, MapEntriesGoOutInKeyOrder) {
  // The keys separate byte order from other orders: "A" comes before "a", "model:10" before
  // "model:9" since '1' is below '9', and the key starting with C3 goes last, which a signed byte
  // comparison would put near the front.
  const std::vector<std::string> keys = {"x@y.example", "", "\xC3\xA9", "a", "w1", "A", "model:10", "model:9"};
  GetAvailableResourcesReply forward, backward;
  for (const auto& key : keys) forward.server_id_mapping[key].name = key;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) backward.server_id_mapping[*key].name = *key;
  const Bytes bytes = encoded(forward);
  EXPECT_EQ(hex_of(encoded(backward)), hex_of(bytes));
  auto again = GetAvailableResourcesReply::decode(bytes);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(hex_of(encoded(*again)), hex_of(bytes));
  InitUploadObj upload;
  upload.metadata = {{"b", ""}, {"x@y.example", ""}, {"", ""}, {"a", "1"}};
  EXPECT_EQ(hex_of(encoded(upload)),
            hex_of(hex("3A 00 3A 06 0A 01 61 12 01 31 3A 03 0A 01 62 3A 0D 0A 0B 78 40 79 2E 65 78 61 6D 70 6C 65")));
  auto read = InitUploadObj::decode(encoded(upload));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(hex_of(encoded(*read)), hex_of(encoded(upload)));
}

// An optional that is set to an empty value differs from an unset one, so equality can detect a
// codec that loses presence.
TEST(DashboardProtoEquality, PresenceCounts) {
  LoginObj unset, empty;
  empty.username = "";
  EXPECT_NE(unset, empty);
  GetInfoReply none, some;
  some.info.emplace();
  EXPECT_NE(none, some);
  ExtensionObject a, b;
  b.artifact_id = "";
  EXPECT_NE(a, b);
  InitUploadObj x, y;
  x.metadata = {{"a", "1"}, {"b", "2"}};
  y.metadata = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(x, y);  // maps compare as sets of entries
}

}  // namespace
}  // namespace olv_dashboard

/*
 * Feeds hand-written wire bytes to the message decoders and checks the values or the exact error
 * text that comes back. Most inputs are hex strings whose first byte is a key: the field number
 * times 8 plus the wire type, so 0A is field 1, length-delimited. Failures go through a table of
 * cases that compares whole texts; the later tests decode directly and look at single fields. The
 * last test compares the two ways to decode, from a borrowed buffer and from one handed over, and
 * checks that a large chunk keeps the buffer's memory.
 */
#include <gtest/gtest.h>

#include <functional>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/tests/test_util.h"

namespace olv_dashboard {
namespace {

using testing::decode_text;
using testing::encoded;
using testing::hex;

const std::string kPrefix = "failed to decode Protobuf message: ";

// `count` unknown groups of field 99 nested in each other around `inner`.
Bytes nested_groups(int count, const Bytes& inner) {
  // Field 99 needs a two-byte key. The start-group key is 99 * 8 + 3 = 795, written 9B 06, and the
  // end-group key is 796, written 9C 06. A level therefore adds four bytes around `inner`.
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), {0x9B, 0x06});
  out.insert(out.end(), inner.begin(), inner.end());
  for (int i = 0; i < count; ++i) out.insert(out.end(), {0x9C, 0x06});
  return out;
}

// The decode call is held in a std::function, so that cases for different message types fit in one
// array.
struct ErrorCase {
  const char* what;
  std::function<std::string()> decode;
  std::string expected;  // after the common prefix; "ok" for success
};

template <class M>
ErrorCase error_case(const char* what, Bytes input, std::string expected) {
  // The lambda keeps its own copy of the input, because it runs only after the whole table has
  // been built. "ok" is passed through without the prefix, since a successful decode has no error
  // text.
  return {what, [input] { return decode_text<M>(input); },
          expected == "ok" ? expected : kPrefix + expected};
}

TEST(DashboardProtoDecode, ErrorTexts) {
  // Field paths in the expected texts run from the innermost field outwards. The key above 32 bits
  // is 80 80 80 80 10, or 16 * 2^28 = 4294967296. Two kinds of bad length differ: in 12 05 0A 00
  // the model claims 5 bytes and only 2 are left, a buffer underflow; in 12 03 0A 02 61 62 the
  // bytes exist, but the name ends one byte past the model's 3, so the delimited length is
  // exceeded.
  const ErrorCase cases[] = {
      error_case<GetInfoObj>("field number 0", hex("00"), "invalid tag value: 0"),
      error_case<EchoObj>("wire type 6", hex("0E"), "invalid wire type value: 6"),
      error_case<EchoObj>("wire type 7", hex("0F"), "invalid wire type value: 7"),
      error_case<EchoObj>("key above 32 bits", hex("80 80 80 80 10"),
                          "invalid key value: 4294967296"),
      error_case<EchoObj>("known field with the wrong wire type", hex("08 01"),
                          "EchoObj.msg: invalid wire type: Varint (expected LengthDelimited)"),
      error_case<UserInfo>("bool sent length-delimited", hex("22 00"),
                           "UserInfo.is_activated: invalid wire type: LengthDelimited (expected Varint)"),
      error_case<UploadChunkObj>("uint32 sent as fixed32", hex("1D 00 00 00 00"),
                                 "UploadChunkObj.chunk_index: invalid wire type: ThirtyTwoBit (expected Varint)"),
      error_case<AddModelObj>("invalid UTF-8 in a nested string", hex("12 03 22 01 FF"),
                              "ModelObject.extra_settings_json: AddModelObj.model: "
                              "invalid string value: data is not UTF-8 encoded"),
      error_case<GetAvailableResourcesReply>(
          "invalid UTF-8 in a map value's string", hex("12 05 12 03 1A 01 C0"),
          "Member.full_name: GetAvailableResourcesReply.member_id_mapping: "
          "invalid string value: data is not UTF-8 encoded"),
      error_case<InitUploadObj>("invalid UTF-8 in a map key", hex("3A 03 0A 01 FF"),
                                "InitUploadObj.metadata: invalid string value: data is not UTF-8 encoded"),
      error_case<Group>("surrogate in a repeated string", hex("1A 03 ED A0 80"),
                        "Group.members: invalid string value: data is not UTF-8 encoded"),
      error_case<EchoObj>("over-long UTF-8 form", hex("0A 02 C0 AF"),
                          "EchoObj.msg: invalid string value: data is not UTF-8 encoded"),
      error_case<EchoObj>("code point above U+10FFFF", hex("0A 04 F4 90 80 80"),
                          "EchoObj.msg: invalid string value: data is not UTF-8 encoded"),
      error_case<GetAvailableResourcesReply>(
          "string past the end inside a map value", hex("12 04 12 02 1A 05"),
          "Member.full_name: GetAvailableResourcesReply.member_id_mapping: buffer underflow"),
      error_case<GetAvailableResourcesReply>(
          "string sent as varint inside a map value", hex("12 04 12 02 10 01"),
          "Member.username: GetAvailableResourcesReply.member_id_mapping: "
          "invalid wire type: Varint (expected LengthDelimited)"),
      error_case<GetAvailableResourcesReply>(
          "map value message sent as varint", hex("12 02 10 01"),
          "GetAvailableResourcesReply.member_id_mapping: invalid wire type: Varint (expected LengthDelimited)"),
      error_case<GetAvailableResourcesReply>("field number 0 inside an element", hex("0A 01 00"),
                                             "GetAvailableResourcesReply.workspaces: invalid tag value: 0"),
      error_case<GetAvailableResourcesReply>(
          "error three levels down", hex("0A 06 1A 04 3A 02 08 01"),
          "GroupMemberPermissions.user_id: Group.member_permissions: Workspace.groups: "
          "GetAvailableResourcesReply.workspaces: invalid wire type: Varint (expected LengthDelimited)"),
      error_case<EchoObj>("string length past the end", hex("0A 05 61"), "EchoObj.msg: buffer underflow"),
      error_case<AddModelObj>("nested length past the end", hex("12 05 0A 00"),
                              "AddModelObj.model: buffer underflow"),
      error_case<AddModelObj>("nested length one byte short", hex("12 03 0A 02 61 62"),
                              "AddModelObj.model: delimited length exceeded"),
      error_case<InitUploadObj>("map entry length one byte short", hex("3A 02 0A 02 61 62"),
                                "InitUploadObj.metadata: delimited length exceeded"),
      error_case<InitUploadObj>("map field sent as varint", hex("38 01"),
                                "InitUploadObj.metadata: invalid wire type: Varint (expected LengthDelimited)"),
      error_case<EchoObj>("unknown fixed32 cut short", hex("7D 01 02 03"), "buffer underflow"),
      error_case<EchoObj>("unknown fixed64 cut short", hex("79 01 02 03 04 05 06 07"), "buffer underflow"),
      error_case<EchoObj>("unknown length-delimited cut short", hex("7A 02 01"), "buffer underflow"),
      error_case<AddModelObj>("unknown field inside a nested message cut short", hex("12 02 7D 01"),
                              "AddModelObj.model: buffer underflow"),
      error_case<EchoObj>("unknown group skipped", hex("9B 06 08 01 9C 06"), "ok"),
      error_case<EchoObj>("group closed by another field", hex("9B 06 08 01 94 06"),
                          "unexpected end group tag"),
      error_case<EchoObj>("lone end-group key", hex("9C 06"), "unexpected end group tag"),
      error_case<EchoObj>("input ends inside a group", hex("9B 06 08 01"), "invalid varint"),
      error_case<EchoObj>("100 nested groups, innermost empty", nested_groups(100, {}), "ok"),
      error_case<EchoObj>("a field inside the 100th group", nested_groups(100, hex("08 01")),
                          "recursion limit reached"),
      error_case<EchoObj>("101 nested groups", nested_groups(101, {}), "recursion limit reached"),
      error_case<UploadChunkObj>("eleven-byte varint", hex("20 FF FF FF FF FF FF FF FF FF FF 01"),
                                 "UploadChunkObj.offset: invalid varint"),
      error_case<UploadChunkObj>("tenth byte above 1", hex("20 FF FF FF FF FF FF FF FF FF 02"),
                                 "UploadChunkObj.offset: invalid varint"),
      error_case<UploadChunkObj>("varint cut off", hex("20 FF"), "UploadChunkObj.offset: invalid varint"),
      error_case<EchoObj>("key cut off", hex("FF"), "invalid varint"),
      error_case<GetInfoObj>("field-less request skips well-formed fields", hex("38 07 0A 01 61"), "ok"),
      error_case<GetInfoObj>("empty input", {}, "ok"),
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and `what` tells
  // which case failed.
  for (const ErrorCase& c : cases) EXPECT_EQ(c.decode(), c.expected) << c.what;
}

TEST(DashboardProtoDecode, NestingReachesTheLimitInsideNestedMessages) {
  // A top-level AddModelObj reads its model's fields with 99 left: 99 groups
  // nest inside the model, and a field inside the 99th is one level too deep.
  auto wrap = [](const Bytes& inner) {
    // 0x12 is the key of field 2, length-delimited: AddModelObj.model.
    Bytes out = {0x12};
    // The length is written as a two-byte varint, low seven bits first. 99 empty groups take 396
    // bytes, giving 8C 03: 396 % 128 = 12 with the continuation bit set, then 396 / 128 = 3. This
    // form holds for sizes up to 16383; a larger one would need a third byte.
    out.push_back(static_cast<std::uint8_t>(inner.size() | 0x80));
    out.push_back(static_cast<std::uint8_t>(inner.size() >> 7));
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
  };
  // The same 99 groups pass when empty and fail with a field inside, so the pair pins the limit
  // from both sides. Entering the model has used up one level of the 100 that a top-level message
  // has.
  EXPECT_EQ(decode_text<AddModelObj>(wrap(nested_groups(99, {}))), "ok");
  EXPECT_EQ(decode_text<AddModelObj>(wrap(nested_groups(99, hex("08 01")))),
            kPrefix + "AddModelObj.model: recursion limit reached");
}

TEST(DashboardProtoDecode, ScalarRules) {
  // The key 18 is field 3 as a varint. The value is 5 + 2^32, and a uint32 field keeps its low 32
  // bits, leaving 5 instead of failing.
  auto chunk = UploadChunkObj::decode(hex("18 85 80 80 80 10"));  // 4294967301
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->chunk_index, 5u);

  // A bool accepts a varint other than 0 and 1: here 2 reads as true.
  auto reply = UploadChunkReply::decode(hex("20 02"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->is_complete);

  // Zero spelled in two bytes, 80 00, is accepted although one byte would do.
  auto overlong_zero = UploadChunkObj::decode(hex("20 80 00"));
  ASSERT_TRUE(overlong_zero.has_value());
  EXPECT_EQ(overlong_zero->offset, 0u);

  // An optional string sent with length 0 is present and empty, which differs from `email`, which
  // was not sent and stays unset.
  auto login = LoginObj::decode(hex("0A 00"));
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->username, std::optional<std::string>(""));
  EXPECT_FALSE(login->email.has_value());

  // A singular field sent twice keeps the later value, even with another field in between:
  // username "a", password "p", username "b".
  auto twice = LoginObj::decode(hex("0A 01 61 1A 01 70 0A 01 62"));
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->username, std::optional<std::string>("b"));
  EXPECT_EQ(twice->password, "p");

  // An explicit zero must leave the optional set, so that a timestamp of 0 can be told from no
  // timestamp.
  auto since = GetFeedbackEntriesObj::decode(hex("10 00"));
  ASSERT_TRUE(since.has_value());
  EXPECT_EQ(since->since_timestamp, std::optional<std::uint64_t>(0));
}

TEST(DashboardProtoDecode, MessageFieldsMerge) {
  // model sent twice: name replaced, model_type appended in arrival order.
  auto m = AddModelObj::decode(hex("12 06 0A 01 61 12 01 78  0A 01 77  12 06 0A 01 62 12 01 79"));
  // The workspace_id "w" sits between the two model occurrences, so merging must also work when
  // they are not adjacent.
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->model.has_value());
  EXPECT_EQ(m->model->name, "b");
  EXPECT_EQ(m->model->model_type, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(m->workspace_id, "w");

  // The second occurrence is an empty Info (0A 00). It is merged into the first one, so it must
  // not reset the name already read.
  auto kept = GetInfoReply::decode(hex("0A 03 0A 01 61 0A 00"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->info->name, "a");  // the later occurrence carries no name
  auto replaced = GetInfoReply::decode(hex("0A 03 0A 01 61 0A 03 0A 01 62"));
  EXPECT_EQ(replaced->info->name, "b");

  // A zero-length message field still counts as sent: `info` is set, with its fields at their
  // defaults.
  auto present = GetInfoReply::decode(hex("0A 00"));
  ASSERT_TRUE(present.has_value());
  EXPECT_TRUE(present->info.has_value());
}

TEST(DashboardProtoDecode, MapEntries) {
  // Each 3A starts one entry of field 7, inside which 0A is the key and 12 the value. A part that
  // is left out takes its default, so an entry can be stored under the empty key.
  auto m = InitUploadObj::decode(hex(
      "3A 06 0A 01 6B 12 01 31"   // k -> 1
      "3A 03 12 01 76"            // value only: stored under the empty key
      "3A 06 0A 01 6B 12 01 32"   // k again: replaces
      "3A 00"                     // no fields: empty key, empty value (replaces "" -> v)
      "3A 08 0A 01 6A 7D 00 00 00 00"  // unknown field inside an entry is skipped
      ));
  ASSERT_TRUE(m.has_value()) << m.error().text();
  // Five entries leave three keys: "k" ends with its second value, "" with the empty value of the
  // fourth entry, and "j" with an empty value because its entry carries only a key and an unknown
  // field.
  EXPECT_EQ(m->metadata, (std::unordered_map<std::string, std::string>{{"k", "2"}, {"", ""}, {"j", ""}}));

  // An entry whose key arrives twice keeps the later key; a message value
  // arriving twice is merged.
  auto r = GetAvailableResourcesReply::decode(hex("12 0F 0A 01 61 12 03 0A 01 78 0A 01 62 12 02 1A 00"));
  // The 15-byte entry holds key "a", a value with id "x", key "b", and a value with an empty
  // full_name. One element results, stored under "b"; nothing may be stored under "a" before the
  // entry has been read to its end.
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->member_id_mapping.size(), 1u);
  const Member& member = r->member_id_mapping.at("b");
  // The id comes from the first value and survives because the second one does not carry it.
  EXPECT_EQ(member.id, "x");
  EXPECT_EQ(member.full_name, "");
}

TEST(DashboardProtoDecode, UnknownFieldsAreDropped) {
  // Fields 9 to 12 with wire types 0, 1, 2 and 5 around a known field.
  const Bytes input = hex("48 96 01 51 01 02 03 04 05 06 07 08 5A 02 61 62 0A 01 61 65 01 02 03 04");
  // The keys 48, 51, 5A and 65 are fields 9 to 12. Each wire type tells how many bytes to skip; a
  // wrong count would make the decoder take the middle of a value for the next key and lose `msg`.
  auto m = EchoObj::decode(input);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->msg, "a");
  // Encoding again gives the known field alone, which shows that the skipped bytes are not kept in
  // the message.
  EXPECT_EQ(encoded(*m), hex("0A 01 61"));
}

TEST(DashboardProtoDecode, RepeatedFieldsInterleave) {
  // Elements of `members` (key 22) are collected in arrival order although id and roles come
  // between them. A zero-length element is still an element: 22 00 adds "" and 4A 00 adds one
  // role.
  auto w = Workspace::decode(hex("22 01 61 0A 01 69 22 01 62 4A 00 22 00"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->members, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(w->id, "i");
  EXPECT_EQ(w->roles.size(), 1u);
}

// A read out of a buffer the message may keep: same values and errors as a
// read of a copy, whatever precedes or follows the message in the buffer and
// however often a field repeats.
TEST(DashboardProtoDecode, OwnedBufferReadsLikeACopy) {
  // Builds an encoded chunk. The index and offset are set to nonzero values, so that a decoder
  // which stops after the data or loses its place gives a different message.
  auto chunk = [](std::size_t size, char fill) {
    UploadChunkObj m;
    m.upload_id = "u";
    m.chunk_data.assign(size, static_cast<std::uint8_t>(fill));
    m.chunk_index = 7;
    m.offset = 1u << 20;
    return encoded(m);
  };
  auto joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::size_t large = 200 * 1024;
  // Dropping the last byte cuts the final field short, so both ways of decoding have to fail, and
  // with the same text.
  Bytes truncated = chunk(large, 'a');
  truncated.pop_back();
  const struct {
    const char* what;
    Bytes message;
  } cases[] = {
      {"large chunk, fields after it", chunk(large, 'a')},
      {"small chunk", chunk(100, 'a')},
      {"large then small: the later wins", joined(chunk(large, 'a'), chunk(100, 'b'))},
      {"small then large", joined(chunk(100, 'a'), chunk(large, 'b'))},
      {"two large ones", joined(chunk(large, 'a'), chunk(large, 'b'))},
      {"truncated after a large chunk", truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The plain decode gives the reference result. It leaves `c.message` as it was, which the
    // steps below still need.
    const auto copied = UploadChunkObj::decode(c.message);
    // Three foreign bytes go before the message and two after it. A decoder that ignored the start
    // or the size would read them as fields; in the truncated case the FF bytes would stand in for
    // the missing one.
    Bytes buffer = hex("01 02 03");
    buffer.insert(buffer.end(), c.message.begin(), c.message.end());
    buffer.insert(buffer.end(), {0xFF, 0xFF});
    // The buffer is handed over here, with the message starting at byte 3. The size comes from
    // `c.message`, since the buffer is five bytes longer than the message.
    const auto kept = UploadChunkObj::decode(std::move(buffer), 3, c.message.size());
    // Has to be an ASSERT: the branches below read the value or the error of both results and need
    // them to agree on which one exists.
    ASSERT_EQ(kept.has_value(), copied.has_value());
    if (copied) {
      EXPECT_EQ(*kept, *copied);
    } else {
      EXPECT_EQ(kept.error().text(), copied.error().text());
    }
  }

  // The large chunk is the buffer itself, not a copy.
  Bytes buffer = chunk(large, 'a');
  // Noted before the move, as the address can't be asked of `buffer` afterwards.
  const std::uint8_t* memory = buffer.data();
  // The size is taken from a second, identical encoding. Argument evaluation order is unspecified,
  // so buffer.size() might be read after the buffer has already been moved from.
  auto kept = UploadChunkObj::decode(std::move(buffer), 0, chunk(large, 'a').size());
  ASSERT_TRUE(kept.has_value());
  // At least a key and a length precede the data in the encoding, so an equal address means the
  // data was shifted to the front of the same storage, not merely left in place.
  EXPECT_EQ(kept->chunk_data.data(), memory);
  EXPECT_EQ(kept->chunk_data.size(), large);

  // A range beyond the buffer has to fail: start 2 plus size 2 is 4, and there are only 3 bytes.
  EXPECT_FALSE(UploadChunkObj::decode(hex("0A 01 75"), 2, 2).has_value());
}

}  // namespace
}  // namespace olv_dashboard

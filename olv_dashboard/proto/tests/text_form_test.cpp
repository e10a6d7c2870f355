/*
 * Checks the text that to_text gives for dashboard messages against literal strings, so any change
 * in field order, spacing or escaping fails here. The first two tests fill whole messages by hand
 * and cover nested, optional, repeated, byte and map fields. The last one sends single strings
 * through EchoObj to check the quoting rules.
 */
#include <gtest/gtest.h>

#include "olv_dashboard/proto/messages.h"

namespace olv_dashboard {
namespace {

TEST(DashboardProtoTextForm, Examples) {
  ModelObject model;
  model.name = "model.gguf";
  model.model_type = {"chatLlm"};
  model.entry = {1, 2, 3};
  model.extra_settings_json = "{}";
  model.location = "local";
  model.safety_level = "high";
  EXPECT_EQ(to_text(model),
            "ModelObject { name: \"model.gguf\", model_type: [\"chatLlm\"], entry: [1, 2, 3], "
            "extra_settings_json: \"{}\", location: \"local\", safety_level: \"high\" }");

  // An unset optional message prints None, while a set one is wrapped in Some(...), so the two
  // stay distinct in the text.
  GetInfoReply info;
  EXPECT_EQ(to_text(info), "GetInfoReply { info: None }");
  info.info = Info{"Private dashboard"};
  EXPECT_EQ(to_text(info), "GetInfoReply { info: Some(Info { name: \"Private dashboard\" }) }");

  EXPECT_EQ(to_text(AgentObject{}),
            "AgentObject { name: \"\", description: \"\", instructions: \"\", creativity: 0, "
            "timestamp_created: 0, timestamp_updated: 0, tools: [] }");
  EXPECT_EQ(to_text(ObjectAddedReply{"added", "ok", "workspace:1"}),
            "ObjectAddedReply { result: \"added\", status: \"ok\", created_id: \"workspace:1\" }");
  // A message without fields prints its bare name, with no braces.
  EXPECT_EQ(to_text(GetInfoObj{}), "GetInfoObj");
}

TEST(DashboardProtoTextForm, OptionalsBytesAndMaps) {
  UserInfo user;
  // A present zero has to print as Some(0), not None. The expected text also lists is_activated
  // first although it is assigned second.
  user.timestamp_created = 0;
  user.is_activated = true;
  EXPECT_EQ(to_text(user),
            "UserInfo { id: \"\", username: \"\", email: \"\", is_activated: true, "
            "timestamp_created: Some(0) }");

  UploadChunkObj chunk;
  EXPECT_EQ(to_text(chunk), "UploadChunkObj { upload_id: \"\", chunk_data: [], chunk_index: 0, offset: 0 }");

  GetAvailableResourcesReply reply;
  reply.member_id_mapping["user:1"] = Member{"user:1", "ann", "Ann", "a@x"};
  EXPECT_EQ(to_text(reply),
            "GetAvailableResourcesReply { workspaces: [], member_id_mapping: {\"user:1\": Member { "
            "id: \"user:1\", username: \"ann\", full_name: \"Ann\", email: \"a@x\" }}, "
            "model_id_mapping: {}, agent_id_mapping: {}, pending_invites: [], tool_id_mapping: {}, "
            "server_id_mapping: {}, extension_id_mapping: {} }");

  // Entry order is the map's own; both orders are valid text.
  InitUploadObj upload;
  upload.metadata = {{"a", "1"}, {"b", "2"}};
  const std::string text = to_text(upload);
  EXPECT_TRUE(text.find("metadata: {\"a\": \"1\", \"b\": \"2\"}") != std::string::npos ||
              text.find("metadata: {\"b\": \"2\", \"a\": \"1\"}") != std::string::npos)
      << text;
}

TEST(DashboardProtoTextForm, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The control-character input needs its explicit length of 4, because a plain literal would end
  // at the NUL. The zero-width case splits its literal because b is a hex digit and would be read
  // as part of \x8B.
  const Case cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"it's", "\"it's\""},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xC2\xA0", "\"\\u{a0}\""},              // no-break space
      {"a\xE2\x80\x8B" "b", "\"a\\u{200b}b\""},  // zero-width space (format)
      {"e\xCC\x81", "\"e\\u{301}\""},            // combining acute accent
      {"\xEE\x80\x80", "\"\\u{e000}\""},         // private use
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_text(EchoObj{c.in}), "EchoObj { msg: " + c.out + " }");
  }
}

}  // namespace
}  // namespace olv_dashboard

// Agents, models, tools, extensions and servers of a workspace against the
// fake dashboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "tools/testing/log_capture.h"

namespace olv::dashboard_admin_commands {
namespace {

using namespace olv_dashboard;
using dashboard_commands::testing::CommandHarness;
using dashboard_commands::testing::FakeAnswer;
using dashboard_commands::testing::FakeCall;

using dashboard_commands::testing::text;

// Gives uppercase two-digit pairs parted by single spaces, with none at the end, so expected wire
// bytes can be written as plain text. The bytes 0x0A, 0x01 become "0A 01", and empty input gives
// "".
std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The object form of the extension argument. manifestJson is malformed on purpose, since the text
// must reach the request unparsed, and artifactId is left out so that the optional field decodes
// as absent.
json::Value extension_object_arg() {
  return {{"name", "Ext"},          {"extensionId", "ext.one"}, {"version", "1.0"},    {"author", "A"},
          {"description", "d"},     {"packageUrl", "http://p"}, {"payloadUrl", "http://q"},
          {"payloadSha256", "ab"},  {"manifestJson", "{not json"}, {"autoInstall", true}};
}

json::Value model_entry() {
  return {{"normalHttp", {{"url", "https://h/m.gguf"}, {"outputFile", "m.gguf"}, {"autoDownload", false}}}};
}

// One row of the table that drives the tests: the command as it is called, the operation name the
// fake dashboard files it under, and arguments that are valid once a token is added.
struct Command {
  const char* name;
  const char* operation;
  json::Value args;  // without the token
};

// Builds one valid call per command. The order is part of the contract: tests pick rows by index,
// namely 0 add_agent, 5 add_model, 6 update_model, 12 delete_tool and 20 add_server. A new row
// belongs at the end, or those indexes must move with it.
std::vector<Command> all_commands() {
  const json::Value ids_agent{{"workspaceId", "w"}, {"groupId", "g"}, {"agentId", "a"}};
  const json::Value ids_model{{"workspaceId", "w"}, {"groupId", "g"}, {"modelId", "m"}};
  const json::Value ids_tool{{"workspaceId", "w"}, {"groupId", "g"}, {"toolId", "t"}};
  const json::Value ids_ext{{"workspaceId", "w"}, {"groupId", "g"}, {"dashboardExtensionId", "e"}};
  const json::Value agent{{"name", "n"},     {"description", "d"}, {"instructions", "i"},
                          {"creativity", 7}, {"workspaceId", "w"}, {"tools", json::Value::array({"t1"})}};
  // Each update row starts as a copy of its add row and gains the id of the thing to change, so a
  // field added to the add arguments reaches both.
  json::Value agent_update = agent;
  agent_update["agentId"] = "a";
  const json::Value model{{"downloadEntry", model_entry()},
                          {"name", "M"},
                          {"workspaceId", "w"},
                          {"groupIds", json::Value::array()},
                          {"modelType", json::Value::array({"chatLlm"})},
                          {"extraConfig", nullptr},
                          {"location", "local"},
                          {"safetyLevel", "medium"}};
  json::Value model_update = model;
  // An update takes no group ids, so the key is dropped here as well as the model id being added.
  model_update.erase("groupIds");
  model_update["modelId"] = "m";
  const json::Value tool{{"name", "n"}, {"description", "d"}, {"toolType", "web"}, {"configJson", "{}"}, {"workspaceId", "w"}};
  json::Value tool_update = tool;
  tool_update["toolId"] = "t";
  const json::Value server{{"name", "s"}, {"address", "http://s"}, {"apiKey", "SK-123"}, {"workspaceId", "w"}};
  json::Value server_update = server;
  server_update["serverId"] = "s1";
  return {
      {"add_agent", "AddAgent", agent},
      {"update_agent", "UpdateAgent", agent_update},
      {"delete_agent", "DeleteAgent", {{"workspaceId", "w"}, {"agentId", "a"}}},
      {"link_agent", "LinkAgent", ids_agent},
      {"unlink_agent", "UnlinkAgent", ids_agent},
      {"add_model", "AddModel", model},
      {"update_model", "UpdateModel", model_update},
      {"delete_model", "DeleteModel", {{"workspaceId", "w"}, {"modelId", "m"}}},
      {"link_model", "LinkModel", ids_model},
      {"unlink_model", "UnlinkModel", ids_model},
      {"add_tool", "AddTool", tool},
      {"update_tool", "UpdateTool", tool_update},
      {"delete_tool", "DeleteTool", {{"workspaceId", "w"}, {"toolId", "t"}}},
      {"link_tool", "LinkTool", ids_tool},
      {"unlink_tool", "UnlinkTool", ids_tool},
      {"add_extension", "AddExtension", {{"workspaceId", "w"}, {"extension", extension_object_arg()}}},
      {"update_extension", "UpdateExtension",
       {{"workspaceId", "w"}, {"dashboardExtensionId", "e"}, {"extension", extension_object_arg()}}},
      {"delete_extension", "DeleteExtension", {{"workspaceId", "w"}, {"dashboardExtensionId", "e"}}},
      {"link_extension", "LinkExtension", ids_ext},
      {"unlink_extension", "UnlinkExtension", ids_ext},
      {"add_server", "AddServer", server},
      {"update_server", "UpdateServer", server_update},
      {"delete_server", "DeleteServer", {{"workspaceId", "w"}, {"serverId", "s1"}}},
  };
}

// Takes args by value, so the shared table row stays without a token and can be reused with
// another one. A token already present is overwritten.
json::Value with_token(json::Value args, const char* token = "t") {
  args["token"] = token;
  return args;
}

// The commands that build their request before the lock; the others share
// the reply form's label "<Verb> <resource>".
const std::map<std::string, std::string> kAddForms = {
    {"add_agent", R"({"id":"c1","status":"ok"})"},          {"add_model", R"({"modelId":"c1","status":"ok"})"},
    {"add_tool", R"({"status":"ok"})"},                     {"add_extension", R"({"createdId":"c1","status":"ok"})"},
    {"add_server", R"({"status":"ok"})"},
};

bool is_add(std::string_view name) { return name.starts_with("add_"); }
bool is_update(std::string_view name) { return name.starts_with("update_"); }
// "Delete agent" for delete_agent.
std::string label(std::string_view name) {
  // Only the first letter is raised, by its distance from 'a', so the name must be non-empty and
  // start with a lower-case ASCII letter. For link_agent, 'l' becomes 'L' and the underscore a
  // space, which gives "Link agent".
  std::string out(name);
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}
// True for the delete, link and unlink commands and for update_server, which answer with the
// dashboard's own result and message. The adds and the other four updates are false: their success
// carries no reply text and their failure is an object with a status key.
bool uses_reply_form(std::string_view name) { return !is_add(name) && !(is_update(name) && name != "update_server"); }

// GoogleTest builds a new fixture for each test, so scripted replies and recorded calls never leak
// between tests. The harness starts without a client, and a test that needs one must call
// h.connect() first.
class Resources : public ::testing::Test {
 protected:
  CommandHarness h{{command_bindings::register_dashboard_admin_commands}};
  std::vector<Command> all = all_commands();
};

// connect() is deliberately not called, so every command meets an empty client slot.
TEST_F(Resources, EmptySlotAnswersEachCommandsNoClientKey) {
  for (const auto& c : all) {
    const std::string name = c.name;
    // Two error keys exist for the same message. The adds and update_model say client_not_defined,
    // while the rest, delete_agent for example, say get_client_not_defined.
    const bool plain_key = is_add(name) || name == "update_model";
    auto answer = h.call(c.name, with_token(c.args));
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(json::dump(answer.error()), std::string(R"({"error":")") +
                                              (plain_key ? "client_not_defined" : "get_client_not_defined") +
                                              R"(","message":"Dashboard Client needs to be initialized!"})")
        << c.name;
  }
  EXPECT_EQ(h.fake().call_count(), 0u);
}

// Two faults are present at once, a token with a line feed and an empty slot, and the error that
// comes back shows which check ran first. The adds report the token; the others report the missing
// client, because they look at the token only once they hold it.
TEST_F(Resources, UnsendableTokenFailsBeforeTheLockOnlyForTheAdds) {
  const std::string refused =
      "code: 'The request does not have valid authentication credentials', message: \"the access token cannot be "
      "sent as request metadata: it holds the control byte 0x0A\"";
  for (const auto& c : all) {
    auto answer = h.call(c.name, with_token(c.args, "line\nfeed"));
    ASSERT_FALSE(answer) << c.name;
    const std::string got = json::dump(answer.error());
    // For add_agent the full error is an object with the refusal as message and "add_agent_error"
    // as status. For the others the leading "error" key is enough, as the exact text is checked in
    // the empty-slot test.
    if (is_add(c.name))
      EXPECT_EQ(got, json::dump(json::Ordered{{"message", refused}, {"status", std::string(c.name) + "_error"}}));
    else
      EXPECT_TRUE(got.starts_with(R"({"error":)")) << c.name << " " << got;
  }
  EXPECT_EQ(h.fake().call_count(), 0u);
}

// Runs the whole table twice on one connection: first with successful replies to check each
// answer's form, then with the same operations failing to check each error's form.
TEST_F(Resources, AnswersTakeEachCommandsForm) {
  h.connect();
  for (const auto& c : all) {
    const std::string name = c.name;
    // The adds expect a reply that also carries the id of the new object, so the scripted type has
    // to match the operation. The id "c1" then shows up in the answers that return one.
    if (is_add(name))
      h.fake().reply(c.operation, ObjectAddedReply{"r", "s", "c1"});
    else
      h.fake().reply(c.operation, StandardReply{"r", "s"});
    auto answer = h.call(c.name, with_token(c.args));
    const std::string want = is_add(name)          ? kAddForms.at(name)
                             : uses_reply_form(name) ? R"({"message":"s","result":"r","status":"ok"})"
                                                     : R"({"status":"ok"})";
    EXPECT_EQ(text(answer), want) << c.name;
    // Exactly one recorded call shows that the command reached its own operation and sent it once.
    // The check sits in the first pass because the second pass calls the same operations again.
    ASSERT_EQ(h.fake().calls(c.operation).size(), 1u) << c.name;
  }
  for (const auto& c : all) {
    const std::string name = c.name;
    // The status has an empty message, so the expected text ends after the code part and has no
    // "message:" section.
    h.fake().fail(c.operation, {StatusCode::PermissionDenied, "", {}, {}});
    auto answer = h.call(c.name, with_token(c.args));
    ASSERT_FALSE(answer) << c.name;
    const std::string status = "code: 'The caller does not have permission to execute the specified operation'";
    // With a refused call, delete_agent answers the bare string "Delete agent error: code: ...",
    // while update_agent answers an object whose status is "update_agent_error". Comparing dumped
    // text also pins the key order.
    const json::Ordered want = uses_reply_form(name)
                                   ? json::Ordered(label(name) + " error: " + status)
                                   : json::Ordered{{"message", status}, {"status", name + "_error"}};
    EXPECT_EQ(json::dump(answer.error()), json::dump(want)) << c.name;
  }
}

TEST_F(Resources, AgentsToolsAndServersSendTheirFieldsWithoutTimestamps) {
  h.connect();
  h.fake().reply("AddAgent", ObjectAddedReply{});
  ASSERT_TRUE(h.call("add_agent", {{"token", "t"}, {"name", ""}, {"description", ""}, {"instructions", ""},
                                   {"creativity", 0}, {"workspaceId", "w"}, {"tools", json::Value::array()}}));
  // Field 1 holds "w" (0A 01 77). Field 2 is the agent with length 0 (12 00): its empty and zero
  // fields are omitted, yet the agent message itself must still be sent.
  EXPECT_EQ(hex(h.fake().calls("AddAgent").at(0).message), "0A 01 77 12 00");
  h.fake().reply("UpdateAgent", StandardReply{});
  ASSERT_TRUE(h.call("update_agent", {{"token", "t"}, {"agentId", "a"}, {"name", "n"}, {"description", ""},
                                      {"instructions", ""}, {"creativity", 255}, {"workspaceId", "w"},
                                      {"tools", json::Value::array({"x", "x"})}}));
  // After workspace "w" and agent "a", field 3 announces 0C, or 12, bytes: name "n" (0A 01 6E),
  // creativity 255 as the varint FF 01 (20 FF 01), and "x" twice (3A 01 78). Repeated tools are
  // kept, and the empty description and instructions take no bytes.
  EXPECT_EQ(hex(h.fake().calls("UpdateAgent").at(0).message),
            "0A 01 77 12 01 61 1A 0C 0A 01 6E 20 FF 01 3A 01 78 3A 01 78");

  h.fake().reply("AddTool", ObjectAddedReply{"r", "s", "t-new"});
  ASSERT_TRUE(h.call("add_tool", {{"token", "t"}, {"name", "n"}, {"description", ""}, {"toolType", "web"},
                                  {"configJson", "not json"}, {"workspaceId", "w"}}));
  auto tool = h.fake().calls("AddTool").at(0).decode<AddToolObj>();
  // The configuration text is forwarded as given, even when it is not JSON, and the two trailing
  // numbers stay 0.
  EXPECT_EQ(tool, (AddToolObj{"w", ToolObject{"n", "", "web", "not json", 0, 0}}));

  // The capture has to exist before the command runs, or the later count of the API key would be
  // zero without proving anything.
  test::LogCapture logs({"command_bindings", "dashboard_client", "ipc"});
  h.fake().reply("UpdateServer", StandardReply{"", ""});
  auto updated = h.call("update_server", {{"token", "t"}, {"workspaceId", "w"}, {"serverId", "s1"}, {"name", "n"},
                                          {"address", "not an address"}, {"apiKey", "SK-123"}});
  // Empty reply strings still appear as keys in the reply form; they are not left out.
  EXPECT_EQ(text(updated), R"({"message":"","result":"","status":"ok"})");
  EXPECT_EQ(h.fake().calls("UpdateServer").at(0).decode<UpdateServerObj>(),
            (UpdateServerObj{"w", "s1", ServerObject{"n", "not an address", "SK-123", 0, 0}}));
  EXPECT_EQ(logs.count("SK-123"), 0u);
}

// Decodes what add_model and update_model send, to separate the values passed on untouched from
// those rewritten on the way, which are the URL and the extra settings.
TEST_F(Resources, ModelsPackKindsEntryAndExtraSettings) {
  h.connect();
  h.fake().reply("AddModel", ObjectAddedReply{"r", "s", "m-new"});
  // The keys are given as b, a on purpose: the text sent is compact and has them sorted, a before
  // b.
  json::Value extra = json::Value::parse(R"({"b":1,"a":[true,null]})");
  auto answer = h.call("add_model", {{"token", "t"},
                                     {"downloadEntry", {{"normalHttp",
                                                         {{"url", "HTTPS://Example.ORG:443/a/../m.gguf"},
                                                          {"outputFile", "m.gguf"},
                                                          {"autoDownload", false}}}}},
                                     {"name", " M "},
                                     {"workspaceId", "w"},
                                     {"groupIds", json::Value::array({"g1", "g2"})},
                                     {"modelType", json::Value::array({"chatLlm", "chatLlm"})},
                                     {"extraConfig", extra},
                                     {"location", "local"},
                                     {"safetyLevel", ""}});
  EXPECT_EQ(text(answer), R"({"modelId":"m-new","status":"ok"})");
  auto sent = h.fake().calls("AddModel").at(0).decode<AddModelObj>();
  // The nested model may be absent from a decoded message, so this stops the test before the
  // dereferences below.
  ASSERT_TRUE(sent.model);
  EXPECT_EQ(sent.model->name, " M ");
  // Neither the kinds nor the name are tidied: the duplicate kind stays, and so do the spaces
  // around "M".
  EXPECT_EQ(sent.model->model_type, (std::vector<std::string>{"chatLlm", "chatLlm"}));
  EXPECT_EQ(sent.model->extra_settings_json, R"({"a":[true,null],"b":1})");
  EXPECT_EQ(sent.group_ids, (std::vector<std::string>{"g1", "g2"}));
  // The URL in its normal form: scheme and host in lower case, the default port 443 dropped, and
  // "/a/../m.gguf" resolved to "/m.gguf".
  const std::string url = "https://example.org/m.gguf";
  // The entry is built by hand so that its exact bytes are pinned. Each string follows a one-byte
  // length: 26 before the URL here, and 6 before "m.gguf" below.
  Bytes entry{0x00, static_cast<std::uint8_t>(url.size())};
  entry.insert(entry.end(), url.begin(), url.end());
  for (int b : {0x06, int('m'), int('.'), int('g'), int('g'), int('u'), int('f'), 0x00, 0x00}) entry.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(hex(sent.model->entry), hex(entry));

  // null is sent as "null"; an update never carries group ids.
  h.fake().reply("UpdateModel", StandardReply{"r", "s"});
  auto all_cmds = all_commands();
  // Row 6 is update_model, whose extraConfig is null.
  json::Value update = all_cmds[6].args;
  ASSERT_TRUE(h.call("update_model", with_token(update)));
  auto updated = h.fake().calls("UpdateModel").at(0).decode<UpdateModelObj>();
  ASSERT_TRUE(updated.model);
  EXPECT_EQ(updated.model->extra_settings_json, "null");
  EXPECT_EQ(updated.model_id, "m");
}

// Each case breaks one valid call and expects an error that names the offending key. A client is
// connected, so a missing client cannot be what fails the call.
TEST_F(Resources, ArgumentErrorsNameTheKeyAndSendNothing) {
  h.connect();
  // The count is taken after connecting and used as the baseline, so the final comparison holds
  // whether or not connecting itself makes calls.
  const auto probe = h.fake().call_count();
  auto model = all[5].args;
  auto no_extra = model;
  no_extra.erase("extraConfig");
  // A download entry must name exactly one source; this one keeps normalHttp and gains localFile.
  auto two_sources = model;
  two_sources["downloadEntry"]["localFile"] = {{"path", "/m"}};
  auto relative = model;
  relative["downloadEntry"]["normalHttp"]["url"] = "m.gguf";
  // Kinds are matched with their case, so "ChatLlm" is refused where "chatLlm" is accepted.
  auto bad_kind = model;
  bad_kind["modelType"] = json::Value::array({"ChatLlm"});
  auto agent = all[0].args;
  // One above 255, the largest value that the field test above sends successfully.
  agent["creativity"] = 256;
  // These arguments get no token either, and the expected error still names the missing name,
  // which pins which of the two add_server reports first. The update_server case pins the
  // opposite: there the token is reported although other keys are missing too.
  auto server = all[20].args;
  server.erase("name");
  struct Case {
    const char* command;
    json::Value args;
    const char* prefix;
  } cases[] = {
      {"add_model", with_token(no_extra), "invalid args `extraConfig` for command `add_model`: command add_model missing required key extraConfig"},
      {"add_model", with_token(two_sources), "invalid args `downloadEntry` for command `add_model`: "},
      {"add_model", with_token(relative), "invalid args `downloadEntry` for command `add_model`: "},
      {"add_model", with_token(bad_kind), "invalid args `modelType` for command `add_model`: "},
      {"add_agent", with_token(agent), "invalid args `creativity` for command `add_agent`: "},
      {"add_server", server, "invalid args `name` for command `add_server`: command add_server missing required key name"},
      {"update_server", json::Value{{"workspaceId", "w"}}, "invalid args `token` for command `update_server`: "},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    // Argument errors are bare strings, unlike the objects used for call failures. Most cases
    // compare only the start, since the rest is the detail of the particular fault.
    ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.prefix)) << answer.error().get<std::string>();
  }
  EXPECT_EQ(h.fake().call_count(), probe);
}

TEST_F(Resources, ExtensionInputIsReadAsObjectOrElevenElements) {
  const std::string prefix = "invalid args `extension` for command `add_extension`: ";
  // The array form is positional. Its tenth element is the artifact id, where null means absent,
  // and the last is autoInstall, so erasing the end leaves ten elements and no flag.
  json::Value as_array = json::Value::array(
      {"Ext", "ext.one", "1.0", "A", "d", "http://p", "http://q", "ab", "{not json", nullptr, true});
  json::Value ten = as_array;
  ten.erase(ten.size() - 1);
  json::Value twelve = as_array;
  twelve.push_back(json::Value::object());
  // Input keys are camelCase only. The snake_case spelling does not count as the field, so the
  // error reports extensionId as missing.
  json::Value snake = extension_object_arg();
  snake.erase("extensionId");
  snake["extension_id"] = "ext.one";
  json::Value auto_int = extension_object_arg();
  auto_int["autoInstall"] = 1;
  // In the case with two wrong types the error is about author's false and not name's 5, because
  // the object's keys are visited in sorted order.
  struct Case {
    json::Value extension;
    const char* error;
  } cases[] = {
      {json::Value::object(), "missing field `name`"},
      {{{"name", 5}, {"author", false}}, "invalid type: boolean `false`, expected a string"},
      {ten, "invalid length 10, expected struct DashboardExtensionInput with 11 elements"},
      {twelve, "invalid length 12, expected fewer elements in array"},
      {snake, "missing field `extensionId`"},
      {auto_int, "invalid type: integer `1`, expected a boolean"},
      {nullptr, "invalid type: null, expected struct DashboardExtensionInput"},
      {7, "invalid type: integer `7`, expected struct DashboardExtensionInput"},
  };
  // No client is connected yet, so these errors also show that the extension is decoded before the
  // client is looked up.
  for (const auto& c : cases) {
    auto answer = h.call("add_extension", {{"token", "t"}, {"workspaceId", "w"}, {"extension", c.extension}});
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(json::dump(answer.error()), json::dump(json::Ordered(prefix + c.error)));
  }

  h.connect();
  h.fake().reply("AddExtension", ObjectAddedReply{"", "", ""});
  // An empty artifact id is a value and must stay distinct from an absent one. Turning autoInstall
  // off lets the byte check below see a false flag being omitted.
  json::Value empty_artifact = extension_object_arg();
  empty_artifact["artifactId"] = "";
  empty_artifact["autoInstall"] = false;
  // The first two inputs are the same extension in its two forms and must produce equal requests.
  for (const json::Value& extension : {as_array, extension_object_arg(), empty_artifact}) {
    EXPECT_EQ(text(h.call("add_extension", {{"token", "t"}, {"workspaceId", "w"}, {"extension", extension}})),
              R"({"createdId":"","status":"ok"})");
  }
  auto calls = h.fake().calls("AddExtension");
  ASSERT_EQ(calls.size(), 3u);
  ExtensionObject expected{"Ext", "ext.one", "1.0", "A", "d", "http://p", "http://q", "ab", "{not json",
                           std::nullopt, 0, 0, true};
  EXPECT_EQ(calls[0].decode<AddExtensionObj>(), (AddExtensionObj{"w", expected}));
  EXPECT_EQ(calls[1].decode<AddExtensionObj>(), (AddExtensionObj{"w", expected}));
  expected.artifact_id = "";
  expected.auto_install = false;
  EXPECT_EQ(calls[2].decode<AddExtensionObj>(), (AddExtensionObj{"w", expected}));
  // Field 10 is there, empty, and field 13 is not.
  const std::string bytes = hex(calls[2].message);
  EXPECT_NE(bytes.find("52 00"), std::string::npos);
  // The message has to end at the empty artifact id, since the zero and false fields numbered
  // after it take no bytes.
  EXPECT_EQ(bytes.substr(bytes.size() - 5), "52 00");
}

// The description lists the fields in the same order as the positional array, so reordering them
// would change the meaning of array input. Names are kept in snake_case, with the camelCase
// renaming given separately.
TEST_F(Resources, ExtensionInputIsDescribedInTheTypeMetadata) {
  const command_bindings::TypeDescription* found = nullptr;
  for (const auto& d : h.table().type_descriptions())
    if (d.name == "DashboardExtensionInput") found = &d;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->module_path, "olv::dashboard_admin_commands::add_extension");
  EXPECT_EQ(found->rename_all, "camelCase");
  std::string fields;
  for (const auto& f : found->fields) fields += std::string(f.name) + ":" + std::string(f.type) + " ";
  EXPECT_EQ(fields,
            "name:text extension_id:text version:text author:text description:text package_url:text "
            "payload_url:text payload_sha256:text manifest_json:text artifact_id:nullable text auto_install:bool ");
}

// Two commands compete for one client. The first is held inside its call until the second is seen
// waiting, which makes the order certain without any sleep.
TEST_F(Resources, SecondCommandLeavesAfterTheFirstAnswerIsBuilt) {
  h.connect();
  std::promise<void> release;
  // The handler captures the future by value and a plain std::future cannot be copied, so it is
  // shared.
  auto released = release.get_future().share();
  std::promise<void> arrived;
  h.fake().on("DeleteTool", [&, released](const FakeCall&) {
    // Setting a promise twice throws, so this handler is good for a single DeleteTool call.
    arrived.set_value();
    released.wait();
    return FakeAnswer::of(StandardReply{"r", "s"});
  });
  h.fake().reply("AddServer", ObjectAddedReply{});
  auto first = h.start("delete_tool", with_token(all[12].args));
  // Until the first command has reached the dashboard, it is not certain to hold the client, and
  // the second could overtake it.
  arrived.get_future().wait();
  auto second = h.start("add_server", with_token(all[20].args));
  while (h.slot()->waiting() == 0) std::this_thread::yield();
  // The second command is queued by now, so an empty list means that it waits for the client
  // before sending.
  EXPECT_EQ(h.fake().calls("AddServer").size(), 0u);
  // Both futures complete only after this, so reading either result earlier would hang the test.
  release.set_value();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  auto calls = h.fake().calls();
  EXPECT_EQ(calls.back().operation, "AddServer");
  EXPECT_EQ(calls.back().decode<AddServerObj>().server->api_key, "SK-123");
}

}  // namespace
}  // namespace olv::dashboard_admin_commands

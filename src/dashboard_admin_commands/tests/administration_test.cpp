// Workspace, group and role administration against the fake dashboard.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/testing/command_harness.h"

namespace olv::dashboard_admin_commands {
namespace {

using namespace olv_dashboard;
using dashboard_commands::testing::CommandHarness;
using dashboard_commands::testing::FakeAnswer;
using dashboard_commands::testing::FakeCall;

using dashboard_commands::testing::text;

// Two upper-case digits for each byte with a space between bytes, so {0x0A, 0x01, 0x77} becomes
// "0A 01 77". The tests below use it to compare encoded requests byte for byte.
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

// One administration command as the interface calls it, with the token.
struct Command {
  // The name bound in the command table, which can differ from the operation: create_workspace
  // sends AddWorkspace.
  const char* name;
  // The operation under which the fake dashboard answers and records the request.
  const char* operation;
  // Holds no token; each test adds one through with_token.
  json::Value args;
};

// Takes the arguments by value, so adding the token leaves the shared row unchanged and the same
// row can be called again with another token.
json::Value with_token(json::Value args, const char* token = "t") {
  args["token"] = token;
  return args;
}

const json::Value kPermissions = json::Value::array({"p"});

// The table that most tests loop over. The success and failure tests look up each row with
// expected.at, which throws for an unknown name, so a new row needs an entry in both of those
// maps. A row that departs from the default no-client answer or refuses a token before the lock
// needs an entry in those maps too.
std::vector<Command> all_commands() {
  return {
      {"create_workspace", "AddWorkspace", {{"name", "Team"}}},
      {"rename_workspace", "RenameWorkspace", {{"workspaceId", "w"}, {"newName", "n"}}},
      {"delete_workspace", "DeleteWorkspace", {{"workspaceId", "w"}}},
      {"remove_user_from_workspace", "RemoveUserFromWorkspace", {{"workspaceId", "w"}, {"userId", "u"}}},
      {"add_group", "AddGroup", {{"name", "n"}, {"workspaceId", "w"}}},
      {"rename_group", "RenameGroup", {{"workspaceId", "w"}, {"groupId", "g"}, {"newName", "n"}}},
      {"delete_group", "DeleteGroup", {{"workspaceId", "w"}, {"groupId", "g9"}}},
      {"update_group_settings", "UpdateGroupSettings",
       {{"workspaceId", "w"}, {"groupId", "g"}, {"allowLocalMessageRetentionOnRemoval", true}}},
      {"add_user_to_group", "AddUserToGroup", {{"workspaceId", "w"}, {"groupId", "g"}, {"userId", "u"}}},
      {"remove_user_from_group", "RemoveUserFromGroup", {{"workspaceId", "w"}, {"groupId", "g"}, {"userId", "u"}}},
      {"set_group_member_permissions", "SetGroupMemberPermissions",
       {{"workspaceId", "w"}, {"groupId", "g"}, {"userId", "u"}, {"permissions", kPermissions}}},
      {"add_role", "AddRole", {{"workspaceId", "w"}, {"name", "n"}, {"permissions", kPermissions}}},
      {"update_role", "UpdateRole", {{"workspaceId", "w"}, {"roleId", "r"}, {"name", "n"}, {"permissions", kPermissions}}},
      {"delete_role", "DeleteRole", {{"workspaceId", "w"}, {"roleId", "r"}}},
      {"assign_role_to_user", "AssignRoleToUser", {{"workspaceId", "w"}, {"roleId", "r"}, {"userId", "u"}}},
      {"remove_role_from_user", "RemoveRoleFromUser", {{"workspaceId", "w"}, {"roleId", "r"}, {"userId", "u"}}},
  };
}

// The result refers into the vector passed in, so that vector has to outlive it; the tests pass
// the fixture's own. An unknown name throws, which fails the test at once instead of calling with
// empty arguments.
const Command& command(const std::vector<Command>& all, std::string_view name) {
  for (const auto& c : all)
    if (c.name == name) return c;
  throw std::runtime_error("no such command in the table");
}

// Googletest builds a new fixture for each test, so replies, recorded calls and the connection
// never carry over from one test to the next. The harness starts without a client until connect()
// is called.
class Administration : public ::testing::Test {
 protected:
  // Both registrations are needed because the table of commands includes add_group, which the
  // admin registration does not bind.
  CommandHarness h{{command_bindings::register_dashboard_admin_commands, command_bindings::register_dashboard_commands}};
  std::vector<Command> all = all_commands();
};

TEST_F(Administration, EmptySlotAnswersEachCommandsNoClientObjectAndSendsNothing) {
  // Lists only the commands that depart from the default answer. A value that starts with "{" is
  // the whole expected answer; any other value replaces just the error key and keeps the usual
  // message.
  const std::map<std::string, std::string> expected = {
      {"rename_workspace", R"({"error":"client_not_defined","message":"Client not yet initialized"})"},
      {"delete_workspace", "get_client_not_defined"},
      {"remove_user_from_workspace", "get_client_not_defined"},
      {"delete_group", "get_client_not_defined"},
      {"remove_user_from_group", "get_client_not_defined"},
  };
  for (const auto& c : all) {
    auto answer = h.call(c.name, with_token(c.args));
    ASSERT_FALSE(answer) << c.name;
    // The default for commands missing from the map, such as add_role or rename_group.
    std::string want = R"({"error":"client_not_defined","message":"Dashboard Client needs to be initialized!"})";
    if (auto it = expected.find(c.name); it != expected.end()) {
      want = it->second.starts_with("{")
                 ? it->second
                 : R"({"error":")" + it->second + R"(","message":"Dashboard Client needs to be initialized!"})";
    }
    EXPECT_EQ(json::dump(answer.error()), want) << c.name;
  }
  // A missing client has to be noticed before anything is sent, so the fake must have seen no call
  // at all.
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(Administration, WorkspaceNamesAreTrimmedOfUnicodeWhiteSpace) {
  // Nothing left after trimming: answered before the slot is looked at.
  for (const char* name : {"", " \t\u3000\n ", "\u2003\u00a0\u2028"}) {
    auto answer = h.call("create_workspace", {{"token", "t"}, {"name", name}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(json::dump(answer.error()),
              R"({"error":"empty_workspace_name","message":"Workspace name cannot be empty"})");
  }
  h.connect();
  // The refused names above must not have been kept and sent once a client is there.
  EXPECT_EQ(h.fake().calls("AddWorkspace").size(), 0u);
  h.fake().reply("AddWorkspace", ObjectAddedReply{"r", "s", "id-1"});
  struct Case {
    const char* given;
    const char* sent;
  } cases[] = {
      {"\u3000 Team A\u2003", "Team A"},
      {"  Team  A ", "Team  A"},
      {"\u200b", "\u200b"},  // zero width space is not white space
  };
  // Only the ends are trimmed: "  Team  A " is sent as "Team  A", with both inner spaces kept.
  for (const auto& c : cases) {
    auto answer = h.call("create_workspace", {{"token", "t"}, {"name", c.given}});
    EXPECT_EQ(text(answer), R"({"status":"ok"})") << c.given;
    // The request is decoded because the answer is the same plain ok whatever name was sent.
    EXPECT_EQ(h.fake().calls("AddWorkspace").back().decode<AddWorkspaceObj>().name, c.sent);
  }
}

// There are three success forms: a plain ok, the reply's result and message, and for add_role the
// created id as well. Creating alone does not decide it, since create_workspace and add_group also
// get an id back and answer a plain ok.
TEST_F(Administration, SuccessFormsTakeWhatEachCommandPassesOn) {
  h.connect();
  const std::map<std::string, std::string> expected = {
      {"create_workspace", R"({"status":"ok"})"},
      {"rename_workspace", R"({"status":"ok"})"},
      {"delete_workspace", R"({"message":"s","result":"r","status":"ok"})"},
      {"remove_user_from_workspace", R"({"message":"s","result":"r","status":"ok"})"},
      {"add_group", R"({"status":"ok"})"},
      {"rename_group", R"({"status":"ok"})"},
      {"delete_group", R"({"message":"s","result":"r","status":"ok"})"},
      {"update_group_settings", R"({"status":"ok"})"},
      {"add_user_to_group", R"({"message":"s","result":"r","status":"ok"})"},
      {"remove_user_from_group", R"({"message":"s","result":"r","status":"ok"})"},
      {"set_group_member_permissions", R"({"status":"ok"})"},
      {"add_role", R"({"createdId":"r1","message":"s","result":"r","status":"ok"})"},
      {"update_role", R"({"status":"ok"})"},
      {"delete_role", R"({"status":"ok"})"},
      {"assign_role_to_user", R"({"status":"ok"})"},
      {"remove_role_from_user", R"({"status":"ok"})"},
  };
  for (const auto& c : all) {
    const std::string op = c.operation;
    // These three operations reply with a created id and need the other reply type. In both types
    // the first text comes back as "result" and the second as "message", so "r" and "s" show if
    // the two are swapped.
    if (op == "AddWorkspace" || op == "AddGroup" || op == "AddRole")
      h.fake().reply(op, ObjectAddedReply{"r", "s", "r1"});
    else
      h.fake().reply(op, StandardReply{"r", "s"});
    // The space inside the token shows that it travels as given, neither trimmed nor split.
    auto answer = h.call(c.name, with_token(c.args, "tok en"));
    EXPECT_EQ(text(answer), expected.at(c.name)) << c.name;
    // Checked before index 0 is read below; it also shows that one command makes exactly one
    // request.
    ASSERT_EQ(h.fake().calls(op).size(), 1u) << c.name;
    EXPECT_EQ(h.fake().calls(op)[0].authorization().value_or("<none>"), "tok en") << c.name;
  }
  // Empty reply texts stay empty texts.
  h.fake().reply("AddRole", ObjectAddedReply{});
  EXPECT_EQ(text(h.call("add_role", with_token(command(all, "add_role").args))),
            R"({"createdId":"","message":"","result":"","status":"ok"})");
  h.fake().reply("DeleteGroup", StandardReply{});
  EXPECT_EQ(text(h.call("delete_group", with_token(command(all, "delete_group").args))),
            R"({"message":"","result":"","status":"ok"})");
}

// Failures take one of three shapes: a bare text (with or without a prefix), an object whose
// status is the command's own key, or an object with a prefixed message and the status "error".
TEST_F(Administration, FailuresTakeEachCommandsShape) {
  h.connect();
  // The status message is quoted with its inner quotes escaped: no "g9" is reported as "no
  // \"g9\"", following the description of the code.
  const std::string notfound = R"(code: 'Some requested entity was not found', message: "no \"g9\"")";
  const std::map<std::string, json::Ordered> expected = {
      {"create_workspace", notfound},
      {"rename_workspace", {{"message", notfound}, {"status", "rename_workspace_error"}}},
      {"delete_workspace", "Delete workspace error: " + notfound},
      {"remove_user_from_workspace", {{"message", "Remove user from workspace error: " + notfound}, {"status", "error"}}},
      {"add_group", notfound},
      {"rename_group", {{"message", notfound}, {"status", "rename_group_error"}}},
      {"delete_group", "Delete group error: " + notfound},
      {"update_group_settings", {{"message", notfound}, {"status", "update_group_settings_error"}}},
      {"add_user_to_group", {{"message", "Add user to group error: " + notfound}, {"status", "error"}}},
      {"remove_user_from_group", {{"message", "Remove user from group error: " + notfound}, {"status", "error"}}},
      {"set_group_member_permissions",
       {{"message", "Set group member permissions error: " + notfound}, {"status", "error"}}},
      {"add_role", {{"message", "Add role error: " + notfound}, {"status", "error"}}},
      {"update_role", {{"message", "Update role error: " + notfound}, {"status", "error"}}},
      {"delete_role", {{"message", "Delete role error: " + notfound}, {"status", "error"}}},
      {"assign_role_to_user", {{"message", "Assign role error: " + notfound}, {"status", "error"}}},
      {"remove_role_from_user", {{"message", "Remove role error: " + notfound}, {"status", "error"}}},
  };
  for (const auto& c : all) {
    h.fake().fail(c.operation, {StatusCode::NotFound, R"(no "g9")", {}, {}});
    auto answer = h.call(c.name, with_token(c.args));
    ASSERT_FALSE(answer) << c.name;
    // Dumping both sides lets bare texts and objects go through the same comparison.
    EXPECT_EQ(json::dump(answer.error()), json::dump(expected.at(c.name))) << c.name;
  }
  // An empty status message leaves only the code's description; no reply
  // message is an internal error of its own.
  h.fake().fail("RenameGroup", {StatusCode::Internal, "", {}, {}});
  EXPECT_EQ(text(h.call("rename_group", with_token(command(all, "rename_group").args))),
            R"({"message":"code: 'Internal error'","status":"rename_group_error"})");
  // A reply without a message must be reported as a failure, even though delete_role ignores the
  // reply's content on success.
  h.fake().on("DeleteRole", [](const FakeCall&) { return FakeAnswer::no_message(); });
  EXPECT_EQ(text(h.call("delete_role", with_token(command(all, "delete_role").args))),
            R"({"message":"Delete role error: code: 'Internal error', message: \"Missing response message.\"","status":"error"})");
}

TEST_F(Administration, RequestsCarryTheArgumentsUnchanged) {
  h.connect();
  h.fake().reply("SetGroupMemberPermissions", StandardReply{});
  // The permissions hold a duplicate and an empty text, to show that the list is neither reduced
  // to a set nor cleaned of empty entries.
  ASSERT_TRUE(h.call("set_group_member_permissions",
                     {{"token", "t"}, {"workspaceId", "w"}, {"groupId", "g"}, {"userId", "u"},
                      {"permissions", json::Value::array({"a", "a", ""})}}));
  // Each field is a tag, a length and the bytes. The tag 22 is field 4 and comes three times: "a",
  // "a", then length 00 for the empty text.
  EXPECT_EQ(hex(h.fake().calls("SetGroupMemberPermissions").at(0).message),
            "0A 01 77 12 01 67 1A 01 75 22 01 61 22 01 61 22 00");

  h.fake().reply("UpdateGroupSettings", StandardReply{});
  for (bool allow : {false, true}) {
    ASSERT_TRUE(h.call("update_group_settings", {{"token", "t"},
                                                 {"workspaceId", "w"},
                                                 {"groupId", "g"},
                                                 {"allowLocalMessageRetentionOnRemoval", allow}}));
  }
  auto settings = h.fake().calls("UpdateGroupSettings");
  // False is the default value and is left out of the message, so only the two ids remain. True
  // adds 18 01, which is field 3 with the value 1.
  EXPECT_EQ(hex(settings.at(0).message), "0A 01 77 12 01 67");
  EXPECT_EQ(hex(settings.at(1).message), "0A 01 77 12 01 67 18 01");

  // The workspace goes into field 1 although the name is read first.
  h.fake().reply("AddGroup", ObjectAddedReply{});
  ASSERT_TRUE(h.call("add_group", {{"token", "t"}, {"name", "n"}, {"workspaceId", "w"}}));
  // 77 is "w" in field 1 and 6E is "n" in field 2; swapped fields would still decode without an
  // error, so the bytes are compared.
  EXPECT_EQ(hex(h.fake().calls("AddGroup").at(0).message), "0A 01 77 12 01 6E");

  h.fake().reply("UpdateRole", StandardReply{});
  ASSERT_TRUE(h.call("update_role", {{"token", ""},
                                     {"workspaceId", "w"},
                                     {"roleId", ""},
                                     {"name", " x "},
                                     {"permissions", json::Value::array()}}));
  auto role = h.fake().calls("UpdateRole").at(0);
  // The empty role id leaves no field 2 (tag 12) and the empty list no field 4. The name keeps its
  // spaces as 20 78 20, since update_role does not trim as create_workspace does.
  EXPECT_EQ(hex(role.message), "0A 01 77 1A 03 20 78 20");
  EXPECT_EQ(role.authorization().value_or("<none>"), "");
}

TEST_F(Administration, ArgumentsAreReadInEachCommandsOrder) {
  // The first two rows lack more than one argument, so the key named in the error shows which is
  // read first: add_group reads name before workspaceId, and rename_workspace reads the token
  // before newName. The third shows that the text "false" is not taken for a boolean.
  struct Case {
    const char* command;
    json::Value args;
    const char* error;
  } cases[] = {
      {"add_group", {{"token", "t"}}, "invalid args `name` for command `add_group`: command add_group missing required key name"},
      {"rename_workspace", {{"workspaceId", "w"}}, "invalid args `token` for command `rename_workspace`: command rename_workspace missing required key token"},
      {"update_group_settings",
       {{"token", "t"}, {"workspaceId", "w"}, {"groupId", "g"}, {"allowLocalMessageRetentionOnRemoval", "false"}},
       "invalid args `allowLocalMessageRetentionOnRemoval` for command `update_group_settings`: invalid type: string \"false\", expected a boolean"},
  };
  // A client is connected so that the argument error cannot be mistaken for the no-client answer.
  h.connect();
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()), json::dump(json::Ordered(c.error)));
  }
  EXPECT_EQ(h.fake().call_count(), 1u);  // the connection's probe only
}

// A token that cannot travel as metadata fails where the command builds its
// request: before the lock (so even with no dashboard) or after the slot check.
TEST_F(Administration, UnsendableTokenFailsWhereTheRequestIsBuilt) {
  const std::string refused =
      "code: 'The request does not have valid authentication credentials', message: \"the access token cannot be "
      "sent as request metadata: it holds the control byte 0x0A\"";
  // These commands check the token before they look at the slot, so they report it even while no
  // client is connected. Commands missing from the map answer the no-client object instead.
  const std::map<std::string, json::Ordered> before_lock = {
      {"create_workspace", refused},
      {"add_group", refused},
      {"add_user_to_group", {{"message", "Add user to group error: " + refused}, {"status", "error"}}},
      {"set_group_member_permissions",
       {{"message", "Set group member permissions error: " + refused}, {"status", "error"}}},
      {"add_role", {{"message", "Add role error: " + refused}, {"status", "error"}}},
      {"update_role", {{"message", "Update role error: " + refused}, {"status", "error"}}},
      {"delete_role", {{"message", "Delete role error: " + refused}, {"status", "error"}}},
      {"assign_role_to_user", {{"message", "Assign role error: " + refused}, {"status", "error"}}},
      {"remove_role_from_user", {{"message", "Remove role error: " + refused}, {"status", "error"}}},
  };
  for (const auto& c : all) {
    // The line feed in "a\nb" is the control byte 0x0A that the refusal names.
    auto answer = h.call(c.name, with_token(c.args, "a\nb"));
    ASSERT_FALSE(answer) << c.name;
    if (auto it = before_lock.find(c.name); it != before_lock.end())
      EXPECT_EQ(json::dump(answer.error()), json::dump(it->second)) << c.name;
    else
      EXPECT_TRUE(json::dump(answer.error()).starts_with(R"({"error":)")) << c.name;
  }
  h.connect();
  // Counted after connecting, because connect() makes a call of its own.
  const auto probe = h.fake().call_count();
  // Before connect() this same call got the no-client answer. With a client present it reaches the
  // token check and reports the refusal under its own key.
  auto after = h.call("rename_group", with_token(command(all, "rename_group").args, "a\nb"));
  EXPECT_EQ(text(after), json::dump(json::Ordered{{"message", refused}, {"status", "rename_group_error"}}));
  EXPECT_EQ(h.fake().call_count(), probe);
  // The next command goes ahead normally.
  h.fake().reply("RenameGroup", StandardReply{});
  // The refusal came up after the lock was taken, so this call would not finish if the lock had
  // stayed held.
  EXPECT_EQ(text(h.call("rename_group", with_token(command(all, "rename_group").args))), R"({"status":"ok"})");
}

// Holds the first command inside its request, starts a second one, and checks that the second
// sends nothing until the first is done.
TEST_F(Administration, SecondCommandLeavesAfterTheFirstAnswerIsBuilt) {
  h.connect();
  // Two signals steer the order: arrived tells the test that DeleteGroup has reached the fake, and
  // release lets the fake answer it.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> arrived;
  // The handler can serve just one call, as a second set_value on the same promise throws. The
  // shared future is captured by copy, while arrived stays a reference to the local promise.
  h.fake().on("DeleteGroup", [&, released](const FakeCall&) {
    arrived.set_value();
    released.wait();
    return FakeAnswer::of(StandardReply{"r", "s"});
  });
  h.fake().reply("AddRole", ObjectAddedReply{"", "", "r1"});
  auto first = h.start("delete_group", with_token(command(all, "delete_group").args));
  // Without this wait AddRole might be started first and take the slot ahead of DeleteGroup.
  arrived.get_future().wait();
  auto second = h.start("add_role", with_token(command(all, "add_role").args));
  while (h.slot()->waiting() == 0) std::this_thread::yield();
  // The loop above ends once a command is waiting for the slot, so a count of 0 here means that
  // AddRole is held back and not merely slow to start.
  EXPECT_EQ(h.fake().calls("AddRole").size(), 0u);
  // Has to come before first.get(), which would otherwise wait forever for an answer the fake is
  // holding.
  release.set_value();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  auto calls = h.fake().calls();
  ASSERT_GE(calls.size(), 2u);
  // Counted from the end because connecting has already put an earlier call into the list.
  EXPECT_EQ(calls[calls.size() - 2].operation, "DeleteGroup");
  EXPECT_EQ(calls.back().operation, "AddRole");
}

}  // namespace
}  // namespace olv::dashboard_admin_commands

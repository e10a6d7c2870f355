// The account, invitation, membership, feedback and reachability commands
// against the fake dashboard: keys of the empty slot, authorization sent,
// answer and failure forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "tools/testing/temp_dir.h"

namespace olv::dashboard_commands {
namespace {

using namespace olv_dashboard;
using testing::CommandHarness;
using testing::FakeAnswer;

using dashboard_commands::testing::text;

// GoogleTest builds a new fixture for each test, so scripts, recorded calls and the client slot
// start afresh; the at(0) lookups below depend on this.
class AccountCommands : public ::testing::Test {
 protected:
  // Both dashboard families are bound, but the client slot stays empty until a test calls
  // connect().
  CommandHarness h{{command_bindings::register_dashboard_commands, command_bindings::register_dashboard_admin_commands}};
};

// One table row: a command, its arguments and the exact compact JSON of its answer. text() renders
// a value and an error alike, so the same row type serves the success and failure tables.
struct Case {
  const char* command;
  json::Value args;
  std::string expected;
};

// Never calls connect(), so the commands meet an empty slot. The error key differs between
// commands (client_not_initialized, client_not_defined, get_client_not_defined) while the message
// stays the same, so a shared helper that unified the keys would break this test.
TEST_F(AccountCommands, EmptySlotAnswersEachCommandsKeyAndSendsNothing) {
  auto object = [](std::string key) {
    return R"({"error":")" + key + R"(","message":"Dashboard Client needs to be initialized!"})";
  };
  // The export row names a path in a folder that is not expected to exist. Its expected key is the
  // client one, not file_creation_error, so the client has to be checked before the file is
  // opened.
  const Case cases[] = {
      {"login", {{"loginObj", {{"password", "x"}}}}, object("client_not_initialized")},
      {"register", {{"registerObj", {{"username", "u"}, {"password", "p"}, {"fullName", "f"}, {"email", "e"}}}},
       object("client_not_initialized")},
      {"forgot_password", {{"email", "a@b"}}, object("get_client_not_defined")},
      {"change_password", {{"token", "t"}, {"currentPassword", "a"}, {"newPassword", "b"}},
       object("get_client_not_defined")},
      {"resend_activation_email", {{"token", "t"}}, object("client_not_defined")},
      {"get_user_info", {{"token", "t"}}, object("client_not_defined")},
      {"invite_user", {{"token", "t"}, {"inviteObj", {{"workspaceId", "w"}}}}, object("get_client_not_defined")},
      {"accept_invite", {{"token", "t"}, {"inviteId", "i"}}, object("get_client_not_defined")},
      {"reject_invite", {{"token", "t"}, {"inviteId", "i"}}, object("get_client_not_defined")},
      {"delete_invite", {{"token", "t"}, {"inviteId", "i"}}, object("get_client_not_defined")},
      {"leave_workspace", {{"token", "t"}, {"workspaceId", "w"}}, object("get_client_not_defined")},
      {"delete_user", {{"token", "t"}}, object("get_client_not_defined")},
      {"test_dashboard_online", json::Value::object(), object("get_client_not_defined")},
      {"get_dashboard_feedback", {{"token", "t"}, {"workspaceId", "w"}}, object("client_not_defined")},
      {"delete_dashboard_feedback", {{"token", "t"}, {"workspaceId", "w"}, {"feedbackId", "f"}},
       object("client_not_defined")},
      {"export_feedback_json", {{"token", "t"}, {"workspaceId", "w"}, {"outputPath", "/nonexistent/x.json"}},
       object("client_not_defined")},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    // The command name is added to the output because the rows share these lines; without it a
    // failure would not say which row it came from.
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(text(answer), c.expected) << c.command;
  }
  // search_user is the exception: with no client it succeeds with an empty list, so it cannot be a
  // row of the table above.
  auto users = h.call("search_user", {{"token", "t"}});
  ASSERT_TRUE(users);
  EXPECT_EQ(text(users), R"({"users":[]})");
  // The GetInfo probe would be counted too, so zero also shows that no command tried to connect by
  // itself.
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(AccountCommands, AuthorizationEachCommandSends) {
  h.connect();
  h.fake().reply("Login", LoginReply{"tok-1", "Full Name"});
  h.fake().reply("ForgotPassword", StandardReply{"r", "s"});
  h.fake().reply("InviteUser", StandardReply{"r", "s"});
  h.fake().reply("Echo", StandardReply{"r", "s"});
  auto login = h.call("login", {{"loginObj", {{"username", "ann"}, {"password", "pw"}}}});
  ASSERT_TRUE(login);
  // The answer is the bare session token as a JSON string, hence the quotes inside the raw
  // literal; the full name from the reply is not part of it.
  EXPECT_EQ(text(login), R"("tok-1")");
  // Login has no token argument, yet it sends the fixed word "token" as its authorization.
  EXPECT_EQ(h.fake().calls("Login").at(0).authorization(), "token");
  auto sent_login = h.fake().calls("Login").at(0).decode<LoginObj>();
  EXPECT_EQ(sent_login.username, "ann");
  // The email was left out of loginObj and must arrive unset, not as an empty string.
  EXPECT_FALSE(sent_login.email);

  ASSERT_TRUE(h.call("forgot_password", {{"email", "a@b"}}));
  // No authorization entry at all: the accessor gives nullopt, which an empty value would not.
  EXPECT_FALSE(h.fake().calls("ForgotPassword").at(0).authorization());
  EXPECT_EQ(h.fake().calls("ForgotPassword").at(0).decode<ForgotPasswordObj>().email, "a@b");

  // The email is passed as an explicit null and other fields are left out. The comparison below
  // expects both to reach the server as defaults, with just the workspace filled in.
  ASSERT_TRUE(h.call("invite_user", {{"token", "abc"}, {"inviteObj", {{"workspaceId", "w"}, {"email", nullptr}}}}));
  // Here the caller's own token is passed on unchanged.
  EXPECT_EQ(h.fake().calls("InviteUser").at(0).authorization(), "abc");
  EXPECT_EQ(h.fake().calls("InviteUser").at(0).decode<InviteUserObj>(), (InviteUserObj{{}, {}, "w", {}}));

  auto online = h.call("test_dashboard_online", json::Value::object());
  ASSERT_TRUE(online);
  EXPECT_EQ(text(online), "true");
  EXPECT_FALSE(h.fake().calls("Echo").at(0).authorization());
  // Pins the text the probe sends; the probe itself takes no arguments and, as checked above,
  // sends no authorization.
  EXPECT_EQ(h.fake().calls("Echo").at(0).decode<EchoObj>().msg, "dashboard_test");
}

TEST_F(AccountCommands, SuccessForms) {
  h.connect();
  // These operations get the same reply, so any difference between the expected answers comes from
  // the command and not from the server.
  for (auto op : {"RegisterUser", "ChangePassword", "ResendActivationEmail", "AcceptInvite", "RejectInvite",
                  "DeleteInvite", "LeaveWorkspace", "DeleteUser", "DeleteFeedbackEntry"})
    h.fake().reply(op, StandardReply{"r", "s"});
  // The last value, 99, has no key in the expected get_user_info answer, which carries only id,
  // username, email and isActivated.
  h.fake().reply("GetUserInfo", GetUserInfoReply{UserInfo{"u1", "ann", "a@x", true, 99}});
  const std::string standard = R"({"result":"r","status":"s"})";
  // Most rows pass the reply through as result and status. Two do not: delete_invite moves the
  // reply's status "s" to message and sets its own status to "ok", and delete_user drops the reply
  // for a fixed status.
  const Case cases[] = {
      {"register", {{"registerObj", {{"username", "u"}, {"password", "p"}, {"fullName", "f"}, {"email", "e"}}}},
       standard},
      {"change_password", {{"token", "t"}, {"currentPassword", "a"}, {"newPassword", "b"}}, standard},
      {"resend_activation_email", {{"token", "t"}}, standard},
      {"accept_invite", {{"token", "t"}, {"inviteId", "i"}}, standard},
      {"reject_invite", {{"token", "t"}, {"inviteId", "i"}}, standard},
      {"delete_invite", {{"token", "t"}, {"inviteId", "i"}}, R"({"message":"s","result":"r","status":"ok"})"},
      {"leave_workspace", {{"token", "t"}, {"workspaceId", "w"}}, standard},
      {"delete_user", {{"token", "t"}}, R"({"status":"user_deleted"})"},
      {"delete_dashboard_feedback", {{"token", "t"}, {"workspaceId", "w"}, {"feedbackId", "f"}}, standard},
      {"get_user_info", {{"token", "t"}}, R"({"id":"u1","username":"ann","email":"a@x","isActivated":true})"},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    // The answer's text is added so that an unexpected error shows its content and not only that
    // it failed.
    ASSERT_TRUE(answer) << c.command << " " << text(answer);
    EXPECT_EQ(text(answer), c.expected) << c.command;
  }
  // The connection stays after the account is deleted.
  ASSERT_TRUE(h.call("leave_workspace", {{"token", "t"}, {"workspaceId", "w2"}}));
  // The table has already sent a LeaveWorkspace call for "w", so the newest call is the one to
  // look at. Its "w2" proves that the client was still usable after delete_user.
  EXPECT_EQ(h.fake().calls("LeaveWorkspace").back().decode<LeaveWorkspaceObj>().workspace_id, "w2");

  // Replaces the earlier script with a reply that has no user in it. The call itself succeeds, but
  // the command answers with its own no_user_info object.
  h.fake().reply("GetUserInfo", GetUserInfoReply{});
  EXPECT_EQ(text(h.call("get_user_info", {{"token", "t"}})),
            R"({"error":"no_user_info","message":"User information not found"})");
}

TEST_F(AccountCommands, FailureForms) {
  h.connect();
  // The message contains quotes on purpose, so that each layer of escaping shows in the expected
  // text.
  const Status refused{StatusCode::Unauthenticated, "bad \"tok\"", {}, {}};
  // This is the text as it stands inside a JSON string. Decoding the JSON once turns \"bad
  // \\\"tok\\\"\" into "bad \"tok\"", which is the message quoted and escaped by the status
  // formatting. The message is therefore escaped twice here.
  const std::string status_text =
      R"(code: 'The request does not have valid authentication credentials', message: \"bad \\\"tok\\\"\")";
  for (auto op : {"Login", "RegisterUser", "ForgotPassword", "ChangePassword", "ResendActivationEmail", "GetUserInfo",
                  "InviteUser", "AcceptInvite", "RejectInvite", "DeleteInvite", "LeaveWorkspace", "DeleteUser",
                  "GetFeedbackEntries", "DeleteFeedbackEntry", "Echo"})
    h.fake().fail(op, refused);
  // The message on its own, escaped once by JSON; used by the commands that report the message
  // without the code part.
  const std::string raw = R"(bad \"tok\")";
  // Pins three families of failure: objects with the plain message, bare strings with the
  // formatted status (two of them with a prefix such as "Invite error: "), and grpc_error objects
  // that wrap the formatted status. register is the odd one, since it repeats the message as its
  // status.
  const Case cases[] = {
      {"login", {{"loginObj", {{"password", "x"}}}}, R"({"message":")" + raw + R"(","status":"login_error"})"},
      {"register", {{"registerObj", {{"username", "u"}, {"password", "p"}, {"fullName", "f"}, {"email", "e"}}}},
       R"({"message":")" + raw + R"(","status":")" + raw + R"("})"},
      {"forgot_password", {{"email", "a@b"}}, R"({"message":")" + raw + R"(","status":"forgot_password_error"})"},
      {"change_password", {{"token", "t"}, {"currentPassword", "a"}, {"newPassword", "b"}},
       "\"" + status_text + "\""},
      {"resend_activation_email", {{"token", "t"}},
       R"({"error":"resend_activation_email_error","message":")" + raw + R"("})"},
      {"get_user_info", {{"token", "t"}}, R"({"error":"get_user_info_error","message":")" + raw + R"("})"},
      {"invite_user", {{"token", "t"}, {"inviteObj", {{"workspaceId", "w"}}}}, "\"Invite error: " + status_text + "\""},
      {"accept_invite", {{"token", "t"}, {"inviteId", "i"}}, "\"" + status_text + "\""},
      {"reject_invite", {{"token", "t"}, {"inviteId", "i"}}, "\"" + status_text + "\""},
      {"delete_invite", {{"token", "t"}, {"inviteId", "i"}}, "\"Delete invite error: " + status_text + "\""},
      {"leave_workspace", {{"token", "t"}, {"workspaceId", "w"}}, "\"" + status_text + "\""},
      {"delete_user", {{"token", "t"}}, "\"" + status_text + "\""},
      {"get_dashboard_feedback", {{"token", "t"}, {"workspaceId", "w"}},
       R"({"error":"grpc_error","message":")" + status_text + R"("})"},
      {"delete_dashboard_feedback", {{"token", "t"}, {"workspaceId", "w"}, {"feedbackId", "f"}},
       R"({"error":"grpc_error","message":")" + status_text + R"("})"},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(text(answer), c.expected) << c.command;
  }
  // For the reachability command a refused call is a result and not an error: it succeeds with
  // false.
  auto online = h.call("test_dashboard_online", json::Value::object());
  ASSERT_TRUE(online);
  EXPECT_EQ(text(online), "false");

  // An empty status message leaves the code part alone; register echoes it.
  h.fake().fail("RegisterUser", Status{StatusCode::Internal, "", {}, {}});
  EXPECT_EQ(text(h.call("register", {{"registerObj",
                                      {{"username", "u"}, {"password", "p"}, {"fullName", "f"}, {"email", "e"}}}})),
            R"({"message":"","status":""})");
  h.fake().fail("AcceptInvite", Status{StatusCode::NotFound, "", {}, {}});
  // With no message, the ", message: ..." part is dropped entirely and the text ends after the
  // code's description.
  EXPECT_EQ(text(h.call("accept_invite", {{"token", "t"}, {"inviteId", "i"}})),
            R"("code: 'Some requested entity was not found'")");
}

// A line feed and the DEL character are control characters, which an HTTP header value may not
// carry. The commands must report this in their usual failure form without sending anything.
TEST_F(AccountCommands, UnsendableTokenFailsInTheCommandsFormWithoutACall) {
  h.connect();
  // connect() has already caused a GetInfo call, so the test compares with this count and not with
  // zero.
  const std::size_t before = h.fake().call_count();
  auto changed = h.call("change_password", {{"token", "a\nb"}, {"currentPassword", "a"}, {"newPassword", "b"}});
  ASSERT_FALSE(changed);
  // change_password fails with a plain string, so the error is read as one. Only the code part is
  // compared, which leaves the wording of the message after it open.
  EXPECT_TRUE(changed.error().get<std::string>().starts_with(
      "code: 'The request does not have valid authentication credentials'"));
  auto info = h.call("get_user_info", {{"token", "\x7f"}});
  ASSERT_FALSE(info);
  // get_user_info fails with an object, so the same kind of refusal is found here under its error
  // key.
  EXPECT_EQ(info.error()["error"], "get_user_info_error");
  EXPECT_EQ(h.fake().call_count(), before);
}

TEST_F(AccountCommands, OnlineProbeGivesUpAfterFiveSeconds) {
  h.connect();
  std::promise<void> release;
  // The script is stored in a std::function, which needs a copyable callable. A std::future cannot
  // be copied, but a shared_future can.
  std::shared_future<void> released = release.get_future().share();
  h.fake().on("Echo", [released](const testing::FakeCall&) {
    // Blocks the fake's worker thread for this call, so no Echo answer can be written before the
    // test releases it.
    released.wait();
    return FakeAnswer::of(StandardReply{"r", "s"});
  });
  // Returns while the script is still waiting, so the answer can only come from the command giving
  // up. The test does not measure how long that takes.
  auto online = h.call("test_dashboard_online", json::Value::object());
  // The fake's destructor joins the worker, so the script has to be let go before the fixture is
  // torn down.
  release.set_value();
  ASSERT_TRUE(online);
  EXPECT_EQ(text(online), "false");
}

TEST_F(AccountCommands, FeedbackListAndExport) {
  h.connect();
  GetFeedbackEntriesReply reply;
  // The two entries cover the awkward cases between them: quotes, a non-ASCII letter, a line
  // break, and a group id that is present in one and missing in the other.
  reply.entries = {FeedbackEntry{"f1", "u1", "ann", 7, "g1", "good \"one\" ü"},
                   FeedbackEntry{"f2", "u2", "bob", 8, std::nullopt, "line\nbreak"}};
  h.fake().reply("GetFeedbackEntries", reply);
  auto listed = h.call("get_dashboard_feedback", {{"token", "t"}, {"workspaceId", "w"}});
  ASSERT_TRUE(listed);
  // The listing leaves groupId out, even for the entry that has one, and puts feedbackContent
  // before timestamp. The export below does neither, so the two formats cannot share one writer
  // unchanged.
  EXPECT_EQ(text(listed),
            R"([{"id":"f1","userId":"u1","username":"ann","feedbackContent":"good \"one\" ü","timestamp":7},)"
            R"({"id":"f2","userId":"u2","username":"bob","feedbackContent":"line\nbreak","timestamp":8}])");
  auto sent = h.fake().calls("GetFeedbackEntries").at(0).decode<GetFeedbackEntriesObj>();
  // Only the workspace is sent; the two optional fields stay unset.
  EXPECT_EQ(sent, (GetFeedbackEntriesObj{"w", std::nullopt, std::nullopt}));

  auto made = test::TempDir::create(std::filesystem::path(OLV_TEST_TMP), "feedback_export");
  ASSERT_TRUE(made) << made.error();
  const auto& dir = *made;
  // The file is given old content first, in a block of its own so that the stream is closed before
  // the command writes. The full comparison below would show any of it left behind.
  const auto path = dir.path() / "fb.json";
  { std::ofstream(path) << "an older and much longer export that must be replaced entirely"; }
  auto exported = h.call("export_feedback_json", {{"token", "t"}, {"workspaceId", "w"}, {"outputPath", path.string()}});
  ASSERT_TRUE(exported) << text(exported);
  // The export answers with the number of entries written.
  EXPECT_EQ(text(exported), "2");
  std::stringstream file;
  file << std::ifstream(path).rdbuf();
  std::string body = file.str();
  auto parsed = json::parse(body);
  ASSERT_TRUE(parsed);
  // The export time changes with each run, so it is read back from the file and put into the
  // expected text. That still allows the whole file to be compared exactly.
  const std::string stamp = std::to_string((*parsed)["exportedAt"].get<std::uint64_t>());
  // Pins the layout byte for byte: two-space indents, a missing group id written as null, ü kept
  // unescaped, and no line break after the last brace.
  EXPECT_EQ(body, "{\n"
                  "  \"entries\": [\n"
                  "    {\n"
                  "      \"id\": \"f1\",\n"
                  "      \"userId\": \"u1\",\n"
                  "      \"username\": \"ann\",\n"
                  "      \"timestamp\": 7,\n"
                  "      \"groupId\": \"g1\",\n"
                  "      \"feedbackContent\": \"good \\\"one\\\" ü\"\n"
                  "    },\n"
                  "    {\n"
                  "      \"id\": \"f2\",\n"
                  "      \"userId\": \"u2\",\n"
                  "      \"username\": \"bob\",\n"
                  "      \"timestamp\": 8,\n"
                  "      \"groupId\": null,\n"
                  "      \"feedbackContent\": \"line\\nbreak\"\n"
                  "    }\n"
                  "  ],\n"
                  "  \"exportedAt\": " + stamp + ",\n"
                  "  \"workspaceId\": \"w\"\n"
                  "}");

  // With no entries the export still succeeds and writes a file, answering 0.
  h.fake().reply("GetFeedbackEntries", GetFeedbackEntriesReply{});
  const auto empty_path = dir.path() / "empty.json";
  EXPECT_EQ(text(h.call("export_feedback_json",
                        {{"token", "t"}, {"workspaceId", "w"}, {"outputPath", empty_path.string()}})),
            "0");
  std::stringstream empty;
  empty << std::ifstream(empty_path).rdbuf();
  // Only the start is compared because the time follows it. The empty list must stay on one line
  // as [].
  EXPECT_TRUE(empty.str().starts_with("{\n  \"entries\": [],\n  \"exportedAt\": ")) << empty.str();

  // The parent folder does not exist, so the file cannot be created.
  const auto missing = dir.path() / "nope" / "fb.json";
  auto failed = h.call("export_feedback_json", {{"token", "t"}, {"workspaceId", "w"}, {"outputPath", missing.string()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()["error"], "file_creation_error");
  // The reason after the colon comes from outside the command's fixed wording, so only the text up
  // to it is compared.
  EXPECT_TRUE(failed.error()["message"].get<std::string>().starts_with("Failed to create file at " + missing.string() +
                                                                       ": "));
  // A failed export must not create the missing folder on its way.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nope"));
}

}  // namespace
}  // namespace olv::dashboard_commands

// The dashboard command frame through the workspace file commands, against
// the fake dashboard: arguments, token, lock, wire form and answer forms.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/testing/command_harness.h"

namespace olv::dashboard_commands {
namespace {

using namespace olv_dashboard;
using testing::CommandHarness;
using testing::FakeAnswer;

std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

using dashboard_commands::testing::text;

class WorkspaceFiles : public ::testing::Test {
 protected:
  CommandHarness h{{command_bindings::register_dashboard_commands}};
};

TEST_F(WorkspaceFiles, EmptySlotAnswersEachCommandsNoClientFormAndSendsNothing) {
  const std::string object = R"({"error":"client_not_defined","message":"Dashboard Client needs to be initialized!"})";
  struct Case {
    const char* command;
    json::Value args;
    std::string answer;
  } cases[] = {
      {"list_workspace_files", {{"token", "t"}, {"workspaceId", "w"}, {"recursive", false}}, object},
      {"count_workspace_files",
       {{"token", "t"}, {"workspaceId", "w"}, {"recursive", true}},
       R"("Dashboard Client needs to be initialized!")"},
      {"create_workspace_folder", {{"token", "t"}, {"workspaceId", "w"}, {"name", "n"}}, object},
      {"create_workspace_file_download_link", {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}}, object},
      {"rename_workspace_file", {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}, {"newName", "n"}}, object},
      {"move_workspace_file", {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}}, object},
      {"delete_workspace_file", {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}}, object},
      {"update_workspace_file_permissions",
       {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}, {"permissions", 7}},
       object},
      {"create_artifact_download_link", {{"token", "t"}, {"artifactId", "a"}}, object},
  };
  for (const auto& c : cases) {
    auto answer = h.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()), c.answer) << c.command;
  }
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(WorkspaceFiles, ArgumentsAreCheckedBeforeTheLockAndNothingIsSent) {
  h.connect();
  const std::size_t before = h.fake().call_count();
  auto missing = h.call("list_workspace_files", {{"workspaceId", "w"}, {"recursive", false}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `token` for command `list_workspace_files`: command list_workspace_files "
                             "missing required key token");
  for (json::Value permissions : {json::Value(-1), json::Value(1.5), json::Value(4294967296ull)}) {
    auto bad = h.call("update_workspace_file_permissions",
                      {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}, {"permissions", permissions}});
    ASSERT_FALSE(bad) << permissions.dump();
    EXPECT_TRUE(bad.error().get<std::string>().starts_with(
        "invalid args `permissions` for command `update_workspace_file_permissions`: "))
        << bad.error().dump();
  }
  EXPECT_EQ(h.fake().call_count(), before);
}

TEST_F(WorkspaceFiles, TokenThatMetadataCannotCarryFailsInTheCommandsOwnFormUnsent) {
  h.connect();
  const std::size_t before = h.fake().call_count();
  const std::string status16 =
      "code: 'The request does not have valid authentication credentials', message: ";
  auto listed = h.call("list_workspace_files", {{"token", "a\nb"}, {"workspaceId", "w"}, {"recursive", false}});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error()["status"], "list_workspace_files_error");
  EXPECT_TRUE(listed.error()["message"].get<std::string>().starts_with(status16)) << text(listed);
  auto counted = h.call("count_workspace_files", {{"token", std::string("\x7f")}, {"workspaceId", "w"}, {"recursive", false}});
  ASSERT_FALSE(counted);
  EXPECT_TRUE(counted.error().get<std::string>().starts_with(status16)) << text(counted);
  EXPECT_EQ(h.fake().call_count(), before);
  // The refusal never repeats the token.
  EXPECT_EQ(text(listed).find("a\\nb"), std::string::npos);
}

TEST_F(WorkspaceFiles, ListingSendsTheExactSelectionAndListsEveryKey) {
  h.connect();
  WorkspaceFileObject bare;
  bare.id = "f1";
  bare.file_size = 9007199254740993ull;
  WorkspaceFileObject full;
  full.id = "f2";
  full.parent_id = "p";
  full.extension_id = "";
  full.linked_group_ids = {"g1", "g2"};
  full.can_read = true;
  full.permissions = 4294967295u;
  h.fake().reply("ListWorkspaceFiles", ListWorkspaceFilesReply{{bare, full}});

  auto answer = h.call("list_workspace_files",
                       {{"token", "tok"}, {"workspaceId", "w1"}, {"parentId", nullptr}, {"pathPrefix", ""},
                        {"recursive", false}});
  ASSERT_TRUE(answer) << text(answer);
  auto calls = h.fake().calls("ListWorkspaceFiles");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(hex(calls[0].message), "0A 02 77 31 1A 00 30 01");
  EXPECT_EQ(calls[0].authorization(), "tok");
  EXPECT_EQ(json::dump(*answer),
            R"({"files":[)"
            R"({"id":"f1","workspaceId":"","parentId":null,"path":"","name":"","kind":"","ownerUserId":"",)"
            R"("extensionId":null,"permissions":0,"artifactId":null,"contentType":null,"fileSize":9007199254740993,)"
            R"("timestampCreated":0,"timestampUpdated":0,"linkedGroupIds":[],"canRead":false,"canWrite":false,"canDelete":false},)"
            R"({"id":"f2","workspaceId":"","parentId":"p","path":"","name":"","kind":"","ownerUserId":"",)"
            R"("extensionId":"","permissions":4294967295,"artifactId":null,"contentType":null,"fileSize":0,)"
            R"("timestampCreated":0,"timestampUpdated":0,"linkedGroupIds":["g1","g2"],"canRead":true,"canWrite":false,"canDelete":false}],)"
            R"("status":"ok"})");

  h.fake().reply("ListWorkspaceFiles", ListWorkspaceFilesReply{});
  auto empty = h.call("list_workspace_files",
                      {{"token", ""}, {"workspaceId", "w1"}, {"parentId", "p"}, {"recursive", true}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::dump(*empty), R"({"files":[],"status":"ok"})");
  auto second = h.fake().calls("ListWorkspaceFiles").back();
  auto query = second.decode<ListWorkspaceFilesObj>();
  EXPECT_EQ(query.parent_id, "p");
  EXPECT_FALSE(query.path_prefix.has_value());
  EXPECT_TRUE(query.recursive);
  EXPECT_TRUE(query.include_extension_scoped);
  EXPECT_FALSE(query.extension_id.has_value());
  // An empty token is still sent, as an empty value.
  EXPECT_EQ(second.authorization(), "");
}

TEST_F(WorkspaceFiles, FailedCallsShowTheStatusText) {
  h.connect();
  struct Case {
    FakeAnswer answer;
    std::string text;
  } cases[] = {
      {FakeAnswer::failure({StatusCode::PermissionDenied, "nope", {}, {}}),
       R"(code: 'The caller does not have permission to execute the specified operation', message: "nope")"},
      {FakeAnswer::failure({StatusCode::NotFound, "", {}, {}}), "code: 'Some requested entity was not found'"},
      {FakeAnswer::failure({StatusCode::ResourceExhausted, "quota \"full\"", {}, {}}),
       R"(code: 'Some resource has been exhausted', message: "quota \"full\"")"},
      {FakeAnswer::no_message(), R"(code: 'Internal error', message: "Missing response message.")"},
  };
  const json::Value args{{"token", "t"}, {"workspaceId", "w"}, {"recursive", false}};
  for (const auto& c : cases) {
    h.fake().on("ListWorkspaceFiles", [&](const testing::FakeCall&) { return c.answer; });
    h.fake().on("CountWorkspaceFiles", [&](const testing::FakeCall&) { return c.answer; });
    auto listed = h.call("list_workspace_files", args);
    ASSERT_FALSE(listed);
    EXPECT_EQ(json::dump(listed.error()),
              json::dump(json::Ordered{{"message", c.text}, {"status", "list_workspace_files_error"}}));
    auto counted = h.call("count_workspace_files", args);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), c.text);
  }
}

TEST_F(WorkspaceFiles, CountFolderAndLinkAnswers) {
  h.connect();
  h.fake().reply("CountWorkspaceFiles", CountWorkspaceFilesReply{18446744073709551615ull});
  auto count = h.call("count_workspace_files", {{"token", "t"}, {"workspaceId", "w"}, {"recursive", false}});
  ASSERT_TRUE(count);
  EXPECT_EQ(json::dump(*count), "18446744073709551615");
  h.fake().reply("CountWorkspaceFiles", CountWorkspaceFilesReply{0});
  EXPECT_EQ(json::dump(*h.call("count_workspace_files", {{"token", "t"}, {"workspaceId", "w"}, {"recursive", true}})),
            "0");

  h.fake().reply("CreateWorkspaceFolder", ObjectAddedReply{"made", "whatever", ""});
  auto folder = h.call("create_workspace_folder",
                       {{"token", "t"}, {"workspaceId", "w"}, {"name", "docs"}, {"visibility", ""}});
  ASSERT_TRUE(folder);
  EXPECT_EQ(json::dump(*folder), R"({"createdId":"","result":"made","status":"ok"})");
  auto sent = h.fake().calls("CreateWorkspaceFolder").at(0).decode<CreateWorkspaceFolderObj>();
  EXPECT_FALSE(sent.parent_id.has_value());
  EXPECT_EQ(sent.visibility, "");
  EXPECT_FALSE(sent.extension_id.has_value());

  CreateArtifactDownloadLinkReply link{"r", "ignored", "http://x/y", 0, "a.bin", 9007199254740993ull, "text/plain"};
  h.fake().reply("CreateWorkspaceFileDownloadLink", link);
  h.fake().reply("CreateArtifactDownloadLink", link);
  const std::string expected =
      R"({"contentType":"text/plain","downloadUrl":"http://x/y","expiresAtUnix":0,"fileSize":9007199254740993,)"
      R"("filename":"a.bin","result":"r","status":"ok"})";
  auto file_link = h.call("create_workspace_file_download_link", {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}});
  ASSERT_TRUE(file_link);
  EXPECT_EQ(json::dump(*file_link), expected);
  auto artifact_link = h.call("create_artifact_download_link", {{"token", "t"}, {"artifactId", "a1"}});
  ASSERT_TRUE(artifact_link);
  EXPECT_EQ(json::dump(*artifact_link), expected);
  EXPECT_EQ(h.fake().calls("CreateArtifactDownloadLink").at(0).decode<CreateArtifactDownloadLinkObj>().artifact_id,
            "a1");
}

TEST_F(WorkspaceFiles, ChangesKeepWirePresenceAndAnswerTheReply) {
  h.connect();
  for (const char* op : {"RenameWorkspaceFile", "MoveWorkspaceFile", "DeleteWorkspaceFile",
                         "UpdateWorkspaceFilePermissions"}) {
    h.fake().reply(op, StandardReply{"done", "not ok at all"});
  }
  struct Case {
    const char* command;
    json::Value args;
    const char* operation;
    const char* wire;
  } cases[] = {
      {"delete_workspace_file", {{"workspaceId", "w1"}, {"fileId", "f1"}}, "DeleteWorkspaceFile", "0A 02 77 31 12 02 66 31"},
      {"delete_workspace_file", {{"workspaceId", "w1"}, {"fileId", "f1"}, {"recursive", nullptr}}, "DeleteWorkspaceFile",
       "0A 02 77 31 12 02 66 31"},
      {"delete_workspace_file", {{"workspaceId", "w1"}, {"fileId", "f1"}, {"recursive", true}}, "DeleteWorkspaceFile",
       "0A 02 77 31 12 02 66 31 18 01"},
      {"move_workspace_file", {{"workspaceId", "w1"}, {"fileId", "f1"}}, "MoveWorkspaceFile", "0A 02 77 31 12 02 66 31"},
      {"move_workspace_file", {{"workspaceId", "w1"}, {"fileId", "f1"}, {"newParentId", ""}}, "MoveWorkspaceFile",
       "0A 02 77 31 12 02 66 31 1A 00"},
      {"rename_workspace_file", {{"workspaceId", "w1"}, {"fileId", ""}, {"newName", "n"}}, "RenameWorkspaceFile",
       "0A 02 77 31 1A 01 6E"},
      {"update_workspace_file_permissions", {{"workspaceId", "w1"}, {"fileId", "f1"}, {"permissions", 0}},
       "UpdateWorkspaceFilePermissions", "0A 02 77 31 12 02 66 31"},
      {"update_workspace_file_permissions", {{"workspaceId", "w1"}, {"fileId", "f1"}, {"permissions", 4294967295u}},
       "UpdateWorkspaceFilePermissions", "0A 02 77 31 12 02 66 31 18 FF FF FF FF 0F"},
  };
  for (auto& c : cases) {
    c.args["token"] = "t";
    auto answer = h.call(c.command, c.args);
    ASSERT_TRUE(answer) << c.command << " " << text(answer);
    EXPECT_EQ(json::dump(*answer), R"({"message":"not ok at all","result":"done","status":"ok"})");
    EXPECT_EQ(hex(h.fake().calls(c.operation).back().message), c.wire) << c.command << " " << c.args.dump();
  }
  h.fake().fail("UpdateWorkspaceFilePermissions",
                {StatusCode::FailedPrecondition,
                 "Workspace file bitmask permissions have been replaced by filesystem sandbox grants", {}, {}});
  auto refused = h.call("update_workspace_file_permissions",
                        {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}, {"permissions", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(json::dump(refused.error()),
            R"({"message":"code: 'The system is not in a state required for the operation's execution', message: )"
            R"(\"Workspace file bitmask permissions have been replaced by filesystem sandbox grants\"",)"
            R"("status":"update_workspace_file_permissions_error"})");
}

TEST_F(WorkspaceFiles, CommandsWaitForTheSlotAndHoldItAcrossTheirCall) {
  h.connect();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> arrived;
  h.fake().on("RenameWorkspaceFile", [&, released](const testing::FakeCall&) {
    arrived.set_value();
    released.wait();
    return FakeAnswer::of(StandardReply{"r", "s"});
  });
  h.fake().reply("CountWorkspaceFiles", CountWorkspaceFilesReply{3});
  auto first = h.start("rename_workspace_file", {{"token", "t"}, {"workspaceId", "w"}, {"fileId", "f"}, {"newName", "n"}});
  arrived.get_future().wait();
  auto second = h.start("count_workspace_files", {{"token", "t"}, {"workspaceId", "w"}, {"recursive", false}});
  // The second command queues on the slot the first holds across its call.
  while (h.slot()->waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(h.slot()->try_write().has_value());
  EXPECT_EQ(h.fake().calls("CountWorkspaceFiles").size(), 0u);
  release.set_value();
  ASSERT_TRUE(first.get());
  auto count = second.get();
  ASSERT_TRUE(count);
  EXPECT_EQ(json::dump(*count), "3");
  auto calls = h.fake().calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].operation, "RenameWorkspaceFile");
  EXPECT_EQ(calls.back().operation, "CountWorkspaceFiles");
}

}  // namespace
}  // namespace olv::dashboard_commands

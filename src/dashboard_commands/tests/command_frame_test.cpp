// The frame's rows that the workspace file commands do not use: prefixed
// failures, other no-client keys and texts, and the token added after the
// slot was found holding a client.
#include <gtest/gtest.h>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/testing/command_harness.h"

namespace olv::dashboard_commands {
namespace {

using namespace olv_dashboard;

TEST(CommandFrame, AnswerForms) {
  const Status denied{StatusCode::PermissionDenied, "no \"way\"", {}, {}};
  const std::string status_text =
      R"(code: 'The caller does not have permission to execute the specified operation', message: "no \"way\"")";
  struct Case {
    Frame frame;
    json::Ordered failure;
    json::Ordered no_client;
  } cases[] = {
      {Frame{.error_key = "rename_group_error"},
       json::Ordered{{"message", status_text}, {"status", "rename_group_error"}},
       json::Ordered{{"error", "client_not_defined"}, {"message", "Dashboard Client needs to be initialized!"}}},
      {Frame{.failure = Failure::prefixed_object, .prefix = "Role error: "},
       json::Ordered{{"message", "Role error: " + status_text}, {"status", "error"}},
       json::Ordered{{"error", "client_not_defined"}, {"message", "Dashboard Client needs to be initialized!"}}},
      {Frame{.failure = Failure::text, .prefix = "Invite error: ", .no_client_key = "get_client_not_defined"},
       json::Ordered("Invite error: " + status_text),
       json::Ordered{{"error", "get_client_not_defined"}, {"message", "Dashboard Client needs to be initialized!"}}},
      {Frame{.failure = Failure::text, .no_client = NoClient::text, .no_client_text = "Client not yet initialized"},
       json::Ordered(status_text), json::Ordered("Client not yet initialized")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(failure_answer(c.frame, denied)), json::dump(c.failure));
    EXPECT_EQ(json::dump(no_client_answer(c.frame)), json::dump(c.no_client));
  }
  EXPECT_EQ(json::dump(plain_success()), R"({"status":"ok"})");
  EXPECT_EQ(json::dump(answer_object({{"status", "ok"}, {"createdId", "x"}, {"message", ""}, {"result", "r"}})),
            R"({"createdId":"x","message":"","result":"r","status":"ok"})");
}

TEST(CommandFrame, TokenAfterTheLockMeetsTheEmptySlotFirst) {
  testing::CommandHarness h{{command_bindings::register_dashboard_commands}};
  command_bindings::CommandContext ctx{"rename_workspace", {}, std::shared_ptr<state::Host>(&h.host(), [](auto*) {})};
  ctx.state.dashboard_client = h.slot();
  auto rename = [&](const Frame& frame, std::string_view token) {
    return run_in_frame<op_index("RenameWorkspace")>(ctx, frame, token, RenameWorkspaceObj{"w", "n"},
                                                     reply_success<StandardReply>);
  };
  const Frame before{.error_key = "rename_workspace_error"};
  const Frame after{.error_key = "rename_workspace_error", .authorize_after_lock = true};
  const std::string bad_token = "a\x02";

  auto refused = rename(before, bad_token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["status"], "rename_workspace_error");
  auto empty = rename(after, bad_token);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error()["error"], "client_not_defined");

  h.connect();
  const std::size_t probes = h.fake().call_count();
  auto connected = rename(after, bad_token);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error()["status"], "rename_workspace_error");
  EXPECT_TRUE(connected.error()["message"].get<std::string>().starts_with(
      "code: 'The request does not have valid authentication credentials'"));
  EXPECT_EQ(h.fake().call_count(), probes);

  h.fake().reply("RenameWorkspace", StandardReply{"r", "s"});
  auto renamed = rename(after, "good");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(json::dump(*renamed), R"({"message":"s","result":"r","status":"ok"})");
  EXPECT_EQ(h.fake().calls("RenameWorkspace").at(0).authorization(), "good");
}

}  // namespace
}  // namespace olv::dashboard_commands

// send_email against the fake dashboard: the checks in their order, what is
// forwarded, and how a refusal reads.
#include <gtest/gtest.h>

#include "olv_dashboard/proto/messages.h"
#include "src/extensions/commands/filesystem/tests/harness.h"

namespace olv::extensions::filesystem {
namespace {

using namespace olv_dashboard;
using namespace testing;

// Fixture for the send_email tests. Each test gets a harness of its own that is not connected
// until the test calls connect(), so a test that skips this step exercises the path without a
// dashboard client.
class SendEmail : public ::testing::Test {
 protected:
  CommandHarness h{{no_commands}};
  // The default token carries spaces on both sides, so a forwarded "tok" shows that the token was
  // trimmed on the way.
  HostAnswer send(json::Value args, std::optional<std::string> token = " tok ") {
    return extension_send_email(host_call(h, std::move(args), std::move(token)));
  }
};

TEST_F(SendEmail, ChecksRunInOrderBeforeTheDashboardIsLookedAt) {
  // All three fields are present but blank, so this value passes payload parsing and fails only in
  // the later checks. Without a token it yields the token error, with one the recipient error,
  // which puts the token check between parsing and the field checks.
  const json::Value blank = {{"to", " "}, {"subject", " "}, {"html", " "}};
  struct Case {
    json::Value args;
    std::optional<std::string> token;
    std::string error;
  } cases[] = {
      {{{"subject", "s"}, {"html", "h"}}, std::nullopt, "send_email invalid payload: missing field `to`"},
      {{{"to", "a"}, {"subject", "s"}, {"html", "h"}, {"cc", nullptr}}, "t",
       "send_email invalid payload: invalid type: null, expected a sequence"},
      {json::Value(3), "t", "send_email invalid payload: invalid type: integer `3`, expected struct ExtensionSendEmailArgs"},
      {blank, std::nullopt,
       "Dashboard session token is unavailable; log in again before send_email can sync workspace files."},
      {blank, "t", "send_email requires a recipient email address"},
      {{{"to", "a"}, {"subject", "\n"}, {"html", " "}}, "t", "send_email requires a subject"},
      {{{"to", "a"}, {"subject", "s"}, {"html", " \n"}}, "t", "send_email requires html content"},
      {{{"to", "a"}, {"subject", "s"}, {"html", "h"}}, "t", "Dashboard Client needs to be initialized!"},
  };
  // The order shows because several cases break more than one rule, and the error must belong to
  // the earliest. With subject "\n" and html " ", for example, the subject is reported. Only the
  // last case is valid throughout, and it reaches the missing client.
  for (const auto& c : cases) EXPECT_EQ(text(send(c.args, c.token)), c.error) << json::dump(c.args);
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(SendEmail, ForwardsTheTrimmedMessageWithTheDefaultFlags) {
  h.connect();
  h.fake().reply("SendExtensionEmail", StandardReply{"queued", "whatever"});
  auto answer = send({{"to", " ann@example.org "}, {"subject", " Hi "}, {"html", "  <p>x</p>\n"},
                      {"cc", {" b@example.org ", "  ", "b@example.org"}}});
  EXPECT_EQ(text(answer), R"({"result":"queued","status":"whatever"})");
  auto calls = h.fake().calls("SendExtensionEmail");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization(), "tok");
  auto sent = calls[0].decode<SendExtensionEmailObj>();
  EXPECT_EQ(sent.to, "ann@example.org");
  EXPECT_EQ(sent.subject, "Hi");
  EXPECT_EQ(sent.html, "<p>x</p>");
  // The blank entry is dropped and the rest trimmed, but duplicates stay: three entries in, two
  // equal ones out.
  EXPECT_EQ(sent.cc, (std::vector<std::string>{"b@example.org", "b@example.org"}));
  EXPECT_TRUE(sent.cc_authenticated_user);
  EXPECT_TRUE(sent.reply_to_authenticated_user);
  EXPECT_FALSE(sent.from_authenticated_user);

  // Each flag is set to the opposite of its default, so a flag that was ignored would show up
  // here.
  send({{"to", "a"}, {"subject", "s"}, {"html", "h"}, {"ccAuthenticatedUser", false},
        {"replyToAuthenticatedUser", false}, {"fromAuthenticatedUser", true}});
  auto flags = h.fake().calls("SendExtensionEmail").back().decode<SendExtensionEmailObj>();
  EXPECT_FALSE(flags.cc_authenticated_user);
  EXPECT_FALSE(flags.reply_to_authenticated_user);
  EXPECT_TRUE(flags.from_authenticated_user);
}

TEST_F(SendEmail, ARefusalNamesTheCodeAndMessage) {
  h.connect();
  h.fake().fail("SendExtensionEmail", {StatusCode::PermissionDenied, "no"});
  EXPECT_EQ(text(send({{"to", "a"}, {"subject", "s"}, {"html", "h"}})),
            "send_email dashboard request failed: code=PermissionDenied; message=no");
  // An answer without a message is no refusal by the dashboard, yet it reads in the same format,
  // with code Internal.
  h.fake().on("SendExtensionEmail", [](const FakeCall&) { return FakeAnswer::no_message(); });
  EXPECT_EQ(text(send({{"to", "a"}, {"subject", "s"}, {"html", "h"}})),
            "send_email dashboard request failed: code=Internal; message=Missing response message.");
}

}  // namespace
}  // namespace olv::extensions::filesystem

/*
 * Checks the one-line text form of a status, which is built from a description of the code, the
 * quoted message and an optional source, and checks that the codes have descriptions.
 */
#include <gtest/gtest.h>

#include "olv_dashboard/proto/status_text.h"

namespace olv_dashboard {
namespace {

TEST(DashboardStatusText, CodeAndQuotedMessage) {
  struct Case {
    Status status;
    std::string_view source;
    std::string expected;
  };
  const Case cases[] = {
      {{StatusCode::Internal, "Missing response message."}, {},
       "code: 'Internal error', message: \"Missing response message.\""},
      {{StatusCode::NotFound, ""}, {}, "code: 'Some requested entity was not found'"},
      {{StatusCode::InvalidArgument, "say \"hi\" \\ now"}, {},
       "code: 'Client specified an invalid argument', message: \"say \\\"hi\\\" \\\\ now\""},
      {{StatusCode::Unknown, std::string("a\tb\r\nc\0d", 8)}, {},
       "code: 'Unknown error', message: \"a\\tb\\r\\nc\\0d\""},
      // Other characters that do not print; printable non-ASCII stays as it is.
      {{StatusCode::Aborted, "\x01 \xC2\xA0 \xE2\x80\x8B \xC3\xA9 'q'"}, {},
       "code: 'The operation was aborted', message: \"\\u{1} \\u{a0} \\u{200b} \xC3\xA9 'q'\""},
      {{StatusCode::Unavailable, "x"}, "transport error",
       "code: 'The service is currently unavailable', message: \"x\", source: transport error"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status, c.source), c.expected);
}

TEST(DashboardStatusText, EveryCodeHasItsDescription) {
  EXPECT_EQ(code_description(StatusCode::Ok), "The operation completed successfully");
  EXPECT_EQ(code_description(StatusCode::PermissionDenied),
            "The caller does not have permission to execute the specified operation");
  EXPECT_EQ(code_description(StatusCode::Unauthenticated),
            "The request does not have valid authentication credentials");
  // The loop runs over the numeric codes, so a code without a description fails here even if no
  // case names it.
  for (int code = 0; code <= 16; ++code) EXPECT_FALSE(code_description(static_cast<StatusCode>(code)).empty());
}

}  // namespace
}  // namespace olv_dashboard

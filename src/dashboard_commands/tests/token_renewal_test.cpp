// Access-token renewal: the expiry rule, and the renewed sign-in against a
// python3-grpcio dashboard.
#include <gtest/gtest.h>

#include <chrono>

#include "olv_dashboard/olv_dashboard_client/testing/peers.h"
#include "src/dashboard_commands/token_renewal.h"
#include "tools/testing/log_capture.h"

namespace olv::dashboard_client {
namespace {

namespace fs = std::filesystem;
using olv_dashboard::testing::Peer;

const fs::path kTmp = fs::path(OLV_TEST_TMP) / "dashboard_token_renewal";

// Base64url without padding. Only the low 6 bits of each shift are used, so bits already consumed
// may stay in acc and fall off its top. The two bytes of "{}", 0x7B 0x7D, give 30, 55 and, from
// the last 4 bits padded with zeros, 52: "e30".
std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // Two or four bits can be left over. They are shifted up and filled with zeros, because the
  // decoder under test refuses a last character whose spare bits are set.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

// The third segment is fixed text, not computed over the other two, so these tokens serve only
// code that does not verify signatures.
std::string token_with_payload(std::string_view payload) {
  return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(payload) + ".c2lnbmF0dXJl";
}

std::string token_expiring_at(std::int64_t exp) { return token_with_payload(R"({"sub":"u","exp":)" + std::to_string(exp) + "}"); }

// Drops the fraction, so the real clock may already be up to a second further on than the value
// returned.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

url::Url parse(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

TEST(ShouldRefreshToken, RenewsWhenLessThanAnHourAndASecondRemain) {
  const std::int64_t now = 1'800'000'000;
  // Close to the end of a second on purpose: the token at now + 3601 has just 3600.001 seconds
  // left and must still be kept, while now + 3600 must be renewed.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(now)) + std::chrono::milliseconds(999);
  EXPECT_FALSE(should_refresh_token(token_expiring_at(now + 3601), at));
  EXPECT_FALSE(should_refresh_token(token_expiring_at(now + 100000), at));
  EXPECT_TRUE(should_refresh_token(token_expiring_at(now + 3600), at));
  EXPECT_TRUE(should_refresh_token(token_expiring_at(now), at));
  EXPECT_TRUE(should_refresh_token(token_expiring_at(now - 5), at));
  EXPECT_TRUE(should_refresh_token(token_expiring_at(0), at));
  // The largest unsigned 64-bit value is a valid, far-off expiry. Read as a signed number it would
  // be -1 and look long expired.
  EXPECT_FALSE(should_refresh_token(token_with_payload(R"({"exp":18446744073709551615})"), at));
  // The signature is not looked at.
  EXPECT_FALSE(should_refresh_token(b64url("x") + "." + b64url(R"({"exp":1800003601})") + ".!!not base64!!", at));
  // A clock before the epoch forces renewal, although this same token was kept above and expires
  // far later than that clock.
  EXPECT_TRUE(should_refresh_token(token_expiring_at(now + 3601),
                                   std::chrono::system_clock::time_point(std::chrono::seconds(-10))));
}

TEST(ShouldRefreshToken, ATokenThatCannotBeInspectedIsRenewedAndTheCauseLogged) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const std::string head = b64url("{}");
  // Expires 100,000,000 seconds after `at`, so where a case uses this payload a renewal can come
  // only from the failed inspection, not from the expiry rule.
  const std::string ahead = b64url(R"({"exp":1900000000})");
  // Segments are counted before anything is decoded: "..." has an empty payload but is reported
  // for its count. An empty payload between two dots decodes to nothing and fails as JSON. Padding
  // and the characters + and / are refused. An exp that is not an unsigned 64-bit integer counts
  // as missing, including 18446744073709551616, one above the value accepted in the test before.
  const struct {
    std::string token;
    std::string cause;
  } cases[] = {
      {"", "JWT is missing a payload segment"},
      {"no-dots-at-all", "JWT is missing a payload segment"},
      {head + "." + ahead, "JWT is missing a signature segment"},
      {head + "." + ahead + ".sig.", "JWT has too many segments"},
      {"...", "JWT has too many segments"},
      {head + "..sig", "Failed to parse JWT payload JSON"},
      {head + "." + ahead + "=.sig", "Failed to decode JWT payload"},
      {head + ".eyJleHAiOjE5MDAwMDAwMDB9+.sig", "Failed to decode JWT payload"},
      {head + ".eyJleHAiOjE5MDAwMDAwMDB9/.sig", "Failed to decode JWT payload"},
      // "e30" is "{}"; "e31" has a leftover bit set.
      {head + ".e31.sig", "Failed to decode JWT payload"},
      {head + "." + b64url("not json") + ".sig", "Failed to parse JWT payload JSON"},
      {head + "." + b64url(R"([1900000000])") + ".sig", "JWT payload is missing exp claim"},
      {head + "." + b64url(R"({"iat":1})") + ".sig", "JWT payload is missing exp claim"},
      {head + "." + b64url(R"({"exp":"1900000000"})") + ".sig", "JWT payload is missing exp claim"},
      {head + "." + b64url(R"({"exp":-1})") + ".sig", "JWT payload is missing exp claim"},
      {head + "." + b64url(R"({"exp":1900000000.5})") + ".sig", "JWT payload is missing exp claim"},
      {head + "." + b64url(R"({"exp":1.9e9})") + ".sig", "JWT payload is missing exp claim"},
      {head + "." + b64url(R"({"exp":18446744073709551616})") + ".sig", "JWT payload is missing exp claim"},
  };
  for (const auto& c : cases) {
    if (c.cause.empty()) continue;
    // A new capture for each case, so the count of one below belongs to this token alone.
    test::LogCapture logs({"dashboard_client"});
    EXPECT_TRUE(should_refresh_token(c.token, at)) << c.token;
    EXPECT_EQ(logs.count("JWT expiry inspection failed, forcing refresh: " + c.cause), 1u) << c.token;
  }
}

// One gRPC peer serves the whole suite and its call list keeps growing, so a test that checks
// calls must count from the size it found at its start.
class TokenRenewal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto peer = Peer::grpc(kTmp);
    // A failure here returns with peer_ still null, and deleting null at teardown does nothing.
    ASSERT_TRUE(peer) << peer.error();
    peer_ = new Peer(std::move(*peer));
  }
  static void TearDownTestSuite() { delete peer_; }

  static url::Url peer_url() { return parse("http://127.0.0.1:" + std::to_string(peer_->port()) + "/"); }

  static inline Peer* peer_ = nullptr;
};

TEST_F(TokenRenewal, AGoodTokenComesBackWithoutAnyConnection) {
  // A port nobody listens on: a connection attempt would fail.
  auto gone = Peer::raw(kTmp);
  ASSERT_TRUE(gone);
  const auto address = parse("http://127.0.0.1:" + std::to_string(gone->port()));
  // The peer was started only to obtain a port number, which has to be read before this stop.
  gone->stop();
  // One second of margin over the threshold for the clock ticking meanwhile.
  const std::string token = token_expiring_at(now_seconds() + 3602);
  auto answer = jwt_check("ann", "right", address, token);
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(*answer, token);
}

TEST_F(TokenRenewal, ATokenNearItsEndIsReplacedByAFreshSignIn) {
  test::LogCapture logs({"dashboard_client"});
  // Earlier tests may have left calls in the shared peer.
  const std::size_t before = peer_->calls().size();
  auto answer = jwt_check("ann", "right", peer_url(), token_expiring_at(now_seconds() + 3600));
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(*answer, "fresh-token-for-ann");
  // Its own connection: probed with GetInfo, no token; then Login with the
  // placeholder.
  const auto calls = peer_->calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].method, "GetInfo");
  EXPECT_TRUE(calls[before].authorization.empty());
  EXPECT_EQ(calls[before + 1].method, "Login");
  EXPECT_EQ(calls[before + 1].authorization, std::vector<std::string>{"token"});

  // A string that is no JWT takes the same path as an expiring one: inspection fails, and the user
  // is signed in again.
  auto expired = jwt_check("ann", "right", peer_url(), "not a token");
  ASSERT_TRUE(expired);
  EXPECT_EQ(*expired, "fresh-token-for-ann");
  // The password must not show up in any log line captured during either sign-in.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("right"), std::string::npos) << line.text;
}

TEST_F(TokenRenewal, FailuresAnswerTheirOwnForms) {
  // The empty token cannot be inspected, so the check goes on to sign in, where the password is
  // refused.
  auto wrong = jwt_check("ann", "wrong", peer_url(), "");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().dump(), R"({"status":"login_error","message":"Invalid username or password"})");

  // A file URL carries no host, so this fails while the client is being set up. The answer
  // therefore has an "error" key where the refused password has "status".
  auto no_host = jwt_check("ann", "right", parse("file:///x"), "");
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().dump(), R"({"error":"client_connect","message":"host is required!"})");
}

}  // namespace
}  // namespace olv::dashboard_client

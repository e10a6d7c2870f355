// The dashboard client against independent peers: python3-grpcio for real
// calls (h2c, IPv6, TLS with a test authority) and python3-h2 for replies
// that break the rules one at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/olv_dashboard_client/src/dashboard_client.h"
#include "olv_dashboard/olv_dashboard_client/testing/peers.h"
#include "olv_dashboard/proto/status_text.h"

namespace olv_dashboard {
namespace {

namespace fs = std::filesystem;
using testing::Peer;

// Peers and the test authority each make a fresh folder of their own below this path, so the same
// path can be handed to several of them at once.
const fs::path kTmp = fs::path(OLV_TEST_TMP) / "dashboard_client";

// Sets both message limits explicitly, to 67108864 bytes (64 MiB), which is the number the
// oversize tests expect in their error texts. A client from `connect_within` has other limits: the
// time-limit test finds no encoding limit there at all. The check is EXPECT because ASSERT returns
// without a value and so only works in void functions.
DashboardClient client_for(transport::ChannelSettings settings) {
  auto channel = transport::Channel::create(std::move(settings));
  EXPECT_TRUE(channel.has_value()) << channel.error();
  return DashboardClient(*channel, ClientLimits{kClientMessageLimit, kClientMessageLimit});
}

// Sets only host and port, so TLS and all time limits stay at the defaults of `ChannelSettings`.
// An IPv6 host is passed in brackets, as "[::1]".
DashboardClient plain_client(std::uint16_t port, std::string host = "127.0.0.1") {
  transport::ChannelSettings s;
  s.host = std::move(host);
  s.port = port;
  return client_for(std::move(s));
}

// The peers start once for the whole suite and every test of this fixture shares them. The call
// log of `grpc_` therefore grows from test to test, so a test that reads it must note the size
// first and look only at what comes after.
class DashboardClientTest : public ::testing::Test {
 protected:
  // The authority comes first because the TLS peer needs its certificate files. A failing ASSERT
  // leaves this function at once, and the pointers not yet assigned stay null.
  static void SetUpTestSuite() {
    auto ca = testing::make_test_authority(kTmp / "ca");
    ASSERT_TRUE(ca) << ca.error();
    // The copy shares ownership of the authority's folder through `dir`, so the certificate and
    // key files outlive the local `ca`.
    authority_ = new testing::TestAuthority(*ca);
    auto plain = Peer::grpc(kTmp);
    ASSERT_TRUE(plain) << plain.error();
    grpc_ = new Peer(std::move(*plain));
    // Passes the paths of the certificate and key files, not their PEM text.
    auto tls = Peer::grpc(kTmp, std::pair{ca->cert_file.string(), ca->key_file.string()});
    ASSERT_TRUE(tls) << tls.error();
    grpc_tls_ = new Peer(std::move(*tls));
    auto raw = Peer::raw(kTmp);
    ASSERT_TRUE(raw) << raw.error();
    raw_ = new Peer(std::move(*raw));
  }
  // The authority goes last, so its folder is still there while the TLS peer shuts down. Deleting
  // a null pointer does nothing, so this also works after a setup that stopped halfway.
  static void TearDownTestSuite() {
    delete grpc_;
    delete grpc_tls_;
    delete raw_;
    delete authority_;
  }

  // Returns a fresh copy of the settings, which a test may change before making its client, as the
  // untrusted-server test does by dropping the extra root.
  static transport::ChannelSettings tls_settings(std::string host) {
    transport::ChannelSettings s;
    s.host = std::move(host);
    s.port = grpc_tls_->port();
    s.tls = true;
    s.extra_roots_pem = authority_->ca_pem;
    s.call_deadline = std::chrono::seconds(30);
    s.connect_timeout = std::chrono::seconds(10);
    return s;
  }

  // Static because googletest builds a new fixture object for each test, while the peers have to
  // last for the whole suite.
  static inline Peer* grpc_ = nullptr;
  static inline Peer* grpc_tls_ = nullptr;
  static inline Peer* raw_ = nullptr;
  static inline testing::TestAuthority* authority_ = nullptr;
};

// These are templates so that a missing method makes the requires-expression false. With a
// concrete type instead of `C`, the same expression would be a compile error.
template <class C>
constexpr bool kHasUploadChunk = requires(C c) { c.upload_chunk(UploadChunkObj{}); };
template <class C>
constexpr bool kHasCountWorkspaceFiles = requires(C c) { c.count_workspace_files(ListWorkspaceFilesObj{}); };
template <class C>
constexpr bool kHasListDir = requires(C c) { c.list_dir(ListDirObj{}); };
template <class C>
constexpr bool kHasSearchUserByUsername = requires(C c) { c.search_user_by_username(SearchUserByUsernameObj{}); };

// Needs no peer, hence plain TEST. The 91 operations must split into 80 for the client and 11 for
// the server only. The static_asserts then sample the class itself at compile time: two methods
// that must exist and two that must not.
TEST(DashboardClientOperations, EightyOfTheNinetyOneHaveAMethod) {
  std::size_t client = 0;
  std::vector<std::string_view> server_only;
  for (std::size_t k = 0; k < kOperations.size(); ++k) {
    if (is_client_operation(k)) {
      ++client;
    } else {
      server_only.push_back(kOperations[k].name);
    }
  }
  EXPECT_EQ(kOperations.size(), 91u);
  EXPECT_EQ(client, 80u);
  // The comparison is ordered: `kServerOnlyOperations` has to list its names in the order in which
  // they appear in `kOperations`.
  EXPECT_EQ(server_only, std::vector<std::string_view>(kServerOnlyOperations.begin(), kServerOnlyOperations.end()));
  static_assert(kHasUploadChunk<DashboardClient> && kHasCountWorkspaceFiles<DashboardClient>);
  static_assert(!kHasListDir<DashboardClient> && !kHasSearchUserByUsername<DashboardClient>);
}

TEST_F(DashboardClientTest, EchoOverH2cAndIpv6) {
  auto client = plain_client(grpc_->port());
  auto reply = client.echo(EchoObj{"hello"});
  ASSERT_TRUE(reply) << status_text(reply.error());
  EXPECT_EQ(reply->message.result, "hello");
  EXPECT_EQ(reply->message.status, "echo");
  EXPECT_EQ(reply->metadata.get("content-type"), "application/grpc");

  // A port of 0 means the peer has no IPv6 listener. The skip sits here, not at the top, so that
  // the IPv4 half has already been checked when the test is reported as skipped.
  if (grpc_->port6() == 0) GTEST_SKIP() << "no IPv6 loopback";
  auto v6 = plain_client(grpc_->port6(), "[::1]");
  auto info = v6.get_info(GetInfoObj{});
  ASSERT_TRUE(info) << status_text(info.error());
  ASSERT_TRUE(info->message.info.has_value());
  EXPECT_EQ(info->message.info->name, "Private dashboard");
}

TEST_F(DashboardClientTest, EchoOverTlsTrustingTheTestAuthority) {
  // The test certificate is issued for both names, so the loop covers matching by host name and by
  // IP address.
  for (std::string host : {"localhost", "127.0.0.1"}) {
    auto client = client_for(tls_settings(host));
    auto reply = client.echo(EchoObj{"over tls"});
    ASSERT_TRUE(reply) << host << ": " << status_text(reply.error());
    EXPECT_EQ(reply->message.result, "over tls");
  }
}

TEST_F(DashboardClientTest, TlsRefusesAnUntrustedServer) {
  auto settings = tls_settings("localhost");
  // Without the extra root nothing vouches for the test CA. Making the client still succeeds; the
  // refusal shows up as the error of the first call.
  settings.extra_roots_pem.clear();
  auto client = client_for(settings);
  auto reply = client.echo(EchoObj{"x"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, StatusCode::Unavailable);
  EXPECT_NE(reply.error().message.find("TLS handshake"), std::string::npos) << reply.error().message;
}

// Sends each token in an AddModel call and compares what the server logged, byte for byte. The
// last three calls carry no token and must arrive with no "authorization" entry at all, which
// differs from the empty token, logged as one empty value.
TEST_F(DashboardClientTest, TheTokenTravelsExactlyAsGiven) {
  auto client = plain_client(grpc_->port());
  const std::size_t before = grpc_->calls().size();
  // "Bearer xyz" shows that no scheme is added or stripped. The tab and the two bytes above 0x7f
  // mark what is still allowed, next to the control bytes that the following test expects to be
  // refused.
  const std::vector<std::string> tokens{"eyJ.abc.def", "Bearer xyz", "", "tab\there", "caf\xc3\xa9"};
  for (const auto& token : tokens) {
    auto request = authorized(AddModelObj{}, token);
    ASSERT_TRUE(request);
    // A second token replaces the first.
    auto again = authorized(AddModelObj{}, "first");
    ASSERT_TRUE(again && add_authorization(*again, token));
    EXPECT_EQ(again->metadata.get_all("authorization").size(), 1u);
    ASSERT_TRUE(client.add_model(std::move(*again))) << token;
  }
  ASSERT_TRUE(client.echo(EchoObj{"no token"}));
  ASSERT_TRUE(client.get_info(GetInfoObj{}));
  ASSERT_TRUE(client.forgot_password(ForgotPasswordObj{}));
  auto calls = grpc_->calls();
  // With 5 tokens and 3 calls without one, a log that held 2 entries before must now hold 10:
  // entries 2 to 6 are AddModel and 7 to 9 have no token.
  ASSERT_EQ(calls.size(), before + tokens.size() + 3);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(calls[before + i].method, "AddModel");
    EXPECT_EQ(calls[before + i].authorization, std::vector<std::string>{tokens[i]});
  }
  for (std::size_t i = before + tokens.size(); i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].authorization.empty()) << calls[i].method;
  }
}

TEST_F(DashboardClientTest, ATokenWithAControlByteIsRefusedAndNothingIsSent) {
  // The explicit length 3 keeps the NUL byte inside the string; built from the literal alone, it
  // would end at "a". 0x1f and 0x7f are the last control byte below the space and the one after
  // the printable ASCII range.
  for (std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f"),
                            std::string("\x1f")}) {
    transport::Request<AddModelObj> request{AddModelObj{}, {}, {}};
    // An earlier value is put in first, to show that a refused token leaves the request as it was
    // and does not remove the old entry.
    request.metadata.append("authorization", "old");
    auto added = add_authorization(request, token);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, StatusCode::Unauthenticated);
    EXPECT_EQ(request.metadata.get_all("authorization"), std::vector<std::string_view>{"old"});
  }
  const std::size_t before = grpc_->calls().size();
  auto client = plain_client(grpc_->port());
  auto request = authorized(AddModelObj{}, "a\nb");
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().code, StatusCode::Unauthenticated);
  // The Echo is a marker: if it is the only new entry in the server's log, the refused request
  // never went out.
  ASSERT_TRUE(client.echo(EchoObj{"after"}));
  auto calls = grpc_->calls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().method, "Echo");
}

TEST_F(DashboardClientTest, ServerStatusesComeBackUnchanged) {
  auto client = plain_client(grpc_->port());
  // The two logins share one client, so the second also shows that an error status does not spoil
  // it for later calls.
  auto reply = client.login(LoginObj{"someone", std::nullopt, "wrong"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, StatusCode::Unauthenticated);
  EXPECT_EQ(reply.error().message, "Invalid username or password");
  auto ok = client.login(LoginObj{"someone", std::nullopt, "right"});
  ASSERT_TRUE(ok) << status_text(ok.error());
  EXPECT_EQ(ok->message.token, "fresh-token-for-someone");
}

// One way for the raw peer to answer, named by the "x-mode" it is sent, and the status the client
// must turn it into.
struct RuleCase {
  std::string mode;
  StatusCode code;
  std::string message;  // a prefix for the decoder's text
};

TEST_F(DashboardClientTest, ResponseRules) {
  // The oversized case announces 67108865 bytes, one more than the limit of 67108864. In
  // error_after_message a message does arrive, but the status in the trailers decides and the call
  // fails.
  const std::vector<RuleCase> cases{
      {"trailers_only_ok", StatusCode::Internal, "Missing response message."},
      {"trailers_only_error", StatusCode::PermissionDenied, "not yours\xe2\x9c\x93"},
      {"http_404", StatusCode::Unimplemented, "grpc-status header missing, mapped from HTTP status code 404"},
      {"http_503", StatusCode::Unavailable, "grpc-status header missing, mapped from HTTP status code 503"},
      {"no_status", StatusCode::Unknown,
       "protocol error: missing grpc-status trailer, stream was terminated without a final status (possible "
       "truncation by a proxy or load balancer)"},
      {"oversized", StatusCode::OutOfRange,
       "Error, decoded message length too large: found 67108865 bytes, the limit is: 67108864 bytes"},
      {"compressed_flag", StatusCode::Internal,
       "protocol error: received message with compressed-flag but no grpc-encoding was specified"},
      {"bad_flag", StatusCode::Internal,
       "protocol error: received message with invalid compression flag: 7 (valid flags are 0 and 1) while "
       "receiving response with status: 200"},
      {"gzip", StatusCode::Unimplemented, "Content is compressed with `gzip` which isn't supported"},
      {"error_after_message", StatusCode::NotFound, "gone"},
      {"garbage", StatusCode::Internal, "failed to decode Protobuf message"},
  };
  // One client serves all cases, so each also runs on what the failures before it left behind.
  auto client = plain_client(raw_->port());
  for (const auto& c : cases) {
    transport::Request<EchoObj> request{EchoObj{"x"}, {}, {}};
    request.metadata.append("x-mode", c.mode);
    auto reply = client.echo(std::move(request));
    ASSERT_FALSE(reply) << c.mode;
    EXPECT_EQ(reply.error().code, c.code) << c.mode << ": " << reply.error().message;
    // Compares only as many characters as the case gives, so "failed to decode Protobuf message"
    // may be followed by detail. A reply shorter than the expected text still fails, since
    // `substr` then returns all of it.
    EXPECT_EQ(reply.error().message.substr(0, c.message.size()), c.message) << c.mode;
    if (c.mode == "trailers_only_ok") {
      EXPECT_EQ(status_text(reply.error()), "code: 'Internal error', message: \"Missing response message.\"");
    }
    if (c.mode == "gzip") {
      // Exact equality: the error carries this one entry, naming the only encoding the client
      // accepts, and nothing else.
      EXPECT_EQ(reply.error().metadata,
                (std::vector<std::pair<std::string, std::string>>{{"grpc-accept-encoding", "identity"}}));
    }
    if (c.mode == "trailers_only_error") {
      // Searched for, not compared whole, because the error may carry further metadata beside the
      // peer's own entry.
      EXPECT_NE(std::find(reply.error().metadata.begin(), reply.error().metadata.end(),
                          std::pair<std::string, std::string>{"x-extra", "1"}),
                reply.error().metadata.end());
    }
  }
  // The connection keeps serving after every failure above.
  for (std::string mode : {"ok", "two_messages"}) {
    transport::Request<EchoObj> request{EchoObj{"x"}, {}, {}};
    request.metadata.append("x-mode", mode);
    auto reply = client.echo(std::move(request));
    ASSERT_TRUE(reply) << mode << ": " << status_text(reply.error());
    EXPECT_EQ(reply->message, (StandardReply{"r", "s"}));
  }
}

TEST_F(DashboardClientTest, DeadlineEndsTheCallAndTheClientGoesOn) {
  // Long enough that the answered call after it never runs into it, even on
  // a machine busy with the whole suite.
  const auto deadline = std::chrono::milliseconds(1500);
  transport::ChannelSettings s;
  s.host = "127.0.0.1";
  s.port = raw_->port();
  s.call_deadline = deadline;
  auto client = client_for(s);
  transport::Request<EchoObj> silent{EchoObj{"x"}, {}, {}};
  silent.metadata.append("x-mode", "silent");
  // The steady clock cannot be set back or forward, so a change of the system time does not
  // distort the measured wait.
  const auto start = std::chrono::steady_clock::now();
  auto reply = client.echo(std::move(silent));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  // A deadline enforced by the client is reported as Cancelled with this text, not as
  // DeadlineExceeded. Callers that tell time-outs apart rely on the pair.
  EXPECT_EQ(reply.error().code, StatusCode::Cancelled);
  EXPECT_EQ(reply.error().message, "Timeout expired");
  EXPECT_GE(took, deadline);
  // The wait must last at least 1.5 s and less than 11.5 s. The wide upper bound leaves room for a
  // slow machine and still catches a call that ignores its deadline.
  EXPECT_LT(took, deadline + std::chrono::seconds(10));
  auto next = client.echo(EchoObj{"x"});
  EXPECT_TRUE(next) << status_text(next.error());
}

TEST_F(DashboardClientTest, RefusedConnectionAndOversizedRequest) {
  // A port nobody listens on: the peer's, once it is stopped.
  auto gone = Peer::raw(kTmp / "gone");
  ASSERT_TRUE(gone);
  const std::uint16_t port = gone->port();
  gone->stop();
  auto client = plain_client(port);
  auto reply = client.echo(EchoObj{"x"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, StatusCode::Unavailable) << reply.error().message;

  // The text alone fills the limit of 67108864 bytes, and the field's tag and length in the
  // encoding push the message over it.
  EchoObj big{std::string(kClientMessageLimit, 'a')};
  auto refused = client.echo(big);
  ASSERT_FALSE(refused);
  // The client still points at the stopped peer, yet the code is OutOfRange and not Unavailable:
  // the size is checked without a working connection.
  EXPECT_EQ(refused.error().code, StatusCode::OutOfRange);
  EXPECT_EQ(refused.error().message, "Error, encoded message length too large: found " +
                                         std::to_string(big.encoded_len()) + " bytes, the limit is: 67108864 bytes");
}

// A listener that takes connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which asks the kernel for any free one. The actual
    // number is read back with getsockname after the bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The time-limited calls return two layers. An empty outer value means that the limit ran out;
// otherwise the inner value holds the result or the call's own error. Each part below checks the
// layers separately.
TEST_F(DashboardClientTest, TimeLimitedConnectAndEcho) {
  using namespace std::chrono_literals;
  auto connected = DashboardClient::connect_within("http://127.0.0.1:" + std::to_string(grpc_->port()), 10s);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(*connected) << status_text(connected->error());
  EXPECT_EQ((*connected)->limits().decoding, kDefaultClientDecodingLimit);
  EXPECT_FALSE((*connected)->limits().encoding.has_value());
  auto echo = (*connected)->echo_within(EchoObj{"dashboard_test"}, 5s);
  ASSERT_TRUE(echo);
  ASSERT_TRUE(*echo) << status_text(echo->error());
  EXPECT_EQ((*echo)->message.result, "dashboard_test");

  // A refused connection is an error, not a time-out; so is an address
  // without a host.
  auto gone = Peer::raw(kTmp / "gone");
  ASSERT_TRUE(gone);
  const std::uint16_t refused_port = gone->port();
  gone->stop();
  auto refused = DashboardClient::connect_within("http://127.0.0.1:" + std::to_string(refused_port), 10s);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().code, StatusCode::Unavailable);
  auto no_host = DashboardClient::connect_within("file:///x", 10s);
  ASSERT_TRUE(no_host);
  EXPECT_FALSE(*no_host);

  // A server that never answers: the limit ends the echo, and a TLS
  // handshake that never completes ends the connect.
  SilentListener silent;
  // Kept short because the test waits it out twice, once for the echo and once for the handshake.
  // Only the lower bound is checked, so a slow machine cannot fail it.
  const auto limit = 400ms;
  transport::ChannelSettings s;
  s.host = "127.0.0.1";
  s.port = silent.port();
  auto client = client_for(s);
  auto start = std::chrono::steady_clock::now();
  // Over plain TCP the kernel accepts the connection, so what runs into the limit is the wait for
  // an answer.
  auto late = client.echo_within(EchoObj{"x"}, limit);
  EXPECT_FALSE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  start = std::chrono::steady_clock::now();
  // With https the connect includes the TLS handshake. The listener never sends its side of it, so
  // the limit has to end the connect itself.
  auto handshake = DashboardClient::connect_within("https://127.0.0.1:" + std::to_string(silent.port()), limit);
  EXPECT_FALSE(handshake);
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
}

TEST_F(DashboardClientTest, CopiesCallSideBySideOnOneConnection) {
  auto client = plain_client(grpc_->port());
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 8; ++i) {
    // `std::launch::async` forces a thread per call; a deferred task would run only inside
    // `get()`, one after the other. Each task owns a copy of the client, and its own text "n0" to
    // "n7" would reveal an answer delivered to the wrong caller.
    calls.push_back(std::async(std::launch::async, [copy = client, i]() mutable {
      auto reply = copy.echo(EchoObj{"n" + std::to_string(i)});
      return reply && reply->message.result == "n" + std::to_string(i);
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
}

}  // namespace
}  // namespace olv_dashboard

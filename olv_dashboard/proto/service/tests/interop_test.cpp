// The dashboard server against independent peers: Debian's gRPC C++ (generic
// stub, h2c and TLS), python3-grpcio (calls, statuses, reflection), npm's
// @grpc/grpc-js, python3-h2 for raw frames and nghttp for the header order.
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/reflection.h"
#include "olv_dashboard/proto/service/unimplemented_dashboard.h"
#include "olv_dashboard/transport/server.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv_dashboard {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Echo as the service defines it; DeleteGroup fails with a message that
// needs percent-encoding.
class PeerDashboard final : public UnimplementedDashboard {
 public:
  // Every echo test depends on this fixed pair: the request text in the first field and "ok" in
  // the second.
  CallResult<StandardReply> echo(Request<EchoObj> request) const override {
    return transport::reply(StandardReply{request.message.msg, "ok"});
  }
  // The message mixes a space, a backtick and the two UTF-8 bytes of one accented letter, so a
  // peer that reads it back unchanged has undone the escaping of both ASCII and non-ASCII bytes.
  CallResult<StandardReply> delete_group(Request<DeleteGroupObj>) const override {
    return std::unexpected(Status{StatusCode::NotFound, "a b`c\xc3\xa9", {}, {}});
  }
};

// Shared by every run: the npm packages of the grpc-js peer, installed once.
const fs::path kTmp = fs::path(OLV_TEST_TMP) / "dashboard_service_interop";

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// they are on disk.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a peer and reads the JSON document it prints last.
json run_peer(std::vector<std::string> argv) {
  olv::test::ProcessOptions options;
  options.argv = std::move(argv);
  auto result = olv::test::run_command(options);
  // When the command cannot be run at all, the failure is recorded and a null document returned,
  // so a caller that compares the result with an expected object fails as well.
  if (!result) {
    ADD_FAILURE() << result.error();
    return {};
  }
  const std::string& out = result->output;
  // Other output may come before the document, so the search goes backwards for the last line that
  // starts with a brace. For "note\n{...}" it finds position 4 and the document starts at 5. With
  // no such line the whole output is parsed, which covers a document on the first line. A peer
  // must therefore not start an inner line of its document with a brace.
  const auto start = out.rfind("\n{");
  const std::string doc = out.substr(start == std::string::npos ? 0 : start + 1);
  // With exceptions off, a parse error gives a discarded value, which lets the next line report
  // the peer's full output instead of an exception without it.
  json parsed = json::parse(doc, nullptr, false);
  if (parsed.is_discarded()) ADD_FAILURE() << "peer output: " << out;
  return parsed;
}

// One plain and one TLS server serve all tests of a process. They are static because
// SetUpTestSuite is static and runs before any fixture object exists.
class DashboardInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kTmp);
    // Each test runs in a process of its own, several at once under ctest -j:
    // the certificate is made in a folder of this process, never rewritten
    // under a server that another process is starting.
    auto dir = olv::test::TempDir::create(kTmp, "run");
    // A failed ASSERT only leaves this function. The server pointers then stay null, and SetUp
    // turns that into a failure.
    ASSERT_TRUE(dir) << dir.error();
    dir_ = new olv::test::TempDir(std::move(*dir));
    // A self-signed certificate for localhost and 127.0.0.1 that only these tests trust.
    olv::test::ProcessOptions openssl;
    // The key is written without a passphrase (-nodes), so its PEM text can go straight into the
    // server settings. The certificate names both the host name and the address, since the servers
    // listen on 127.0.0.1.
    openssl.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", (*dir_ / "key.pem").string(), "-out", (*dir_ / "cert.pem").string()};
    auto made = olv::test::run_command(openssl);
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->output : made.error());
    // start() returns null after recording a failure, and release() passes that null on. From here
    // the raw pointers own the servers until TearDownTestSuite.
    plain_ = start(std::nullopt).release();
    // The certificate comes first, the key second.
    transport::TlsSettings tls{read_file(*dir_ / "cert.pem"), read_file(*dir_ / "key.pem")};
    tls_ = start(tls).release();
  }
  static void TearDownTestSuite() {
    // The servers go before the folder that holds their certificate and key. Deleting a null
    // pointer does nothing, so this also works after a setup that stopped halfway.
    delete plain_;
    delete tls_;
    delete dir_;
    plain_ = tls_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(plain_ && tls_) << "the servers did not start"; }

  // Without TLS settings the server speaks h2c. The function returns a value, so it cannot use
  // ASSERT macros; it records failures with ADD_FAILURE and returns null.
  static std::unique_ptr<transport::Server> start(std::optional<transport::TlsSettings> tls) {
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide. The tests ask the running server for the number through port().
    auto listener = transport::Listener::bind("127.0.0.1", 0);
    if (!listener) {
      ADD_FAILURE() << listener.error();
      return nullptr;
    }
    transport::ServerOptions options;
    auto reflection = ReflectionService::build_default();
    EXPECT_TRUE(reflection) << reflection.error();
    options.services.push_back(*reflection);
    // Both limits are raised to 64 MiB. The "oversized" case of the raw HTTP/2 test relies on
    // this, as its expected message quotes 67108864 bytes.
    options.services.push_back(std::make_shared<DashboardServer>(
        DashboardServer(std::make_shared<PeerDashboard>())
            .with_decoding_limit(kLocalDashboardMessageLimit)
            .with_encoding_limit(kLocalDashboardMessageLimit)));
    options.tls = std::move(tls);
    auto server = transport::Server::start(std::move(*listener), std::move(options));
    if (!server) {
      ADD_FAILURE() << server.error();
      return nullptr;
    }
    return std::move(*server);
  }

  static std::string port(const transport::Server* s) { return std::to_string(s->port()); }

  static inline transport::Server* plain_ = nullptr;
  static inline transport::Server* tls_ = nullptr;
  static inline olv::test::TempDir* dir_ = nullptr;
};

// Echo through gRPC C++'s generic stub: the request and reply as raw bytes.
std::pair<grpc::Status, StandardReply> cpp_echo(const std::shared_ptr<grpc::Channel>& channel, std::string msg) {
  grpc::GenericStub stub(channel);
  Bytes request;
  // The generic stub knows nothing of message types, so the request is encoded here and the reply
  // decoded below with the dashboard's own code.
  EXPECT_TRUE(EchoObj{std::move(msg)}.encode(request));
  grpc::Slice slice(request.data(), request.size());
  grpc::ByteBuffer in(&slice, 1), out;
  grpc::ClientContext context;
  // A server that never answers ends the call with an error status after ten seconds, so the wait
  // below cannot hang for good.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, "/olv_dashboard.Dashboard/Echo", grpc::StubOptions(), &in, &out,
                 [&](grpc::Status s) { done.set_value(std::move(s)); });
  // The callback fires on a thread of gRPC. Waiting here keeps the context, both buffers and the
  // promise, which are all locals, alive until the call is over.
  grpc::Status status = done.get_future().get();
  std::vector<grpc::Slice> slices;
  Bytes reply;
  // A received buffer may be split into several slices, so they are joined before decoding. After
  // a failed call the reply stays empty.
  if (status.ok() && out.Dump(&slices).ok()) {
    for (const auto& s : slices) reply.insert(reply.end(), s.begin(), s.end());
  }
  // A reply that does not decode becomes a default StandardReply, which differs from what the
  // tests expect and so fails their comparison.
  return {status, StandardReply::decode(reply).value_or(StandardReply{})};
}

TEST_F(DashboardInterop, GrpcCppGenericStubCallsEchoOverH2c) {
  auto channel = grpc::CreateChannel("127.0.0.1:" + port(plain_), grpc::InsecureChannelCredentials());
  auto [status, reply] = cpp_echo(channel, "from gRPC C++");
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply, (StandardReply{"from gRPC C++", "ok"}));
}

TEST_F(DashboardInterop, GrpcCppGenericStubCallsEchoOverTls) {
  grpc::SslCredentialsOptions ssl;
  // The certificate is self-signed, so it serves as its own root.
  ssl.pem_root_certs = read_file(*dir_ / "cert.pem");
  grpc::ChannelArguments args;
  // The channel dials an IP address; the override makes the client check the certificate against
  // "localhost" instead.
  args.SetSslTargetNameOverride("localhost");
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + port(tls_), grpc::SslCredentials(ssl), args);
  auto [status, reply] = cpp_echo(channel, "over TLS");
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply, (StandardReply{"over TLS", "ok"}));
}

const std::string kPython = "/usr/bin/python3";
const std::string kPeers = OLV_SOURCE_DIR "/olv_dashboard/proto/service/tests/grpc_peers.py";
// The modes that go through grpcio get this folder as their first argument. The "h2" mode works on
// raw frames and takes the port directly.
const std::string kPb2 = OLV_DASHBOARD_PYTHON_DIR;

TEST_F(DashboardInterop, PythonGrpcioCallsEchoOverH2cAndTls) {
  // The accented letter is two bytes in UTF-8 and has to survive protobuf, Python and the JSON
  // output.
  EXPECT_EQ(run_peer({kPython, kPeers, "echo", kPb2, port(plain_), "caf\xc3\xa9"}),
            (json{{"result", "caf\xc3\xa9"}, {"status", "ok"}}));
  // The extra last argument, the certificate's path, goes with the TLS port.
  EXPECT_EQ(run_peer({kPython, kPeers, "echo", kPb2, port(tls_), "tls", (*dir_ / "cert.pem").string()}),
            (json{{"result", "tls"}, {"status", "ok"}}));
}

TEST_F(DashboardInterop, PythonGrpcioReadsStatusesAndTheUnimplementedAnswer) {
  // NotFound is code 5. The details are compared in their original form, after the client has
  // undone the percent-encoding.
  EXPECT_EQ(run_peer({kPython, kPeers, "status", kPb2, port(plain_), "/olv_dashboard.Dashboard/DeleteGroup"}),
            (json{{"code", 5}, {"details", "a b`c\xc3\xa9"}}));
  // Paths are case-sensitive, so "echo" names no operation. The answer is code 12 with no message,
  // which the client shows as empty details.
  EXPECT_EQ(run_peer({kPython, kPeers, "status", kPb2, port(plain_), "/olv_dashboard.Dashboard/echo"}),
            (json{{"code", 12}, {"details", ""}}));
  // GetInfo is a real operation that PeerDashboard does not override, so the code is again 12 but
  // the base class supplies a text. The details tell the two cases apart.
  EXPECT_EQ(run_peer({kPython, kPeers, "status", kPb2, port(plain_), "/olv_dashboard.Dashboard/GetInfo"}),
            (json{{"code", 12}, {"details", "operation GetInfo is not implemented"}}));
}

TEST_F(DashboardInterop, ReflectionClientListsTheServiceAndResolvesItsFile) {
  // If the peer could not be run, r is null. Indexing a null, non-const document yields null
  // members, so the checks below fail one by one instead of throwing.
  json r = run_peer({kPython, kPeers, "reflect", kPb2, port(plain_)});
  EXPECT_EQ(r["count"], 6);
  EXPECT_EQ(r["valid_host"], "h");
  EXPECT_EQ(r["original_list"], true);
  // The order of this list is part of the check. It is not the order in which start() registers
  // the services: build_default() takes no arguments and knows nothing of that list.
  EXPECT_EQ(r["services"], (json{"olv_dashboard.Dashboard", "grpc.reflection.v1.ServerReflection"}));
  EXPECT_EQ(r["files"], (json{1, 1, 1}));
  EXPECT_EQ(r["file"], "olv_dashboard.proto");
  EXPECT_EQ(r["package"], "olv_dashboard");
  EXPECT_EQ(r["methods"], 91);
  EXPECT_EQ(r["first_method"], "RegisterUser");
  EXPECT_EQ(r["echo_input"], "olv_dashboard.EchoObj");
  EXPECT_EQ(r["commented"], true);
  // An unknown symbol yields an error pair of code 5 and a text.
  EXPECT_EQ(r["missing"], (json{5, "symbol not found"}));
  // The reflection protocol describes itself too, because the default index also holds its own
  // descriptor set.
  EXPECT_EQ(r["own_file"], "grpc/reflection/v1/reflection.proto");
}

TEST_F(DashboardInterop, GrpcJsCallsEchoOverH2c) {
  // The peer's packages come from the committed lockfile, installed once per build folder.
  const fs::path node_dir = kTmp / "node";
  // The package's folder marks a finished installation, and later runs skip npm when it is there.
  if (!fs::exists(node_dir / "node_modules" / "@grpc" / "grpc-js")) {
    fs::create_directories(node_dir);
    const fs::path src = OLV_SOURCE_DIR "/olv_dashboard/proto/service/tests/node";
    // The manifests are copied so that npm writes node_modules into the build folder and not into
    // the source tree. Overwriting lets a run go ahead where an earlier one copied the files but
    // did not finish.
    for (const char* name : {"package.json", "package-lock.json"}) {
      fs::copy_file(src / name, node_dir / name, fs::copy_options::overwrite_existing);
    }
    olv::test::ProcessOptions npm;
    npm.argv = {"npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--prefix", node_dir.string()};
    auto installed = olv::test::run_command(npm);
    ASSERT_TRUE(installed && installed->exit_code == 0) << (installed ? installed->output : installed.error());
  }
  const std::string script = OLV_SOURCE_DIR "/olv_dashboard/proto/service/tests/node/echo_client.js";
  olv::test::ProcessOptions node;
  node.argv = {"node", script, port(plain_), "from grpc-js"};
  // The script stays in the source tree, and Node's normal search upwards from there would not
  // find packages in the build folder.
  node.env["NODE_PATH"] = (node_dir / "node_modules").string();
  auto result = olv::test::run_command(node);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0) << result->output;
  // The document is searched for as exact text, so other output does not matter, but spacing and
  // key order do.
  EXPECT_NE(result->output.find(R"({"result":"from grpc-js","status":"ok"})"), std::string::npos) << result->output;
}

// Header fields as the peer lists them: name and value pairs, in order.
json fields(std::initializer_list<std::pair<std::string, std::string>> list) {
  // The arrays are built explicitly because the JSON library turns a braced list of
  // string-and-value pairs into an object, which would lose the field order and any repeated name.
  json out = json::array();
  for (const auto& [name, value] : list) out.push_back(json::array({name, value}));
  return out;
}

TEST_F(DashboardInterop, RawHttp2FromPythonH2) {
  json r = run_peer({kPython, kPeers, "h2", port(plain_)});
  // This is the shape of an answer made of headers alone: no data, the stream ended, no trailers.
  // The status then sits in the header block.
  const json status_only = {{"data", 0}, {"ended", true}, {"trailers", nullptr}};
  auto headers_of = [](const json& response) { return response["headers"]; };
  auto shape = [](const json& response) {
    return json{{"data", response["data"]}, {"ended", response["ended"]}, {"trailers", response["trailers"]}};
  };
  EXPECT_EQ(headers_of(r["empty"]), fields({{":status", "200"},
                                          {"content-type", "application/grpc"},
                                          {"grpc-status", "13"},
                                          {"grpc-message", "Missing%20request%20message."}}));
  EXPECT_EQ(shape(r["empty"]), status_only);
  // The refusal also names the encoding the server does accept, a field the other refusals here do
  // not carry.
  EXPECT_EQ(headers_of(r["gzip"]),
            fields({{":status", "200"},
                  {"content-type", "application/grpc"},
                  {"grpc-accept-encoding", "identity"},
                  {"grpc-status", "12"},
                  {"grpc-message", "Content%20is%20compressed%20with%20%60gzip%60%20which%20isn't%20supported"}}));
  // One byte over the limit: 64 * 1024 * 1024 is 67108864. In the text "%20" is an escaped space,
  // so "%2067108865" reads as a space and then 67108865. The literal is split inside the last such
  // escape.
  EXPECT_EQ(headers_of(r["oversized"]),
            fields({{":status", "200"},
                  {"content-type", "application/grpc"},
                  {"grpc-status", "11"},
                  {"grpc-message",
                   "Error,%20decoded%20message%20length%20too%20large:%20found%2067108865%20bytes,%20the%20limit%20is:%"
                   "2067108864%20bytes"}}));
  EXPECT_EQ(shape(r["oversized"]), status_only);
  EXPECT_EQ(headers_of(r["flagged"]),
            fields({{":status", "200"},
                  {"content-type", "application/grpc"},
                  {"grpc-status", "13"},
                  {"grpc-message",
                   "protocol%20error:%20received%20message%20with%20compressed-flag%20but%20no%20grpc-encoding%20was%"
                   "20specified"}}));
  // Once a reply message is sent, the status can no longer be in the headers and moves to the
  // trailers.
  EXPECT_EQ(headers_of(r["with_trailers"]), fields({{":status", "200"}, {"content-type", "application/grpc"}}));
  EXPECT_EQ(r["with_trailers"]["trailers"], fields({{"grpc-status", "0"}}));
  // Five bytes of message prefix, then 3 for "z" (key, length, one character) and 4 for "ok".
  EXPECT_EQ(r["with_trailers"]["data"], 5 + 7);  // StandardReply{"z", "ok"}
}

TEST_F(DashboardInterop, NghttpSeesStatusTwelveThenContentTypeForUnknownPaths) {
  const fs::path body = *dir_ / "empty_message";
  // Five zero bytes are one empty message: flag 0, length 0. The length is given because the
  // literal consists of NULs. The temporary stream closes at the end of the statement, so the file
  // is complete before nghttp reads it.
  std::ofstream(body, std::ios::binary).write("\0\0\0\0\0", 5);
  for (std::string path : {"echo", "Echo/", "%45cho", ""}) {
    olv::test::ProcessOptions nghttp;
    nghttp.argv = {"nghttp", "-v", "-H", "content-type: application/grpc", "-d", body.string(),
                   "http://127.0.0.1:" + port(plain_) + "/olv_dashboard.Dashboard/" + path};
    auto result = olv::test::run_command(nghttp);
    ASSERT_TRUE(result);
    // The response header block as nghttp prints it, in order.
    const std::string& out = result->output;
    // These texts expect nghttp to put its request on stream 13; a build that numbers its streams
    // differently would fail here.
    const auto status_at = out.find("recv (stream_id=13) :status: 200");
    ASSERT_NE(status_at, std::string::npos) << out;
    // Both searches start at the status line and so look only at what follows it. Comparing the
    // two positions then gives the order on the wire.
    const auto grpc_status = out.find("recv (stream_id=13) grpc-status: 12", status_at);
    const auto content_type = out.find("recv (stream_id=13) content-type: application/grpc", status_at);
    ASSERT_NE(grpc_status, std::string::npos) << out;
    ASSERT_NE(content_type, std::string::npos) << out;
    EXPECT_LT(grpc_status, content_type) << out;
    EXPECT_EQ(out.find("grpc-message"), std::string::npos) << out;
    // No data frame may arrive: the header block is the whole answer.
    EXPECT_EQ(out.find("recv DATA frame"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace olv_dashboard

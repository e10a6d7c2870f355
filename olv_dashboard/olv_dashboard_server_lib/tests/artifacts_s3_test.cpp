// The S3 side of the artifact storage against a scripted loopback peer: the
// bucket check and its fallbacks, what is sent byte for byte, answers without
// the expected parts, the short error texts and the log events.

#include <gtest/gtest.h>

#include <atomic>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage_gate.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"
#include "platform/http/testing/server.h"
#include "tools/testing/log_capture.h"

namespace olv::dashboard_server {
namespace {

using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;
using objects::ArtifactStorageConfig;
using utils::StatusCode;

// Distinctive enough that a log search for it cannot match by chance; the first test requires zero
// hits for it in the captured events.
constexpr const char* kSecret = "s3-test-secret/0001";

// Path style keeps the bucket in the path, so one loopback server can route "/bkt/..." and no
// bucket host name has to resolve. Both keys are set, so a test that wants the placeholder must
// reset them.
ArtifactStorageConfig config_for(const TestServer& server) {
  ArtifactStorageConfig config;
  config.provider = "s3";
  config.region = "us-east-1";
  config.bucket = "bkt";
  config.endpoint = server.base_url();
  config.path_style = true;
  config.access_key_id = "AKIDS3TEST";
  config.secret_access_key = kSecret;
  return config;
}

// The id goes into the XML unescaped, so a caller passes it already escaped: "up&amp;1" here is
// read back by the client as "up&1".
Reply upload_id_reply(std::string id) {
  return Reply::text("<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Bucket>bkt</Bucket><Key>k</Key><UploadId>" +
                         id + "</UploadId></InitiateMultipartUploadResult>",
                     200, "application/xml");
}

// The assertion returns from this helper only. That keeps error() from being read on a success,
// but the calling test carries on after the failure.
template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST(S3Storage, FailedHeadAndCreateThenHeadProceeds) {
  TestServer server;
  std::atomic<int> heads{0};
  // The counter is raised before the comparison: the first HEAD sees 1 and gets 403, later ones
  // get 200. The check made after the refused create therefore finds the bucket.
  server.on("HEAD", "/bkt", [&](const ServerRequest&) { return Reply::text("", ++heads == 1 ? 403 : 200); });
  server.on("PUT", "/bkt", [](const ServerRequest&) { return Reply::text("<Error><Code>BucketAlreadyExists</Code></Error>", 409); });
  server.on("POST", "/bkt/w1/u7/up1/..", [](const ServerRequest&) { return upload_id_reply("up&amp;1"); });
  // Must exist before the storage call, or the events of the bucket check would be missed.
  olv::test::LogCapture log({std::string(artifacts::kLogTarget)});

  auto id = artifacts::create_multipart_upload(config_for(server), "w1/u7/up1/..", std::string(" text/plain "));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "up&1");
  const auto requests = server.requests();
  // In order: HEAD (403), PUT (409), HEAD (200), then the POST that starts the upload. The
  // assertion also guards the indexing of requests[3] below.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].target, "/bkt/w1/u7/up1/..?uploads=");  // sent as is, ".." kept
  // Sent and signed (a peer reads the value without its outer spaces).
  EXPECT_EQ(requests[3].headers.get("Content-Type"), "text/plain");
  EXPECT_TRUE(requests[3].headers.get("Authorization")->starts_with("AWS4-HMAC-SHA256 Credential=AKIDS3TEST/"));
  // Signature Version 4 lists signed header names in sorted order, so content-type comes directly
  // before host. Its presence here shows that the type is covered by the signature and not merely
  // sent.
  EXPECT_NE(requests[3].headers.get("Authorization")->find("SignedHeaders=content-type;host;"), std::string::npos);

  EXPECT_EQ(log.count("checking artifact storage bucket"), 1u);
  EXPECT_EQ(log.count("has_access_key_id=true has_secret_access_key=true"), 1u);
  // The refused HEAD and the refused PUT are each logged once, with the short text "service
  // error", although the call as a whole succeeds.
  EXPECT_EQ(log.count("artifact storage bucket head request failed; trying create_bucket bucket=bkt error=service error"), 1u);
  EXPECT_EQ(log.count("artifact storage bucket create request failed bucket=bkt error=service error"), 1u);
  EXPECT_EQ(log.count("artifact storage bucket exists after failed create request"), 1u);
  EXPECT_EQ(log.count("creating artifact multipart upload bucket=bkt object_key=w1/u7/up1/.."), 1u);
  // Neither the secret nor the key id may reach the log; the has_... flags above tell only whether
  // each one is set.
  EXPECT_EQ(log.count(kSecret), 0u);
  EXPECT_EQ(log.count("AKIDS3TEST"), 0u);
}

TEST(S3Storage, BlankContentTypeIsNotSentAndMissingUploadIdFails) {
  TestServer server;
  server.on("HEAD", "/bkt", [](const ServerRequest&) { return Reply::text("", 200); });
  server.on("POST", "/bkt/k", [](const ServerRequest&) { return Reply::text("<InitiateMultipartUploadResult/>"); });
  // Three spaces trim down to nothing, so the type counts as absent. The answer has a success
  // status but no UploadId element, and that must be an error: an empty id would only fail later,
  // at the first part.
  expect_status(artifacts::create_multipart_upload(config_for(server), "k", std::string("   ")), StatusCode::Internal,
                "S3 did not return a multipart upload id");
  const auto requests = server.requests();
  // A HEAD that succeeds at once skips the create request, which leaves one HEAD and the POST at
  // index 1.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].headers.contains("Content-Type"));
}

// An endpoint without keys of its own is signed with the placeholder of the
// server whose call this is (outside any call, the local dashboard's, here
// unset: the default).
TEST(S3Storage, AnEndpointWithoutKeysIsSignedWithTheCallingServersPlaceholder) {
  TestServer server;
  server.on("HEAD", "/bkt", [](const ServerRequest&) { return Reply::text("", 200); });
  server.on("POST", "/bkt/k", [](const ServerRequest&) { return upload_id_reply("u"); });
  ArtifactStorageConfig open_store = config_for(server);
  open_store.access_key_id.reset();
  open_store.secret_access_key.reset();
  // Runs a whole upload creation, then reads the last request, which is the POST and not the
  // bucket check before it. A missing header becomes "", so the prefix checks fail plainly instead
  // of dereferencing an empty optional.
  auto signer = [&] {
    EXPECT_TRUE(artifacts::create_multipart_upload(open_store, "k", std::nullopt));
    return server.requests().back().headers.get("Authorization").value_or("");
  };
  // Has to run before the scope below is opened, while no server is the calling one.
  EXPECT_TRUE(signer().starts_with("AWS4-HMAC-SHA256 Credential=none/"));

  auto settings = objects::ServerConfig::default_config();
  settings.artifact_placeholder_credential = "pl4c";
  ServerContext context;
  context.config = std::make_shared<const objects::ServerConfig>(std::move(settings));
  // In force until the end of the test. It is given a pointer to the context, so the context is
  // declared first and destroyed after it.
  const ServerScope scope(&context);
  EXPECT_TRUE(signer().starts_with("AWS4-HMAC-SHA256 Credential=pl4c/"));
}

TEST(S3Storage, BucketThatCannotBeMadeReportsTheCreateError) {
  TestServer server;
  // Every HEAD is refused, including the one after the failed create, so no fallback is left.
  server.on("HEAD", "/bkt", [](const ServerRequest&) { return Reply::text("", 403); });
  server.on("PUT", "/bkt", [](const ServerRequest&) {
    return Reply::text("<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>AKIDS3TEST</AWSAccessKeyId></Error>", 403);
  });
  olv::test::LogCapture log({std::string(artifacts::kLogTarget)});
  expect_status(artifacts::create_multipart_upload(config_for(server), "k", std::nullopt), StatusCode::Internal,
                "Failed to create artifact storage bucket bkt: service error");
  // HEAD, PUT and HEAD again; the upload itself is never requested. The message returned is about
  // the create step, not about either HEAD.
  EXPECT_EQ(server.requests().size(), 3u);
  // The store's error code is logged for the operator, while the caller's message says only
  // "service error".
  EXPECT_EQ(log.count("SignatureDoesNotMatch"), 1u);
  EXPECT_EQ(log.count("AKIDS3TEST"), 0u);  // an error document's echo of the key stays out

  // The address is taken while the server still runs. After stop() no answer comes back, which is
  // reported as "dispatch failure"; "service error" stands for an answer that reports an error.
  auto closed = config_for(server);
  server.stop();
  expect_status(artifacts::create_multipart_upload(closed, "k", std::nullopt), StatusCode::Internal,
                "Failed to create artifact storage bucket bkt: dispatch failure");
}

TEST(S3Storage, PartsCompletionAndDeletion) {
  TestServer server;
  // The tag is built from the body received, so checking the tag also checks the bytes that
  // arrived. The body "no tag" selects an answer without the header.
  server.on("PUT", "/bkt/a%20b/f", [](const ServerRequest& r) {
    Reply reply = Reply::text("");
    if (r.body != "no tag") reply.headers.add("ETag", "\"etag-" + r.body + "\"");
    return reply;
  });
  std::atomic<int> completions{0};
  server.on("POST", "/bkt/a%20b/f", [&](const ServerRequest&) {
    // The store may answer 200 and report the failure in the body.
    return ++completions == 1 ? Reply::text("<CompleteMultipartUploadResult/>")
                              : Reply::text("<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code></Error>");
  });
  server.on("DELETE", "/bkt/a%20b/f", [](const ServerRequest&) { return Reply::text("", 204); });
  const auto config = config_for(server);

  // The quotes belong to the ETag value and must survive, since the same text is sent back on
  // completion. In the target the key's space becomes %20 and its slash stays, while the slash of
  // the upload id becomes %2F in the query.
  auto etag = artifacts::upload_part(config, "a b/f", "up/1", 3, "abc", 0);
  ASSERT_TRUE(etag) << etag.error().message;
  EXPECT_EQ(*etag, "\"etag-abc\"");
  EXPECT_EQ(server.requests().back().target, "/bkt/a%20b/f?partNumber=3&uploadId=up%2F1");
  // The SHA-256 of "abc": the body's own hash is sent, not an unsigned-payload marker.
  EXPECT_EQ(server.requests().back().headers.get("x-amz-content-sha256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  expect_status(artifacts::upload_part(config, "a b/f", "up", 4, "no tag", 3), StatusCode::Internal,
                "S3 did not return an ETag for the uploaded part");

  // Deliberately out of order: the body lists part 2 before part 1, so the client keeps the
  // caller's order and does not sort. In the tag text "&" is escaped and the quotes are left
  // alone.
  const std::vector<objects::ArtifactS3Part> parts{{2, "\"e2\""}, {1, "\"e&1\""}};
  ASSERT_TRUE(artifacts::complete_multipart_upload(config, "a b/f", "up", parts));
  EXPECT_EQ(server.requests().back().body,
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Part><ETag>\"e2\"</ETag>"
            "<PartNumber>2</PartNumber></Part><Part><ETag>\"e&amp;1\"</ETag><PartNumber>1</PartNumber></Part>"
            "</CompleteMultipartUpload>");
  // The second completion gets status 200 with an Error document as its root. Judging by the
  // status alone would report a finished object that does not exist.
  expect_status(artifacts::complete_multipart_upload(config, "a b/f", "up", parts), StatusCode::Internal,
                "Failed to complete artifact upload: service error");

  ASSERT_TRUE(artifacts::delete_object(config, "a b/f"));
  // No handler is set for this key, so the call fails, and the message names the key.
  expect_status(artifacts::delete_object(config, "other"), StatusCode::Internal,
                "Failed to delete artifact object key other: service error");
}

TEST(S3Storage, VirtualHostedNamesReachLoopbackThroughConnectTo) {
  TestServer server;
  // With virtual-hosted addressing the bucket moves into the host name, so the path is the key
  // alone.
  server.on("DELETE", "/k", [](const ServerRequest&) { return Reply::text("", 204); });
  auto config = config_for(server);
  const std::string port = std::to_string(server.port());
  config.endpoint = "http://localhost:" + port;
  config.path_style = false;
  artifacts::set_s3_connect_to_for_tests({"bkt.localhost:" + port + ":127.0.0.1:" + port});
  ASSERT_TRUE(artifacts::delete_object(config, "k"));
  EXPECT_EQ(server.requests().back().headers.get("Host"), "bkt.localhost:" + port);
  // The mapping is not tied to a config or client, so it is emptied here to leave later storage
  // calls unaffected.
  artifacts::set_s3_connect_to_for_tests({});
}

// One deadline ends all the requests of a client: once a stalled store has
// taken it, the next request fails without being sent.
TEST(S3Storage, StalledStoreTimesOutOnceForAllRequests) {
  TestServer server;
  server.on("DELETE", "/bkt/k", [](const ServerRequest&) {
    // Promises ten bytes and then sleeps without writing any, so the client's own deadline is what
    // ends the wait.
    Reply reply;
    reply.content_length = 10;
    reply.stream = [](http::testing::StreamWriter& out) { out.sleep(std::chrono::minutes(2)); };
    return reply;
  });
  artifacts::S3ClientConfig config;
  config.credentials = {"AKID", "secret"};
  config.region = "us-east-1";
  config.endpoint = server.base_url();
  config.path_style = true;
  config.total_timeout = std::chrono::seconds(1);  // the default waits 30 s
  // The client is built directly and reused for both calls, because the deadline belongs to the
  // client. A fresh one per call would start with a new allowance.
  const artifacts::S3Client s3(config);
  auto deleted = s3.delete_object("bkt", "k");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text(), "request has timed out");
  auto head = s3.head_bucket("bkt");
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().text(), "request has timed out");
  // Only the DELETE arrived; the HEAD failed before anything was sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Storage calls take places at their store: past the bound of one store,
// or of all, a call is refused at once; a place given back is taken again.
TEST(S3Storage, CallsBeyondAStoresShareAreRefusedAtOnce) {
  // The smallest bounds that tell the two limits apart: one place per store, two in all.
  artifacts::set_storage_concurrency({.per_store = 1, .total = 2});
  auto at = [](std::string endpoint) {
    ArtifactStorageConfig config;
    config.region = "us-east-1";
    config.endpoint = std::move(endpoint);
    return config;
  };
  auto expect_busy = [](const auto& slot) {
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().code, StatusCode::Unavailable);
    EXPECT_EQ(slot.error().message, "Artifact storage is busy; try again later");
  };
  {
    // The named results hold their places until the block ends. This one fills the only place of
    // port 9, so a second call there is refused although one place of the total is still free.
    auto a = artifacts::enter_store(at("http://127.0.0.1:9/some/path"));
    ASSERT_TRUE(a);
    // The same address, whatever the path or the bucket.
    expect_busy(artifacts::enter_store(at("http://127.0.0.1:9/")));
    auto b = artifacts::enter_store(at("http://127.0.0.1:10"));
    ASSERT_TRUE(b);
    // Port 11 has no call of its own yet; it is refused because a and b already use both places of
    // the total.
    expect_busy(artifacts::enter_store(at("http://127.0.0.1:11")));
  }
  // Leaving the block gave both places back, so the first store can be entered again.
  EXPECT_TRUE(artifacts::enter_store(at("http://127.0.0.1:9")));
  // The bounds are shared state outside any config, so the defaults are put back.
  artifacts::set_storage_concurrency({});
}

// An upload's end state as the storage sees it: a finished object has its
// size (a missing one none), and an upload given up twice is no failure.
TEST(S3Storage, ObjectSizesAndAbortedUploads) {
  TestServer server;
  server.on("GET", "/bkt/done", [](const ServerRequest&) { return Reply::text("abcd", 200); });
  server.on("HEAD", "/bkt/odd", [](const ServerRequest&) { return Reply::text("", 403); });
  std::atomic<int> aborts{0};
  // Three answers in turn: 204, then 404 with NoSuchUpload, then 500 with InternalError.
  server.on("DELETE", "/bkt/k", [&](const ServerRequest&) {
    const int n = ++aborts;
    return n == 1 ? Reply::text("", 204)
                  : Reply::text("<Error><Code>" + std::string(n == 2 ? "NoSuchUpload" : "InternalError") + "</Code></Error>",
                                n == 2 ? 404 : 500);
  });
  const auto config = config_for(server);
  // The outer result tells whether the question could be answered, the inner optional whether the
  // object exists. "done" gives 4, the length of "abcd"; "missing" has no handler and gives an
  // empty optional; the 403 for "odd" is an error and must not pass for absence.
  EXPECT_EQ(*artifacts::stored_object_size(config, "done"), std::optional<std::uint64_t>(4));
  EXPECT_EQ(*artifacts::stored_object_size(config, "missing"), std::nullopt);
  expect_status(artifacts::stored_object_size(config, "odd"), StatusCode::Internal,
                "Failed to read artifact object key odd: service error");

  EXPECT_TRUE(artifacts::abort_multipart_upload(config, "k", "up 1"));
  EXPECT_TRUE(artifacts::abort_multipart_upload(config, "k", "up 1"));
  // The 404 before this counted as success because the upload was already gone. A 500 leaves its
  // state unknown, so it is reported.
  expect_status(artifacts::abort_multipart_upload(config, "k", "up 1"), StatusCode::Internal,
                "Failed to abort artifact upload: service error");
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The space in the upload id is sent as %20, not "+", which is the form Signature Version 4
  // signs.
  EXPECT_EQ(requests.back().target, "/bkt/k?uploadId=up%201");
}

}  // namespace
}  // namespace olv::dashboard_server

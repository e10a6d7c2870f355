/*
 * Checks how artifact requests are answered, first by calling read_local_artifact_response
 * directly, then over raw HTTP connections to a running server. The direct tests cover path rules,
 * methods and file contents without a network. The server tests look at what goes over the wire:
 * headers, reuse and closing of connections, a file cut during a download, and clients that stall
 * or vanish. Each test builds its own temporary folder, so none depends on files of another.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/local_dashboard_server/artifact_response.h"
#include "src/local_dashboard_server/artifact_server.h"
#include "tools/testing/raw_http_client.h"
#include "tools/testing/temp_dir.h"

namespace olv::local_dashboard_server {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first. The stream is a temporary that closes at the end of its
// statement, so the bytes are in the file when the function returns.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A root with the files the path rules are tried on, and a file outside it
// that a link inside points to.
struct Fixture {
  // Has to be declared before `root`, which is built from it.
  test::TempDir dir = *test::TempDir::create(OLV_TEST_TMP, "artifacts");
  fs::path root = dir / "root";
  Fixture() {
    write_file(root / "a b.bin", "hello artifact");
    write_file(root / "dir" / "b", "inner b");
    // The reserved name is placed both below a folder and directly in the root, so that it is
    // tried at either depth.
    write_file(root / "dir" / ".uploads" / "x", "upload in progress");
    write_file(root / ".uploads" / "x", "upload in progress");
    // "%zz" is no valid percent escape; the request "/%zz" has to find this file by its literal
    // name.
    write_file(root / "%zz", "percent name");
    write_file(root / "empty", "");
    write_file(dir / "outside" / "secret", "outside the root");
    // One link leads out of the root and has to be blocked; the next stays inside and has to be
    // served.
    fs::create_symlink(dir / "outside" / "secret", root / "esc");
    fs::create_symlink(root / "dir" / "b", root / "inner-link");
  }
};

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(ArtifactResponse, PathRulesMethodsAndFiles) {
  Fixture f;
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    std::string text;  // the error text, or the file's bytes for 200
  };
  // Small differences decide these cases. A doubled plain slash is dropped, while an encoded one
  // at the start is blocked; "." is accepted after a folder but not as the first part. The
  // reserved name wins over "..", as "/.uploads/../x" shows, and is matched by letter case, so
  // "/.Uploads/x" is merely not found.
  const std::vector<Case> cases = {
      {"GET", "/a%20b.bin", 200, "hello artifact"},
      {"GET", "//a%20b.bin", 200, "hello artifact"},
      {"GET", "/a%20b.bin?download=1", 200, "hello artifact"},
      {"GET", "/dir/./b", 200, "inner b"},
      {"GET", "/dir//b/", 200, "inner b"},
      {"GET", "/%zz", 200, "percent name"},
      {"GET", "/empty", 200, ""},
      {"GET", "/inner-link", 200, "inner b"},
      {"GET", "/", 400, "empty artifact path blocked"},
      {"GET", "/?download=1", 400, "empty artifact path blocked"},
      {"GET", "", 400, "empty artifact path blocked"},
      {"GET", "/%2Fetc/hosts", 400, "path traversal blocked"},
      {"GET", "/a/../b", 400, "path traversal blocked"},
      {"GET", "/a/%2E%2E/b", 400, "path traversal blocked"},
      {"GET", "/./a%20b.bin", 400, "path traversal blocked"},
      {"GET", "/esc", 400, "path traversal blocked"},
      {"GET", "/.uploads/x", 400, "reserved artifact path blocked"},
      {"GET", "/dir/.uploads", 400, "reserved artifact path blocked"},
      {"GET", "/.uploads/../x", 400, "reserved artifact path blocked"},
      {"GET", "/.Uploads/x", 404, "not found"},
      {"GET", "/%FF", 400, "invalid artifact path encoding"},
      {"GET", "/a%00b", 404, "not found"},
      {"GET", "/dir", 404, "not found"},
      {"GET", "/missing.bin", 404, "not found"},
      {"POST", "/a%20b.bin", 405, "method not allowed"},
      {"PUT", "/a%20b.bin", 405, "method not allowed"},
      {"DELETE", "/a%20b.bin", 405, "method not allowed"},
      {"get", "/a%20b.bin", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto answer = read_local_artifact_response(c.method, c.target, f.root);
    if (c.status == 200) {
      auto* file = std::get_if<ArtifactFile>(&answer);
      // The message is evaluated only when the assertion fails, which is when the answer holds an
      // error.
      ASSERT_NE(file, nullptr) << std::get<ArtifactError>(answer).text;
      // The announced size and the bytes are checked separately, since they are separate parts of
      // the answer.
      EXPECT_EQ(file->size, c.text.size());
      EXPECT_EQ(read_all(file->fd.get()), c.text);
    } else {
      auto* error = std::get_if<ArtifactError>(&answer);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->status, c.status);
      EXPECT_EQ(error->text, c.text);
    }
  }
}

TEST(ArtifactResponse, HeadGivesTheSizeWithoutOpeningTheFile) {
  Fixture f;
  auto answer = read_local_artifact_response("HEAD", "/a%20b.bin", f.root);
  auto* file = std::get_if<ArtifactFile>(&answer);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, std::string("hello artifact").size());
  // A negative descriptor shows that no open file came with the answer.
  EXPECT_LT(file->fd.get(), 0);
}

using test::port_of;
using test::RawHttpClient;

TEST(ArtifactServer, ServesFilesAndErrorsOnOneKeptConnection) {
  Fixture f;
  // 5 MiB and 17 bytes, so the length is no round multiple of a buffer size.
  std::string big(5 * 1024 * 1024 + 17, '\0');
  // i * 7 alone would repeat every 256 bytes. The second term shifts the pattern with each KiB:
  // byte 0 is 0, byte 1024 is 7168 + 1, which is 1 modulo 256. A block sent twice or out of place
  // therefore shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1024);
  write_file(f.root / "artifacts" / "g ~x" / "model.gguf", big);

  auto base = start_local_artifact_download_server(f.root);
  ASSERT_TRUE(base) << base.error();
  RawHttpClient client(port_of(*base));
  ASSERT_TRUE(client.connected());

  // The path is percent-encoded and must decode to "g ~x". The Range header is ignored: the checks
  // below expect status 200 and the whole file.
  ASSERT_TRUE(client.send("GET /artifacts/g%20%7Ex/model.gguf HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n"));
  auto reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  // Counted as well as compared, so that a header sent twice is noticed.
  EXPECT_EQ(reply->count("content-type"), 1u);
  EXPECT_EQ(reply->header("content-type"), "application/octet-stream");
  EXPECT_EQ(reply->header("content-length"), std::to_string(big.size()));
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(reply->body == big);

  ASSERT_TRUE(client.send("HEAD /a%20b.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The flag tells the reader that no body follows, although the header announces 14 bytes.
  reply = client.receive(/*head=*/true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->header("content-length"), "14");
  EXPECT_EQ(reply->header("content-type"), "application/octet-stream");

  // Right after the HEAD answer comes the next answer: no body slipped in.
  ASSERT_TRUE(client.send("POST /a%20b.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405u);
  EXPECT_EQ(reply->count("content-type"), 1u);
  EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->body, "method not allowed");

  // Sent on the same connection after the POST: a proper answer here shows that the three body
  // bytes "abc" were not taken for the beginning of this request.
  ASSERT_TRUE(client.send("GET /dir HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404u);
  EXPECT_EQ(reply->body, "not found");
  // The request asked for the connection to be closed, which ends the reuse tested above.
  EXPECT_TRUE(client.closed());
}

// The length is announced from the open file; when the file shrinks while it
// is sent, the connection ends short of it instead of being padded or left
// waiting. The file is far larger than what the socket buffers hold, so most
// of it is still unsent when it is cut.
TEST(ArtifactServer, AFileThatShrinksWhileSentEndsTheConnectionEarly) {
  Fixture f;
  const std::uint64_t size = 256ull * 1024 * 1024;
  const fs::path file = f.root / "shrinking.bin";
  {
    std::ofstream(file, std::ios::binary);
    // Sets the length without writing the content; the added bytes read as zeros.
    fs::resize_file(file, size);
  }
  auto base = start_local_artifact_download_server(f.root);
  ASSERT_TRUE(base) << base.error();
  RawHttpClient client(port_of(*base));
  ASSERT_TRUE(client.send("GET /shrinking.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The header has to arrive before the file is cut, otherwise the server might announce the
  // smaller size and the test would prove nothing.
  auto head = client.head();
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << *head;
  fs::resize_file(file, 1024 * 1024);
  // Returns when the connection ends, so a server that kept waiting for the lost bytes would show
  // as a hang here.
  const std::uint64_t received = client.count_to_end();
  EXPECT_LT(received, size);
}

// Clients that asked for a large artifact and stopped reading, one that sent
// half a request, and one that drops its connection in the middle of a
// download: a small artifact is still answered, and the server goes on.
TEST(ArtifactServer, StalledAndDroppedDownloadsHoldUpNobody) {
  Fixture f;
  const fs::path large = f.root / "large.bin";
  {
    std::ofstream(large, std::ios::binary);
    fs::resize_file(large, 48ull * 1024 * 1024);
  }
  write_file(f.root / "five", "12345");
  auto base = start_local_artifact_download_server(f.root);
  ASSERT_TRUE(base) << base.error();
  const auto port = port_of(*base);

  // Keeps the clients and their connections alive to the end of the test, while the small requests
  // below are answered.
  std::vector<std::unique_ptr<RawHttpClient>> silent;
  for (int i = 0; i < 4; ++i) {
    auto client = std::make_unique<RawHttpClient>(port);
    // A small receive buffer fills quickly, so the server's sending soon stalls on a client that
    // does not read.
    client->shrink_receive_buffer();
    ASSERT_TRUE(client->send("GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Having the header proves that this download has begun before the next client is opened.
    ASSERT_TRUE(client->head());
    silent.push_back(std::move(client));
  }
  // The request line is never finished, so the server is left waiting for the rest of it.
  RawHttpClient half(port);
  ASSERT_TRUE(half.send("GET /a%20b"));

  // Reads part of the body first, so the drop that follows falls in the middle of the download.
  ASSERT_TRUE(silent.back()->read_some(64 * 1024));
  silent.back()->reset();

  // Two rounds on new connections show that the server goes on accepting after the first answer.
  // HTTP/1.0 without keep-alive makes it close after each one.
  for (int i = 0; i < 2; ++i) {
    RawHttpClient client(port);
    ASSERT_TRUE(client.send("GET /five HTTP/1.0\r\n\r\n"));
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->body, "12345");
    EXPECT_TRUE(client.closed());
  }
}

TEST(ArtifactServer, StartCreatesTheRootAndFailsWhereItCannot) {
  auto dir = *test::TempDir::create(OLV_TEST_TMP, "artifacts");
  auto base = start_local_artifact_download_server(dir / "a" / "b");
  ASSERT_TRUE(base) << base.error();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  // A plain file stands where a folder would be needed, so the root below it cannot be created.
  write_file(dir / "file", "x");
  EXPECT_FALSE(start_local_artifact_download_server(dir / "file" / "below"));
}

}  // namespace
}  // namespace olv::local_dashboard_server

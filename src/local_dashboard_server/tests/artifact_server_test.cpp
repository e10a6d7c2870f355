#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/local_dashboard_server/artifact_response.h"
#include "src/local_dashboard_server/artifact_server.h"
#include "tools/testing/temp_dir.h"

namespace olv::local_dashboard_server {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A root with the files the path rules are tried on, and a file outside it
// that a link inside points to.
struct Fixture {
  test::TempDir dir = *test::TempDir::create(OLV_TEST_TMP, "artifacts");
  fs::path root = dir / "root";
  Fixture() {
    write_file(root / "a b.bin", "hello artifact");
    write_file(root / "dir" / "b", "inner b");
    write_file(root / "dir" / ".uploads" / "x", "upload in progress");
    write_file(root / ".uploads" / "x", "upload in progress");
    write_file(root / "%zz", "percent name");
    write_file(root / "empty", "");
    write_file(dir / "outside" / "secret", "outside the root");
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
      ASSERT_NE(file, nullptr) << std::get<ArtifactError>(answer).text;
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
  EXPECT_LT(file->fd.get(), 0);
}

// One answer as it came off the wire.
struct Reply {
  unsigned status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

  // Reads one answer; a HEAD answer has no body whatever its length says.
  std::optional<Reply> receive(bool head = false) {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Reply reply;
    std::string head_text = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    reply.status = static_cast<unsigned>(std::stoul(head_text.substr(9, 3)));
    while (line_end != std::string::npos) {
      const std::size_t next = head_text.find("\r\n", line_end + 2);
      std::string line = head_text.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers.emplace(name, value);
      line_end = next;
    }
    if (!head) {
      const std::size_t length = std::stoull(reply.header("content-length"));
      while (pending_.size() < length) {
        if (!fill()) return std::nullopt;
      }
      reply.body = pending_.substr(0, length);
      pending_.erase(0, length);
    }
    return reply;
  }

  // True when the server closed the connection with nothing more to read.
  bool closed() { return pending_.empty() && !fill(); }

  // The answer's head as text, once it has fully arrived.
  std::optional<std::string> head() {
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string text = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    return text;
  }

  // How many more bytes arrive before the server closes the connection.
  std::uint64_t count_to_end() {
    std::uint64_t total = pending_.size();
    pending_.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) total += static_cast<std::uint64_t>(n);
    return total;
  }

 private:
  bool fill() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

std::uint16_t port_of(const std::string& base_url) {
  const std::string prefix = "http://127.0.0.1:";
  EXPECT_EQ(base_url.rfind(prefix, 0), 0u) << base_url;
  return static_cast<std::uint16_t>(std::stoul(base_url.substr(prefix.size())));
}

TEST(ArtifactServer, ServesFilesAndErrorsOnOneKeptConnection) {
  Fixture f;
  std::string big(5 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1024);
  write_file(f.root / "artifacts" / "g ~x" / "model.gguf", big);

  auto base = start_local_artifact_download_server(f.root);
  ASSERT_TRUE(base) << base.error();
  RawClient client(port_of(*base));
  ASSERT_TRUE(client.connected());

  client.send("GET /artifacts/g%20%7Ex/model.gguf HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
  auto reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->count("content-type"), 1u);
  EXPECT_EQ(reply->header("content-type"), "application/octet-stream");
  EXPECT_EQ(reply->header("content-length"), std::to_string(big.size()));
  EXPECT_TRUE(reply->body == big);

  client.send("HEAD /a%20b.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  reply = client.receive(/*head=*/true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->header("content-length"), "14");
  EXPECT_EQ(reply->header("content-type"), "application/octet-stream");

  // Right after the HEAD answer comes the next answer: no body slipped in.
  client.send("POST /a%20b.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405u);
  EXPECT_EQ(reply->count("content-type"), 1u);
  EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->body, "method not allowed");

  client.send("GET /dir HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404u);
  EXPECT_EQ(reply->body, "not found");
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
    fs::resize_file(file, size);
  }
  auto base = start_local_artifact_download_server(f.root);
  ASSERT_TRUE(base) << base.error();
  RawClient client(port_of(*base));
  client.send("GET /shrinking.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = client.head();
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << *head;
  fs::resize_file(file, 1024 * 1024);
  const std::uint64_t received = client.count_to_end();
  EXPECT_LT(received, size);
}

TEST(ArtifactServer, AnswersEveryClientInTurn) {
  Fixture f;
  auto base = start_local_artifact_download_server(f.root);
  ASSERT_TRUE(base) << base.error();
  // A client that sent half a request holds up nobody else.
  RawClient idle(port_of(*base));
  idle.send("GET /a%20b");
  for (int i = 0; i < 3; ++i) {
    RawClient client(port_of(*base));
    client.send("GET /%2Fetc/hosts HTTP/1.0\r\n\r\n");
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    EXPECT_EQ(reply->body, "path traversal blocked");
    EXPECT_TRUE(client.closed());
  }
}

TEST(ArtifactServer, StartCreatesTheRootAndFailsWhereItCannot) {
  auto dir = *test::TempDir::create(OLV_TEST_TMP, "artifacts");
  auto base = start_local_artifact_download_server(dir / "a" / "b");
  ASSERT_TRUE(base) << base.error();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  write_file(dir / "file", "x");
  EXPECT_FALSE(start_local_artifact_download_server(dir / "file" / "below"));
}

}  // namespace
}  // namespace olv::local_dashboard_server

// The extension web server seen by an independent client (python3's
// http.client), plus the routing rules that need no socket.
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/extensions/discovery.h"
#include "src/extensions/tests/fixtures.h"
#include "src/extensions/web_routes.h"
#include "src/extensions/web_server.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using testing::make_extension;
using testing::write_file;

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-server");
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
    root_ = dir_->path() / "extensions";
    const fs::path a = root_ / "a";
    make_extension(a, "a", "A");
    write_file(a / "app.js", "console.log(1);\n");
    write_file(a / "my%20file.txt", "percent\n");
    write_file(a / "logo.png", "png");
    write_file(a / "logo.PNG", "png");
    write_file(a / "sub" / "index.html", "sub index");
    fs::create_directories(a / "empty-folder");
    write_file(dir_->path() / "outside.txt", "secret");
    fs::create_symlink(dir_->path() / "outside.txt", a / "link-out");
    fs::create_symlink("../../outside.txt", a / "relative-link-out");
    // Links that stay inside the extension, one of them by an absolute path.
    fs::create_symlink(a / "app.js", a / "absolute-link-in");
    fs::create_symlink("../app.js", a / "sub" / "relative-link-in.js");
    write_file(root_ / "shared" / "x.txt", "shared\n");
    write_file(root_ / "dev" / ".olv-dev-source", (dir_->path() / "moved").string());
    write_file(dir_->path() / "linked-source" / "index.html", "linked index");
    fs::create_symlink(dir_->path() / "linked-source", root_ / "linked");
  }

  std::optional<test::TempDir> dir_;
  fs::path root_;
};

TEST_F(WebServer, AnswersAnIndependentClient) {
  auto base = start_extension_server(root_);
  ASSERT_TRUE(base) << base.error();
  ASSERT_TRUE(base->starts_with("http://127.0.0.1:")) << *base;
  auto run = test::run_command({{"/usr/bin/python3", std::string(OLV_SOURCE_DIR) + "/src/extensions/tests/web_server_check.py",
                                 *base, (root_ / "a" / "index.html").string()}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->output;
}

// The bytes a response sends, its file read from the descriptor.
std::string body_of(http_server::Response& r) {
  if (auto* text = std::get_if<std::string>(&r.body)) return *text;
  if (auto* view = std::get_if<std::string_view>(&r.body)) return std::string(*view);
  auto& file = std::get<http_server::FileBody>(r.body);
  std::string out(file.size, '\0');
  EXPECT_EQ(::pread(file.fd.get(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

TEST_F(WebServer, RoutingWithoutSockets) {
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"PUT", "/a/", 405, "method not allowed"},
      {"GET", "/a/sub/inner/x.html", 404, "not found"},
      {"GET", "/a/sub/inner", 200, "sub index"},
      {"GET", "/a/./sub//", 200, "sub index"},
      // "shared" without the slash is a mount name like any other.
      {"GET", "/shared", 404, "not found"},
      // Refusals of a mount name it as the request did: no local path.
      {"GET", "/nosuchext/page", 400, "read extension metadata failed: nosuchext: No such file or directory"},
      {"GET", "/dev/", 400, "developer extension source path is not a directory: the one dev/.olv-dev-source names"},
  };
  for (const auto& c : cases) {
    auto r = answer_request(root_, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(body_of(r), c.body) << c.target;
  }
  // The application's own view of the broken mount keeps the paths.
  auto broken = developer_source_path(root_ / "dev");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "developer extension source path is not a directory: " + (dir_->path() / "moved").string());
  EXPECT_TRUE(host_allowed("127.0.0.1:80", 80));
  EXPECT_FALSE(host_allowed("127.0.0.1:8080", 80));
  EXPECT_FALSE(host_allowed("LOCALHOST:80", 80));
}

}  // namespace
}  // namespace olv::extensions

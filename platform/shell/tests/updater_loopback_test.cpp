// The updater against a feed and a package served on 127.0.0.1 through the
// shared HTTP client, with packages signed by the minisign tool.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/http/testing/server.h"
#include "platform/shell/tests/helpers.h"
#include "platform/shell/updater/feed.h"
#include "platform/shell/updater/http_transport.h"

namespace fs = std::filesystem;
using olv::http::testing::Reply;
using olv::http::testing::ServerRequest;
using olv::shell::testing::base64;
using olv::shell::testing::read_file;

namespace {

// Each test gets a fresh key pair, a signed package and its own server. The package routes are
// fixed in SetUp, while a test picks the feed's answer with feed() before each check, usually
// built by release().
class UpdaterLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // `command -v` ends with 0 only when the tool is found, so machines without it skip instead of
    // failing.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
    // One folder per test: ctest runs the tests of this file at the same time.
    dir_ = fs::path(OLV_TEST_TMP) / "shell-updater-loopback" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // -W creates a key without a password, since nobody can type one here.
    ASSERT_EQ(std::system(("minisign -G -W -f -p " + (dir_ / "k.pub").string() + " -s " + (dir_ / "k.key").string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    package_ = std::string(200000, 'u') + "end";
    std::ofstream(dir_ / "pkg", std::ios::binary) << package_;
    ASSERT_EQ(std::system(("minisign -S -s " + (dir_ / "k.key").string() + " -m " + (dir_ / "pkg").string() +
                           " >/dev/null 2>&1 </dev/null")
                              .c_str()),
              0);
    // The whole signature file is encoded, comment lines included; the public key file below is
    // treated the same way.
    signature_ = base64(read_file(dir_ / "pkg.minisig"));

    config_.endpoints = {server_.url("/latest.json")};
    config_.pubkey = base64(read_file(dir_ / "k.pub"));
    config_.current_version = "0.7.31";
    server_.on("GET", "/pkg", [this](const ServerRequest& r) { return Reply::content(r, package_); });
    // One extra byte at the end, served under the signature of the unchanged package.
    server_.on("GET", "/tampered", [this](const ServerRequest& r) { return Reply::content(r, package_ + "!"); });
  }

  void feed(int status, const nlohmann::json& doc) {
    // Status and document are captured by value because the handler runs after this function has
    // returned. Tests call feed() again to change the answer.
    server_.on("GET", "/latest.json", [status, doc](const ServerRequest&) {
      return status == 204 ? Reply::text("", 204) : Reply::text(doc.dump(), status, "application/json");
    });
  }

  nlohmann::json release(const std::string& path) {
    // 0.8.0 is newer than the configured 0.7.31, so a check finds an update. The platform key has
    // no bundle suffix, so parse_release reaches it through its fallback key.
    return {{"version", "0.8.0"},
            {"notes", "n"},
            {"pub_date", "2025-02-03T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", server_.url(path)}, {"signature", signature_}}}}}};
  }

  olv::http::testing::TestServer server_;
  fs::path dir_;
  std::string package_, signature_;
  olv::shell::UpdaterConfig config_;
  std::shared_ptr<olv::shell::UpdateTransport> transport_ = olv::shell::http_update_transport();
};

}  // namespace

TEST_F(UpdaterLoopback, NoUpdateAndFailingFeed) {
  feed(204, {});
  auto none = olv::shell::check_for_update(config_, *transport_);
  ASSERT_TRUE(none) << none.error();
  // Success with an empty optional means "up to date", which differs from an error.
  EXPECT_FALSE(*none);
  auto asked = server_.requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().headers.get("Accept"), "application/json");

  // The body is valid JSON, so it is the status alone that rules this answer out.
  feed(500, {{"error", "x"}});
  auto failed = olv::shell::check_for_update(config_, *transport_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");

  // Port 1 is expected to have no listener, so the request itself fails. With no further endpoint
  // to try, the caller sees the same general error as for the 500.
  config_.endpoints = {"http://127.0.0.1:1/latest.json"};
  EXPECT_EQ(olv::shell::check_for_update(config_, *transport_).error(),
            "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdaterLoopback, SignedPackageIsAcceptedAndTamperedOneRefused) {
  feed(200, release("/pkg"));
  auto found = olv::shell::check_for_update(config_, *transport_);
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  std::vector<std::string> kinds;
  std::uint64_t announced = 0, received = 0;
  auto package = olv::shell::download_update(**found, config_, *transport_, [&](const nlohmann::json& e) {
    kinds.push_back(e["event"]);
    // Converting contentLength to a number throws if it is null, so this relies on the server
    // declaring a length.
    if (kinds.back() == "Started") announced = e["data"]["contentLength"];
    if (kinds.back() == "Progress") received += e["data"]["chunkLength"].get<std::uint64_t>();
  });
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(*package, package_);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(announced, package_.size());
  // Only the sum of the chunks is checked, since how the body is split is up to the transport.
  EXPECT_EQ(received, package_.size());

  feed(200, release("/tampered"));
  auto tampered = olv::shell::check_for_update(config_, *transport_);
  // The check still succeeds because it never looks at the signature's validity; the mismatch
  // shows only after the download.
  ASSERT_TRUE(tampered && *tampered);
  EXPECT_FALSE(olv::shell::download_update(**tampered, config_, *transport_, nullptr));

  feed(200, release("/missing"));
  auto missing = olv::shell::check_for_update(config_, *transport_);
  ASSERT_TRUE(missing && *missing);
  // A null event handler is allowed: download_update tests it before each call. No route exists
  // for this path, hence the 404.
  auto failed = olv::shell::download_update(**missing, config_, *transport_, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "update download failed with status 404");
}

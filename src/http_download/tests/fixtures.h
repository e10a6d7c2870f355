#pragma once

// Helpers shared by the download tests: file contents, a loopback file
// server whose replies can be slowed down or made to fail, and waiting for
// progress values and session states.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/testing/server.h"
#include "src/download_manager/download_events.h"
#include "src/download_manager/tests/recording_sink.h"
#include "src/http_download/services.h"
#include "src/http_download/transfer.h"
#include "tools/testing/temp_dir.h"

namespace olv::http_download::testing {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::StreamWriter;
using http::testing::TestServer;

// n bytes that differ from one offset to the next, so a misplaced byte shows.
inline std::string pattern(std::size_t n, char seed = 0) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + i / 251 + seed) & 0xFF);
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Retries that take milliseconds instead of seconds.
inline RetryPolicy fast_retry(int max_attempts = 3) { return RetryPolicy{5, 2ms, max_attempts}; }

// Every value until the channel closes (or 10 s pass).
inline std::vector<int> drain(ProgressReceiver& rx) {
  std::vector<int> out;
  while (auto v = rx.recv_for(10s)) out.push_back(*v);
  return out;
}

// Content served like a file server, honouring Range unless told not to;
// with a delay the body trickles out in pieces, so a test can act mid-way.
struct FileRoute {
  std::string data;
  bool honour_range = true;
  std::chrono::milliseconds piece_delay{0};
  std::size_t piece = 4096;
  int status = 0;  // non-zero: answer GET with this status and no body
};

inline void serve(TestServer& server, const std::string& path, std::shared_ptr<FileRoute> route) {
  server.on("GET", path, [route](const ServerRequest& r) {
    if (route->status != 0 && r.method == "GET") return Reply::text("unavailable", route->status);
    Reply reply = Reply::content(r, route->data, route->honour_range);
    if (route->piece_delay.count() == 0 || r.method == "HEAD" || reply.status >= 300) return reply;
    std::string body = std::move(reply.body);
    reply.content_length = body.size();
    reply.stream = [body = std::move(body), route](StreamWriter& out) {
      for (std::size_t at = 0; at < body.size(); at += route->piece) {
        if (!out.sleep(route->piece_delay)) return;
        if (!out.write(std::string_view(body).substr(at, route->piece))) return;
      }
    };
    return reply;
  });
}

inline std::shared_ptr<FileRoute> serve(TestServer& server, const std::string& path, std::string data) {
  auto route = std::make_shared<FileRoute>();
  route->data = std::move(data);
  serve(server, path, route);
  return route;
}

inline std::vector<ServerRequest> requests_to(const TestServer& server, std::string_view method, std::string_view path) {
  std::vector<ServerRequest> out;
  for (auto& r : server.requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

// Polls `done` until it holds or 10 s pass.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline bool status_is(const download_manager::DownloadEventRegistry& registry, const std::string& id,
                      download_manager::DownloadStatus status) {
  auto e = registry.get_event(id);
  return e && e->status == status;
}

// A test with its own folder (the application-data folder of its services),
// a loopback server, a fresh registry and download manager, and an event
// recorder.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = test::TempDir::create(OLV_TEST_TMP, "downloads");
    ASSERT_TRUE(made);
    dir_.emplace(std::move(*made));
    services_.events = sink_;
    services_.registry = std::make_shared<download_manager::DownloadEventRegistry>();
    services_.transfer.manager = std::make_shared<download_manager::DownloadManager>();
    services_.transfer.retry = fast_retry();
    services_.app_data_dir = [root = dir_->path()]() -> std::expected<std::filesystem::path, std::string> {
      return root;
    };
  }

  std::filesystem::path path(const std::string& name) const { return dir_->path() / name; }
  download_manager::HttpDownloadRequest request(const std::string& route, const std::string& name) const {
    return {*url::parse(server_.url(route)), path(name)};
  }

  TestServer server_;
  std::optional<test::TempDir> dir_;
  std::shared_ptr<download_manager::testing::RecordingSink> sink_ =
      std::make_shared<download_manager::testing::RecordingSink>();
  DownloadServices services_;
};

}  // namespace olv::http_download::testing

#pragma once

// What the benchmarks that drive olv-dashboard-dev from outside share: its
// start on a prepared data folder, figures of its process from /proc,
// percentiles, tokens for stored users and one call over a raw HTTP/2 client.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "platform/crypto/random.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace bench {

// A field of /proc/<pid>/status in its unit (KiB for memory, a count for threads).
inline long proc_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// The process's processor time so far (user and system), in seconds.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
  if (fields.size() < 13) return 0;
  return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(::sysconf(_SC_CLK_TCK));
}

inline double percentile(std::vector<double> ms, double q) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5);
  return ms[std::min(at, ms.size() - 1)];
}

// A fresh folder under `root` for one run: the server's data folder and a
// file holding a random token-signing key.
struct DevData {
  olv::test::TempDir temp;
  std::filesystem::path data;
  std::filesystem::path key_file;
  std::string jwt_key;
  std::filesystem::path log() const { return temp.path() / "server.log"; }
};

inline std::expected<DevData, std::string> make_dev_data(const std::filesystem::path& root, const std::string& name) {
  std::filesystem::create_directories(root);
  auto temp = olv::test::TempDir::create(root, name);
  if (!temp) return std::unexpected(temp.error());
  DevData out{std::move(*temp), {}, {}, std::string(32, '\0')};
  out.data = out.temp.path() / "data";
  out.key_file = out.temp.path() / "jwt.key";
  std::filesystem::create_directories(out.data);
  olv::crypto::random_bytes({reinterpret_cast<std::uint8_t*>(out.jwt_key.data()), out.jwt_key.size()});
  std::ofstream(out.key_file, std::ios::binary) << out.jwt_key;
  return out;
}

// The store that olv-dashboard-dev will open in `data_dir` (with its key,
// made when missing), the default server settings made global first.
inline std::expected<std::shared_ptr<const olv::dashboard_server::database::Database>, std::string> open_dev_store(
    const std::filesystem::path& data_dir) {
  namespace ds = olv::dashboard_server;
  auto config = ds::objects::ServerConfig::default_config();
  if (!config.init_templates() || !ds::objects::load_global(std::move(config))) {
    return std::unexpected("cannot install the server settings");
  }
  auto key = ds::database::load_or_create_server_key(data_dir / "dashboard_server.key");
  if (!key) return std::unexpected("server key: " + key.error().message);
  auto db = ds::database::open_local_file_db(data_dir / ds::database::kLocalDashboardDbFolder, *key);
  if (!db) return std::unexpected("store: " + db.error().message);
  return std::move(*db);
}

struct DevServer {
  olv::test::Process process;
  std::uint16_t port = 0;
};

// Starts `binary` on `data` with the key file, behind `prefix` (a wrapper
// such as prlimit, or nothing), its output in `log`, and waits until it listens.
inline std::expected<DevServer, std::string> start_dashboard_dev(std::vector<std::string> prefix,
                                                                  const std::string& binary,
                                                                  const std::filesystem::path& data,
                                                                  const std::filesystem::path& key_file,
                                                                  const std::filesystem::path& log) {
  std::vector<std::string> argv = std::move(prefix);
  for (std::string arg : {binary, std::string("--listen"), std::string("127.0.0.1:0"), std::string("--data-dir"),
                          data.string(), std::string("--jwt-key-file"), key_file.string()}) {
    argv.push_back(std::move(arg));
  }
  auto server = olv::test::Process::start({argv, {}, log});
  if (!server) return std::unexpected("cannot start olv-dashboard-dev: " + server.error());
  for (int waited = 0; waited < 3000; ++waited) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(listening (\d+))"))) {
      return DevServer{std::move(*server), static_cast<std::uint16_t>(std::stoi(m[1].str()))};
    }
    if (server->poll()) return std::unexpected("olv-dashboard-dev ended at start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected("olv-dashboard-dev did not listen");
}

// A login token for the stored user `user_key`, signed with the server's key.
inline std::string token_for(const std::string& user_key, const std::string& jwt_key) {
  const std::uint64_t now = olv::dashboard_server::utils::get_unix_time();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(jwt_key.data());
  auto token = olv::dashboard_server::utils::sign_hs256({now, now, now + 24 * 3600, "user:" + user_key},
                                                         {bytes, jwt_key.size()});
  return token ? *token : std::string();
}

// One call and its outcome: the reply message, or the failure's status and text.
struct Outcome {
  bool ok = false;
  olv_dashboard::Bytes reply;
  std::string failure;
};

template <class Message>
Outcome call(olv_dashboard::transport::testing::H2Client& client, std::string_view operation,
             const Message& request, const std::string& token,
             std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  namespace testing = olv_dashboard::transport::testing;
  Outcome out;
  if (client.closed()) {
    out.failure = "no connection";
    return out;
  }
  olv_dashboard::Bytes body;
  (void)request.encode(body);
  olv_dashboard::transport::HeaderList headers = testing::grpc_request_headers();
  if (!token.empty()) headers.emplace_back("authorization", token);
  const auto id = client.start("/olv_dashboard.Dashboard/" + std::string(operation), headers);
  client.send(id, testing::frame(body), true);
  const auto& response = client.wait(id, timeout);
  const auto status = response.field("grpc-status");
  if (!response.complete()) {
    out.failure = client.closed() ? "the connection closed" : "no answer in time";
  } else if (status != "0") {
    out.failure = std::string(operation) + ": " + status.value_or("no status") + " " +
                  response.field("grpc-message").value_or("");
  } else {
    out.ok = true;
    if (response.data.size() >= 5) out.reply.assign(response.data.begin() + 5, response.data.end());
  }
  client.forget(id);
  return out;
}

}  // namespace bench

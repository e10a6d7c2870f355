// Dashboard peers for client tests: a python3-grpcio server that logs the
// "authorization" of every call, a python3-h2 server that misbehaves on
// request, and a test certificate authority that only tests trust.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv_dashboard::testing {

struct SeenCall {
  std::string method;
  std::vector<std::string> authorization;
  // The request message as protobuf's JSON form with field names as declared
  // (workspace peer only; chunk_data as its byte count), else "{}".
  std::string request_json = "{}";
};

class Peer {
 public:
  // Each peer keeps its output and call log in a fresh folder of its own
  // under `folder`, so that peers of test processes running side by side
  // never read each other's port or calls.
  // python3-grpcio, h2c on 127.0.0.1 (and [::1]), or TLS with `cert`/`key`.
  static std::expected<Peer, std::string> grpc(const std::filesystem::path& folder,
                                               std::optional<std::pair<std::string, std::string>> cert_and_key = {});
  // python3-grpcio serving the workspace file, upload and e-mail operations
  // as the JSON `script` says (see peer_server.py), with download links to an
  // HTTP server of its own.
  static std::expected<Peer, std::string> workspace(const std::filesystem::path& folder, const std::string& script);
  // The python3-h2 server of the "x-mode" answers.
  static std::expected<Peer, std::string> raw(const std::filesystem::path& folder);

  std::uint16_t port() const { return port_; }
  std::uint16_t port6() const { return port6_; }
  // The calls the grpc peer has served so far, in order.
  std::vector<SeenCall> calls() const;
  void stop() { process_.reset(); }

 private:
  Peer() = default;
  // Starts the script with `args` and waits for the ports it prints.
  static std::expected<Peer, std::string> start(const std::filesystem::path& folder, const std::string& prefix,
                                                std::vector<std::string> args, bool with_log, bool prints_port6);
  // Before the process, so that the process ends before its folder goes.
  std::optional<olv::test::TempDir> dir_;
  std::shared_ptr<olv::test::TempDir> script_dir_;
  std::optional<olv::test::Process> process_;
  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  std::uint16_t port6_ = 0;
};

struct TestAuthority {
  std::string ca_pem;    // trust this
  std::string cert_pem;  // for localhost and 127.0.0.1, signed by the CA
  std::filesystem::path cert_file, key_file;
  std::shared_ptr<olv::test::TempDir> dir;
};

// Made with the openssl program in a fresh folder under `folder`, which
// `dir` keeps until it is dropped.
std::expected<TestAuthority, std::string> make_test_authority(const std::filesystem::path& folder);

}  // namespace olv_dashboard::testing

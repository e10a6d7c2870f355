#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/testing/process.h"

namespace olv::test {

struct LlamaServerOptions {
  std::filesystem::path model;
  int ctx_size = 256;
  std::vector<std::string> extra_args;
  // The server's own output; shown in errors. Default: beside the model.
  std::filesystem::path log_file;
  std::chrono::seconds ready_timeout{90};
};

// The llama-server built by the set-up, on a free loopback port, with two
// threads (its default thread count makes tiny models very slow here).
// start() returns once /health answers 200; the server is stopped when the
// object goes away.
class LlamaServer {
 public:
  static std::expected<LlamaServer, std::string> start(const LlamaServerOptions& options);

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& log_file() const { return log_file_; }
  Process& process() { return process_; }
  int stop() { return process_.stop(); }

 private:
  LlamaServer(Process process, std::uint16_t port, std::filesystem::path log_file)
      : process_(std::move(process)), port_(port), log_file_(std::move(log_file)) {}

  Process process_;
  std::uint16_t port_;
  std::filesystem::path log_file_;
};

}  // namespace olv::test

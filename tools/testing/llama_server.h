#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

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

// The way the product itself starts a real server: our launcher (the build's
// bin/llama-launcher) installed in front of the set-up's llama-server, as the
// set-up does it, into the toolchain folders that LLAMA_CPP_INSTALL_DIR and
// XDG_CONFIG_HOME name (point them at a test folder first), and the tiny test
// model written to `model`. Returns the model's path.
std::expected<std::filesystem::path, std::string> install_launcher_with_tiny_model(
    const std::filesystem::path& model);

// The same for programs run outside ctest (benchmarks): a temporary folder
// with the toolchain folders pointed into it, LLAMA_ARG_THREADS=2 (the
// server's default thread count makes tiny models crawl here), the launcher
// installed and the model at `model` in it. OLV_DEPS_ENV defaults to the
// build's deps.env.
struct LauncherHome {
  TempDir dir;
  std::filesystem::path model;

  // Nothing when the set-up's llama-server is missing.
  static std::expected<std::optional<LauncherHome>, std::string> create(const std::string& prefix);
};

}  // namespace olv::test

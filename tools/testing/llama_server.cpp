/*
 * Starts a llama-server for tests and waits until it answers its health check, or installs the
 * launcher in front of it along with a tiny model. start() watches the child and its health
 * address in one loop, so an early exit is noticed without waiting out the timeout, and the log
 * file serves both the retry decision and the error text. LauncherHome::create() prepares the
 * environment first and then calls install_launcher_with_tiny_model(), whose script inherits it.
 */
#include "tools/testing/llama_server.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/testing/deps_env.h"
#include "tools/testing/fixtures.h"
#include "tools/testing/free_port.h"
#include "tools/testing/http.h"

namespace olv::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Keeps the end of a long log, where the reason for an exit usually stands: 5000 characters become
// "..." and the last 3000.
std::string tail(const std::string& text, std::size_t max = 3000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

}  // namespace

std::expected<LlamaServer, std::string> LlamaServer::start(const LlamaServerOptions& options) {
  auto deps = read_deps_env();
  if (!deps) return std::unexpected(deps.error());
  std::filesystem::path log_file =
      options.log_file.empty() ? std::filesystem::path(options.model.string() + ".server.log") : options.log_file;

  // The port is free when picked but may be taken before the server binds
  // it; only that case is worth another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = free_loopback_port();
    if (!port) return std::unexpected(port.error());
    ProcessOptions run;
    run.argv = {deps->llama_server_bin.string(), "--host", "127.0.0.1", "--port", std::to_string(*port),
                "-t", "2", "--model", options.model.string(), "--ctx-size", std::to_string(options.ctx_size)};
    // The caller's arguments come after the fixed ones.
    run.argv.insert(run.argv.end(), options.extra_args.begin(), options.extra_args.end());
    run.output_file = log_file;
    // Process::start() truncates the output file, so the log read below holds this attempt's
    // output alone.
    auto process = Process::start(run);
    if (!process) return std::unexpected(process.error());

    std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/health";
    // Each attempt gets the whole ready_timeout anew.
    auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
    std::string last = "none";
    bool retry = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = process->poll()) {
        std::string log = read_file(log_file);
        // Attempts count 0, 1, 2: a bind failure in the first two leads to a new port, while in
        // the last it is reported with its log like any other exit.
        if (log.find("bind") != std::string::npos && attempt < 2) {
          retry = true;
          break;
        }
        return std::unexpected("llama-server exited with status " + std::to_string(*status) +
                               " before it was ready:\n" + tail(log));
      }
      // 503 while the model loads, 200 once it serves.
      auto health = http_get(url, std::chrono::seconds(2));
      // Moving the process out hands over the duty to stop it; the local one left behind no longer
      // owns a child.
      if (health && health->status == 200) return LlamaServer(std::move(*process), *port, log_file);
      last = health ? "status " + std::to_string(health->status) : health.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The child has already been reaped by poll(), so destroying this attempt's process sends no
    // signal.
    if (retry) continue;
    // Stopping the server before its log is read lets the message include what it wrote while
    // shutting down.
    process->stop();
    return std::unexpected("llama-server was not ready within " +
                           std::to_string(options.ready_timeout.count()) + " s (last answer: " + last +
                           "):\n" + tail(read_file(log_file)));
  }
  return std::unexpected("llama-server could not bind a free port");
}

std::expected<std::filesystem::path, std::string> install_launcher_with_tiny_model(
    const std::filesystem::path& model) {
  auto deps = read_deps_env();
  if (!deps) return std::unexpected(deps.error());
  auto installed = run_command(
      {.argv = {"bash", (std::filesystem::path(OLV_SOURCE_DIR) / "tools/llama-launcher/install.sh").string(),
                (std::filesystem::path(OLV_BINARY_DIR) / "bin/llama-launcher").string()},
       .env = {{"LLAMA_SERVER_BIN", deps->llama_server_bin.string()}}});
  if (!installed) return std::unexpected(installed.error());
  // run_command() reports an error only when the command could not be run; a script that ran and
  // failed shows in its exit code.
  if (installed->exit_code != 0) {
    return std::unexpected("install.sh failed with status " + std::to_string(installed->exit_code) + ":\n" +
                           installed->output);
  }
  return make_tiny_gguf(model);
}

std::expected<std::optional<LauncherHome>, std::string> LauncherHome::create(const std::string& prefix) {
  // A value that is already set wins over the build's default.
  if (!std::getenv("OLV_DEPS_ENV")) ::setenv("OLV_DEPS_ENV", OLV_BINARY_DIR "/deps.env", 1);
  auto deps = read_deps_env();
  // An unreadable deps file and a missing server binary both give an empty optional, not an error,
  // so a caller can tell "not set up" from "set-up failed".
  if (!deps || !std::filesystem::exists(deps->llama_server_bin)) return std::nullopt;
  auto dir = TempDir::create(std::filesystem::temp_directory_path(), prefix);
  if (!dir) return std::unexpected(dir.error());
  ::setenv("LLAMA_CPP_INSTALL_DIR", (dir->path() / "install").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir->path() / "config").c_str(), 1);
  ::setenv("LLAMA_ARG_THREADS", "2", 1);
  // The variables above must be set before this call, because install.sh gets them through the
  // environment that run_command() passes on.
  auto model = install_launcher_with_tiny_model(dir->path() / "tiny.gguf");
  if (!model) return std::unexpected(model.error());
  return LauncherHome{std::move(*dir), *model};
}

}  // namespace olv::test

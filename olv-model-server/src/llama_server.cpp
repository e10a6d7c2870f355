/*
 * Starts a llama.cpp server process and waits until it answers its health check. The start runs
 * the toolchain to get a binary, makes the HTTP client, launches the process under a guard, then
 * loops over cancellation, process exit, probe and time limit. A loop that ends with a failure
 * stops the process before returning; otherwise client and guard move into the LlamaServer, whose
 * other methods forward to one or the other.
 */
#include "olv-model-server/src/llama_server.h"

#include <thread>

#include "olv-model-server/src/server/ipc/client_ext.h"
#include "olv-model-server/src/server/types/number.h"
#include "platform/log/log.h"
#include "platform/url/utf8.h"

namespace olv::model_server {
namespace {

constexpr std::string_view kServerLog = "olv_model_server";

// Output comes in bursts while a server loads; probing after every line
// would only add load. Readiness is still seen within this much of the line
// that follows it.
constexpr std::chrono::milliseconds kMinPause{25};

// Only for error text: the arguments are joined by spaces without quoting, while the process
// itself receives them as a separate list.
std::string command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string out = olv::url::sanitize_utf8(program.string());
  for (const auto& arg : args) out += " " + arg;
  return out;
}

}  // namespace

// The initializers rely on the order in which the class declares its members: the URL is read from
// client_ and the process id from guard_ after each has taken over its parameter.
LlamaServer::LlamaServer(HttpClient client, std::unique_ptr<ServerProcessGuard> guard)
    : client_(std::move(client)), base_url_(client_.base_url()), guard_(std::move(guard)), process_id_(guard_->pid()) {}

std::expected<LlamaServer, ModelServerError> LlamaServer::start(LlamaServerConfig config) {
  auto outcome = config.toolchain.run(config.cancel);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->binary_path) {
    return std::unexpected(
        ModelServerError::ServerLaunch{"llama.cpp toolchain did not return a binary path: " + outcome->to_string()});
  }
  const std::filesystem::path& binary = *outcome->binary_path;
  std::filesystem::path cwd = binary.parent_path();
  if (cwd.empty()) {
    return std::unexpected(
        ModelServerError::ServerLaunch{"llama.cpp toolchain binary has no parent directory: " + binary.string()});
  }

  // Made before the process, so a client setup error leaves nothing to stop.
  auto client = HttpClient::create(outcome->executable_name, config.host, config.port);
  if (!client) return std::unexpected(client.error());

  auto guard = ServerProcessGuard::start(binary, cwd, config.args, config.env);
  if (!guard) return std::unexpected(guard.error());

  std::string command = command_line(binary, config.args);
  std::string last_health_error = "no health probe completed";
  std::optional<ModelServerError> failure;
  // The limit counts from here, so time spent in the toolchain does not use it up.
  const auto give_up_at = std::chrono::steady_clock::now() + config.health_limit;
  // A large model loads for minutes; an unload must not wait for that.
  const ServerProcessGuard& watched = **guard;
  // Without this wake-up a cancel would go unnoticed until the pause between probes ended. The
  // reference stays valid when the guard moves into the result, since only the pointer moves and
  // not the object.
  const runtime::CancelRegistration woken = config.cancel.on_cancel([&watched] { watched.wake_waiters(); });
  while (true) {
    if (config.cancel.is_cancelled()) {
      failure = ModelServerError::ServerLaunch{std::string(kStartCancelled)};
      break;
    }
    // Checked before probing, so a crashed server is reported with its own output and not as a
    // refused connection.
    auto exited = (*guard)->has_exited();
    if (!exited) {
      failure = exited.error();
      break;
    }
    if (*exited) {
      // The readers may still hold the last lines the server wrote.
      (*guard)->wait_for_output_end(std::chrono::steady_clock::now() + std::chrono::seconds(1));
      std::string output(trim((*guard)->recent_output()));
      std::string detail = output.empty() ? "No llama-server output was captured before exit."
                                          : "Recent llama-server output:\n" + output;
      failure = ModelServerError::ServerLaunch{"llama-server exited before /health became ready. Command: " + command +
                                               ". Last health error: " + last_health_error + ". " + detail};
      break;
    }

    // Read before the probe, so output written while the probe runs still cuts the following pause
    // short.
    std::uint64_t seen = (*guard)->output_activity();
    // The pause is measured from here: with a 5 s interval and a probe that takes 1 s, it lasts at
    // most 4 s more.
    auto probe_started = std::chrono::steady_clock::now();
    auto health = client->send("GET", "/health");
    if (health) break;
    const ClientError& error = health.error();
    // A 503 and I/O errors, such as a refused connection before the server listens, mean it is
    // still loading. Other errors, such as a 404 or a request timeout, end the start.
    if (error.kind == ClientError::Kind::remote && error.code == 503) {
      last_health_error = "HTTP 503: " + error.message;
    } else if (error.kind == ClientError::Kind::io) {
      last_health_error = error.io.to_string();
    } else {
      failure = error;
      break;
    }
    // Tested only after a failed probe, so there is at least one probe even with a limit of zero,
    // and a good answer that comes late still counts.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      failure = ModelServerError::ServerLaunch{
          "llama-server did not become ready within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config.health_limit).count()) +
          " s. Last health error: " + last_health_error};
      break;
    }
    log::debug(kServerLog, "llama-server still loading: {}", last_health_error);
    // Pause for the interval, or less when the server wrote output (or
    // ended) since the probe began.
    std::this_thread::sleep_until(probe_started + std::min(kMinPause, config.health_interval));
    (*guard)->wait_for_output(seen, std::min(probe_started + config.health_interval, give_up_at));
  }

  if (failure) {
    (void)(*guard)->stop();  // its own failure is logged there
    return std::unexpected(std::move(*failure));
  }
  return LlamaServer(std::move(*client), std::move(*guard));
}

std::expected<TokenizeResponse, ModelServerError> LlamaServer::tokenize(const TokenizeRequest& request) const {
  auto response = post<TokenizeResponse>(client_, "/tokenize", request);
  if (!response) return std::unexpected(response.error());
  return std::move(*response);
}

std::optional<std::uint32_t> LlamaServer::inferred_ctx_window() const { return guard_->inferred_ctx_window(); }

std::expected<bool, ModelServerError> LlamaServer::has_exited() const {
  auto exited = guard_->has_exited();
  if (!exited) return std::unexpected(exited.error());
  return *exited;
}

std::expected<void, ModelServerError> LlamaServer::stop() {
  auto stopped = guard_->stop();
  if (!stopped) return std::unexpected(stopped.error());
  return {};
}

}  // namespace olv::model_server

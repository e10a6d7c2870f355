#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "olv-model-server/src/error.h"
#include "olv-model-server/src/server/ipc/http.h"
#include "olv-model-server/src/server/process/guard.h"
#include "olv-model-server/src/server/toolchain/builder.h"
#include "olv-model-server/src/tokenize.h"
#include "platform/runtime/cancellation.h"

namespace olv::model_server {

// What LlamaServer::start needs.
struct LlamaServerConfig {
  std::string host = "127.0.0.1";
  std::vector<std::string> args;
  EnvList env;
  ServerToolChain toolchain;
  // The longest pause between two health probes; a pause ends early when
  // the server writes output or ends.
  std::chrono::milliseconds health_interval{5000};
  // The start fails once the server has not answered "/health" for this long.
  std::chrono::milliseconds health_limit{std::chrono::minutes(15)};
  std::uint16_t port = 0;
  // Cancelled while the server loads: the start stops the process and fails
  // with kStartCancelled instead of waiting for /health.
  runtime::CancellationToken cancel;
};

inline constexpr std::string_view kStartCancelled = "llama-server start was cancelled before it became ready";

// A running, ready local llama.cpp server. Dropping it stops the process.
class LlamaServer {
 public:
  // Runs the toolchain, starts the executable it names and polls "/health"
  // until it answers 2xx, the process ends, the health limit passes or an
  // unrecoverable error occurs, or the config's cancel is cancelled.
  // Blocks the caller for all of it.
  static std::expected<LlamaServer, ModelServerError> start(LlamaServerConfig config);

  std::expected<TokenizeResponse, ModelServerError> tokenize(const TokenizeRequest& request) const;
  // The context size the server printed while loading.
  std::optional<std::uint32_t> inferred_ctx_window() const;
  // True once the process has ended (by itself or through stop()).
  std::expected<bool, ModelServerError> has_exited() const;
  // Calls `ended` once, from a thread of its own, when the process ends by
  // itself (killed, crashed); never for stop().
  void on_exit(std::function<void()> ended) { guard_->on_exit(std::move(ended)); }
  // Ends the process; later calls succeed at once.
  std::expected<void, ModelServerError> stop();

  const std::string& base_url() const { return base_url_; }
  std::uint16_t port() const { return client_.port(); }
  // The id the process was started with (kept after stop).
  std::uint32_t process_id() const { return process_id_; }

 private:
  LlamaServer(HttpClient client, std::unique_ptr<ServerProcessGuard> guard);

  HttpClient client_;
  std::string base_url_;
  std::unique_ptr<ServerProcessGuard> guard_;
  std::uint32_t process_id_ = 0;
};

}  // namespace olv::model_server

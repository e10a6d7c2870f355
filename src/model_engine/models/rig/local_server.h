#pragma once

// What a local load keeps of the llama.cpp server it started. The real one
// comes from the model server's start_local_server; tests put a stand-in
// behind the same interface.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "olv-model-server/src/launch.h"

namespace olv::model_engine {

class LocalServerHandle {
 public:
  // Dropping the handle stops the server.
  virtual ~LocalServerHandle() = default;
  // "http://127.0.0.1:{port}"
  virtual std::string base_url() const = 0;
  // The context size the server reported while loading.
  virtual std::optional<std::uint32_t> inferred_context_window() const = 0;
  // The process has ended (killed, crashed): it answers nothing and the
  // model has to be started again.
  virtual bool has_exited() const = 0;
  // Calls `ended` once, from a thread of its own, when the process ends by
  // itself (at once when it already has); never for stop().
  virtual void on_exit(std::function<void()> ended) = 0;
  // Tokens of the text (no special tokens added); blocks.
  virtual std::expected<std::uint32_t, std::string> count_tokens(std::string_view text) const = 0;
  // Terminates, waits up to 2 s, kills, waits up to 1 s; errors are ignored.
  virtual void stop() = 0;
};

// Starts a server for the request and returns once it is ready; the error is
// the load error's text. Blocks the caller.
using LocalServerLauncher = std::function<std::expected<std::unique_ptr<LocalServerHandle>, std::string>(
    const model_server::LocalServerRequest&)>;

// The launcher of the application: start_local_server with the system's
// toolchain preset.
LocalServerLauncher real_local_server_launcher();

}  // namespace olv::model_engine

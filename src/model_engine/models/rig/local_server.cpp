/*
 * Wraps a started model server in the handle interface, so that the rest of the engine deals with
 * plain values and error texts. The launcher starts the server and, on success, moves it into a
 * new handle; on failure it passes the error text on and no handle exists.
 */
#include "src/model_engine/models/rig/local_server.h"

#include "platform/log/log.h"

namespace olv::model_engine {

namespace {

// Owns the server from construction on; each method forwards to it.
class RealLocalServer final : public LocalServerHandle {
 public:
  explicit RealLocalServer(model_server::LocalServer local) : local_(std::move(local)) {}

  std::string base_url() const override { return local_.base_url; }
  std::optional<std::uint32_t> inferred_context_window() const override {
    return local_.server.inferred_ctx_window();
  }
  bool has_exited() const override {
    auto exited = local_.server.has_exited();
    // The outer test asks whether the state could be read, the inner value whether the process has
    // ended.
    if (exited) return *exited;
    // Taken for running: restarting on every question would be worse than
    // one failed answer.
    log::warn("model_engine::rig", "Cannot tell whether llama-server still runs: {}", exited.error().to_string());
    return false;
  }
  void on_exit(std::function<void()> ended) override { local_.server.on_exit(std::move(ended)); }
  // Asks the server's own tokenizer, so the count is that of the loaded model.
  std::expected<std::uint32_t, std::string> count_tokens(std::string_view text) const override {
    auto tokens = local_.server.tokenize(model_server::TokenizeRequest{std::string(text)});
    if (!tokens) return std::unexpected(tokens.error().to_string());
    return static_cast<std::uint32_t>(tokens->tokens.size());
  }
  void stop() override { (void)local_.server.stop(); }

 private:
  model_server::LocalServer local_;
};

}  // namespace

LocalServerLauncher real_local_server_launcher() {
  return [](const model_server::LocalServerRequest& request)
             -> std::expected<std::unique_ptr<LocalServerHandle>, std::string> {
    auto started = model_server::start_local_server(request);
    if (!started) return std::unexpected(std::move(started.error()));
    return std::make_unique<RealLocalServer>(std::move(*started));
  };
}

}  // namespace olv::model_engine

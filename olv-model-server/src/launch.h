#pragma once

// Starting the local llama.cpp server for one model: port choice, the launch
// line (arguments and environment, with YaRN scaling and the projector when
// needed), the toolchain and the health wait. The model engine's local load
// calls start_local_server and keeps what it returns; dropping the result's
// server stops the process.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv-model-server/src/llama_server.h"
#include "olv-model-server/src/server/toolchain/builder.h"

namespace olv::model_server {

// The context window reported for a remote OpenAI-compatible endpoint.
inline constexpr std::uint32_t kRemoteContextWindow = 128000;
// The longest pause between two health probes of a starting server.
inline constexpr std::chrono::seconds kHealthInterval{5};
// How long a starting server may take to answer "/health" before the start
// fails; loading a large model from a slow disk takes minutes.
inline constexpr std::chrono::minutes kHealthLimit{15};

// The server's slots, one per answer the backend lets run at once.
inline constexpr std::uint32_t kServerSlots = 1;

struct LocalModel {
  std::filesystem::path path;
  std::optional<std::filesystem::path> mmproj;
};

struct LaunchLine {
  std::vector<std::string> args;
  EnvList env;
};

// Appends an option and its value as two arguments.
void push_llama_arg(std::vector<std::string>& args, std::string_view option, std::string_view value);

// The server's arguments and added environment. YaRN scaling is added when
// the model's training context is known, not 0 and below the token window.
LaunchLine build_launch_line(const LocalModel& model, std::uint16_t port, std::uint32_t token_window,
                             std::optional<std::uint64_t> n_ctx_train);

// OLV_RIG_PORT (1 to 65535) when set, else a port the system assigns on
// 127.0.0.1 (8402 when it cannot be read). The error is the load error text.
std::expected<std::uint16_t, std::string> select_local_server_port();
// The same with the variable's value given (nullptr: not set).
std::expected<std::uint16_t, std::string> select_local_server_port(const char* olv_rig_port);

struct LocalServerRequest {
  LocalModel model;
  std::uint32_t token_window = 0;  // the options' tokenWindow; 0 when none
  // Unset: the system's toolchain preset.
  std::optional<ServerToolChain> toolchain;
  std::chrono::milliseconds health_interval = kHealthInterval;
  std::chrono::milliseconds health_limit = kHealthLimit;
  // Ends the health wait of a load nobody wants any more.
  runtime::CancellationToken cancel;
};

struct LocalServer {
  LlamaServer server;
  std::string base_url;  // "http://127.0.0.1:{port}"
  std::uint16_t port = 0;
  std::uint32_t context_window = 0;  // the token window it was started with
  std::optional<std::uint32_t> inferred_context_window;
  LaunchLine launch_line;
};

// Checks the model file (and projector) with check_gguf_file, chooses the
// port, reads the training context, builds the launch line and
// starts the server through the toolchain; returns once "/health" answers.
// Blocks the caller. The error is the load error text.
std::expected<LocalServer, std::string> start_local_server(const LocalServerRequest& request);

}  // namespace olv::model_server

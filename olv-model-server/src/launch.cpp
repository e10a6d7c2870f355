/*
 * Turns a model request into a running local server. start_local_server chooses one port and puts
 * it in the arguments, the client's configuration and the base URL, so that all three agree. Each
 * step that can fail ends the start at once, with its error turned into plain text, and the
 * process is launched last, after the cheaper checks. The launch line is kept and returned with
 * the server.
 */
#include "olv-model-server/src/launch.h"

#include <cstdlib>

#include "olv-model-server/src/gguf.h"
#include "olv-model-server/src/server/ipc/port.h"
#include "olv-model-server/src/server/types/number.h"
#include "platform/log/log.h"
#include "platform/url/utf8.h"

namespace olv::model_server {
namespace {

constexpr std::string_view kTarget = "olv_model_server::launch";
// Used only when a port was bound but its number could not be read back; a failed bind is an error
// instead.
constexpr std::uint16_t kFallbackPort = 8402;

}  // namespace

void push_llama_arg(std::vector<std::string>& args, std::string_view option, std::string_view value) {
  args.emplace_back(option);
  args.emplace_back(value);
}

LaunchLine build_launch_line(const LocalModel& model, std::uint16_t port, std::uint32_t token_window,
                             std::optional<std::uint64_t> n_ctx_train) {
  LaunchLine line;
  auto& args = line.args;
  push_llama_arg(args, "--model", model.path.string());
  push_llama_arg(args, "--host", "127.0.0.1");
  push_llama_arg(args, "--port", std::to_string(port));
  push_llama_arg(args, "--ctx-size", std::to_string(token_window));
  push_llama_arg(args, "--cache-type-k", "turbo4");
  push_llama_arg(args, "--cache-type-v", "turbo4");
  args.emplace_back("--jinja");
  args.emplace_back("-kvu");
  // The server's slots share one cache of --ctx-size tokens. The backend lets
  // one answer run at a time (a newer one stops the older), so one slot gets
  // the whole window; with the server's default four, an answer still being
  // cancelled shares the cache with the next one and either may overflow.
  push_llama_arg(args, "--parallel", std::to_string(kServerSlots));
  args.emplace_back("--no-webui");
  args.emplace_back("--verbose");
  // A model trained on 8192 tokens and started with a window of 32768 gets YaRN with an original
  // context of 8192. With a window of 8192 or less nothing is added. An unknown or zero training
  // context also adds nothing, as there is no base to scale from.
  if (n_ctx_train && *n_ctx_train != 0 && *n_ctx_train < token_window) {
    log::debug(kTarget, "Applying YaRN scaling for ctx_size {} above train_ctx {}", token_window, *n_ctx_train);
    push_llama_arg(args, "--rope-scaling", "yarn");
    push_llama_arg(args, "--yarn-orig-ctx", std::to_string(*n_ctx_train));
  }
  if (model.mmproj) push_llama_arg(args, "--mmproj", model.mmproj->string());
  line.env.emplace_back("TURBO_AUTO_ASYMMETRIC", "0");
  return line;
}

std::expected<std::uint16_t, std::string> select_local_server_port(const char* olv_rig_port) {
  // A value that sanitize_utf8 would change counts as not set and falls through to a
  // system-assigned port. A readable value that does not parse is an error, so a mistyped setting
  // is not silently replaced.
  if (olv_rig_port != nullptr && olv::url::sanitize_utf8(olv_rig_port) == olv_rig_port) {
    std::string_view value = trim(olv_rig_port);
    auto port = parse_unsigned<std::uint16_t>(value);
    if (!port) {
      return std::unexpected("Invalid OLV_RIG_PORT '" + std::string(value) + "': " + std::string(describe(port.error())));
    }
    // Zero fits the type and parses, but it would let the system pick a port that the client does
    // not know.
    if (*port == 0) return std::unexpected(std::string("OLV_RIG_PORT must be between 1 and 65535"));
    return *port;
  }
  auto reserved = reserve_loopback_port();
  if (reserved) return *reserved;
  if (reserved.error().stage == PortError::Stage::local_address) return kFallbackPort;
  return std::unexpected("Failed to reserve local llama.cpp port: " + reserved.error().error.to_string());
}

std::expected<std::uint16_t, std::string> select_local_server_port() {
  return select_local_server_port(std::getenv("OLV_RIG_PORT"));
}

std::expected<LocalServer, std::string> start_local_server(const LocalServerRequest& request) {
  // A server started on anything else hangs (a named pipe), reads forever (a
  // device) or fails only after its whole start; refuse it here.
  if (auto checked = check_gguf_file(request.model.path); !checked) return std::unexpected(checked.error());
  if (request.model.mmproj) {
    if (auto checked = check_gguf_file(*request.model.mmproj); !checked) return std::unexpected(checked.error());
  }
  auto port = select_local_server_port();
  if (!port) return std::unexpected(port.error());

  // An absent result does not stop the load; the server then starts without YaRN scaling.
  auto n_ctx_train = extract_n_ctx_train_from_gguf(request.model.path);
  LaunchLine line = build_launch_line(request.model, *port, request.token_window, n_ctx_train);

  ServerToolChain toolchain;
  if (request.toolchain) {
    // The request is const, so its toolchain is copied; the preset made here is local and can be
    // moved.
    toolchain = *request.toolchain;
  } else {
    auto preset = ServerToolChain::olv_tramel_install_only();
    if (!preset) return std::unexpected(preset.error().to_string());
    toolchain = std::move(*preset);
  }

  LlamaServerConfig config;
  config.host = "127.0.0.1";
  config.port = *port;
  // Copied, not moved, because the launch line is still needed for the result below.
  config.args = line.args;
  config.env = line.env;
  config.toolchain = std::move(toolchain);
  config.health_interval = request.health_interval;
  config.health_limit = request.health_limit;
  config.cancel = request.cancel;
  auto server = LlamaServer::start(std::move(config));
  if (!server) return std::unexpected(server.error().to_string());

  // Must be read before the server is moved into the result.
  auto inferred = server->inferred_ctx_window();
  log::debug(kTarget, "inferred_ctx: {}", inferred ? "Some(" + std::to_string(*inferred) + ")" : std::string("None"));
  std::string base_url = "http://127.0.0.1:" + std::to_string(*port);
  return LocalServer{std::move(*server), std::move(base_url), *port, request.token_window, inferred, std::move(line)};
}

}  // namespace olv::model_server

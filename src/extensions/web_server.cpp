/*
 * Starts the loopback server for extension pages and ties it to the routing rules, handing back
 * the address to use or a message saying why the start failed.
 */
#include "src/extensions/web_server.h"

#include <fmt/format.h>

#include "platform/http_server/server.h"
#include "src/extensions/web_routes.h"

namespace olv::extensions {

std::expected<std::string, std::string> start_extension_server(std::filesystem::path root) {
  http_server::Options options;
  options.log_target = "extensions::web_server";
  // The handler owns its copy of the root, so it does not depend on the caller's path staying
  // alive.
  auto port = http_server::serve_loopback(
      [root = std::move(root)](const http_server::Request& request) {
        // Checked before routing, so a request under a foreign host name reaches no file. On port
        // 5000, "localhost:5000" passes and "localhost:5001" is refused.
        if (!host_allowed(request.host, request.local_port)) return host_refused();
        return answer_request(root, request.method, request.target);
      },
      std::move(options));
  if (!port) {
    using Kind = http_server::StartError::Kind;
    if (port.error().kind == Kind::address)
      return std::unexpected(std::string("failed to resolve extension server ip address; non-ip socket unsupported"));
    if (port.error().kind == Kind::thread) return std::unexpected(std::string("failed to spawn thread"));
    return std::unexpected("server bind failed: " + port.error().reason);
  }
  return fmt::format("http://127.0.0.1:{}", *port);
}

}  // namespace olv::extensions

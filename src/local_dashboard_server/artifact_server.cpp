/*
 * Creates the artifact folder, starts a loopback server on it and turns each request's decision
 * into an HTTP response. The decision itself comes from read_local_artifact_response; the code
 * here adds the status and content type and words the start errors.
 */
#include "src/local_dashboard_server/artifact_server.h"

#include <system_error>
#include <utility>
#include <variant>

#include "platform/http_server/server.h"
#include "src/local_dashboard_server/artifact_response.h"

namespace olv::local_dashboard_server {
namespace {

http_server::Response answer(const http_server::Request& request, const std::filesystem::path& root) {
  ArtifactAnswer decided = read_local_artifact_response(request.method, request.target, root);
  // An error's text becomes the body under its own status; the other alternative is a file, sent
  // with 200, also for HEAD.
  if (auto* error = std::get_if<ArtifactError>(&decided)) {
    return {error->status, {{"Content-Type", std::string(kArtifactErrorContentType)}}, std::move(error->text)};
  }
  return {200, {{"Content-Type", std::string(kArtifactContentType)}}, std::move(std::get<ArtifactFile>(decided))};
}

}  // namespace

std::expected<std::string, std::string> start_local_artifact_download_server(std::filesystem::path root) {
  std::error_code made;
  // A folder that already exists is no error. It must exist before serving, since every request
  // canonicalizes the root.
  std::filesystem::create_directories(root, made);
  if (made) return std::unexpected(made.message());

  http_server::Options options;
  options.log_target = "local_dashboard_server::artifact_server";
  // The handler owns its copy of the root, so it does not depend on the caller's path staying
  // alive.
  auto port = http_server::serve_loopback(
      [root = std::move(root)](const http_server::Request& request) { return answer(request, root); },
      std::move(options));
  if (!port) {
    using Kind = http_server::StartError::Kind;
    if (port.error().kind == Kind::address) return std::unexpected(std::string("failed to resolve local artifact server ip address"));
    if (port.error().kind == Kind::thread) return std::unexpected(std::string("failed to spawn thread"));
    return std::unexpected("server bind failed: " + port.error().reason);
  }
  return "http://127.0.0.1:" + std::to_string(*port);
}

}  // namespace olv::local_dashboard_server

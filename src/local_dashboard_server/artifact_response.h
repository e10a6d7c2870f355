// What the local artifact file server answers to one request: an open file to
// stream, or a short error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_server/server.h"

namespace olv::local_dashboard_server {

// A file to send: its size is that of the open descriptor, so the length
// announced and the bytes streamed come from the same file even when the key
// is replaced meanwhile. A HEAD answer carries the size alone.
using ArtifactFile = http_server::FileBody;

struct ArtifactError {
  unsigned status = 400;  // 400, 404 or 405
  std::string text;
};

using ArtifactAnswer = std::variant<ArtifactFile, ArtifactError>;

inline constexpr std::string_view kArtifactContentType = "application/octet-stream";
inline constexpr std::string_view kArtifactErrorContentType = "text/plain; charset=utf-8";

// The decision for one request (method as sent, raw request target) against
// the artifact root; the root is made canonical anew for every request.
ArtifactAnswer read_local_artifact_response(std::string_view method, std::string_view target,
                                            const std::filesystem::path& root);

}  // namespace olv::local_dashboard_server

#pragma once

// What the extension web server answers, apart from the sockets: routing of a
// request path to a built-in file, a shared file or an extension's file, and
// the safe reading of that file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_server/server.h"

namespace olv::extensions {

struct ResolvedRequest {
  std::filesystem::path mount_dir;  // the first segment's folder
  std::filesystem::path base_dir;   // where files may come from
  std::filesystem::path file_path;  // the file to send
};

// The content type of a file, from its extension (exact match).
std::string_view mime_for_path(const std::filesystem::path& path);

// The file, open, to be streamed; none when there is nothing to send (404);
// or the text of a refused or failed read (400). The checks are made on the
// open file, so what is sent is the file that passed them.
std::expected<std::optional<http_server::FileBody>, std::string> safe_read_file(const std::filesystem::path& root,
                                                                                const ResolvedRequest& request);

// True when the Host header names this server: 127.0.0.1:<port> or
// localhost:<port>. Other names could be rebound to the loopback address by
// a web page.
bool host_allowed(std::string_view host, std::uint16_t port);

// The answer 400 "host not allowed" to a request that names another host.
http_server::Response host_refused();

// The answer to one request (method and target as they arrived).
http_server::Response answer_request(const std::filesystem::path& root, std::string_view method, std::string_view target);

}  // namespace olv::extensions

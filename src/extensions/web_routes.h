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

namespace olv::extensions {

struct ResolvedRequest {
  std::filesystem::path mount_dir;  // the first segment's folder
  std::filesystem::path base_dir;   // where files may come from
  std::filesystem::path file_path;  // the file to send
};

struct WebResponse {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  // The no-store headers follow Content-Type on every answer but 405.
  bool no_store = true;
};

// The content type of a file, from its extension (exact match).
std::string_view mime_for_path(const std::filesystem::path& path);

// The file's bytes; none when there is nothing to send (404); or the text of
// a refused or failed read (400).
std::expected<std::optional<std::string>, std::string> safe_read_file(const std::filesystem::path& root,
                                                                       const ResolvedRequest& request);

// True when the Host header names this server: 127.0.0.1:<port> or
// localhost:<port>. Other names could be rebound to the loopback address by
// a web page.
bool host_allowed(std::string_view host, std::uint16_t port);

// The answer to one request (method and target as they arrived).
WebResponse answer_request(const std::filesystem::path& root, std::string_view method, std::string_view target);

}  // namespace olv::extensions

#include <fmt/format.h>

#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/url/utf8.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/extensions/commands/filesystem/download_link.h"

namespace olv::extensions::filesystem {

HostAnswer extension_filesystem_get_file(const HostCall& call) {
  auto link = workspace_download_link(call, "filesystem_get_file", "filesystem_get_file create download link failed: ");
  if (!link) return std::unexpected(std::move(link.error()));
  // The slot is free again: a slow download keeps no other dashboard user waiting.
  auto response = http::Client().send(http::Request::get(link->reply.download_url));
  if (!response) {
    return std::unexpected(fmt::format("filesystem_get_file download request failed: {}", response.error().message));
  }
  if (response->status >= 400 && response->status <= 599) {
    return std::unexpected(fmt::format("filesystem_get_file download failed: HTTP status {} for url ({})",
                                       http::status_text(response->status), response->url));
  }
  if (auto bad = url::utf8_error(response->body)) {
    return std::unexpected(fmt::format("filesystem_get_file decoded file is not valid UTF-8 text: {}", *bad));
  }
  const auto& r = link->reply;
  return json::Value({{"status", "ok"},
                                            {"text", std::move(response->body)},
                                            {"fileId", link->file_id},
                                            {"filename", r.filename},
                                            {"fileSize", r.file_size},
                                            {"contentType", r.content_type},
                                            {"expiresAtUnix", r.expires_at_unix}});
}

}  // namespace olv::extensions::filesystem

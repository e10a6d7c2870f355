#include "src/dashboard_commands/command_frame.h"
#include "src/extensions/commands/filesystem/download_link.h"

namespace olv::extensions::filesystem {

HostAnswer extension_filesystem_get_download_link_file(const HostCall& call) {
  auto link = workspace_download_link(call, "filesystem_get_download_link_file",
                                      "filesystem_get_download_link_file failed: ");
  if (!link) return std::unexpected(std::move(link.error()));
  const auto& r = link->reply;
  return json::Value({{"status", "ok"},
                                            {"result", r.result},
                                            {"downloadUrl", r.download_url},
                                            {"expiresAtUnix", r.expires_at_unix},
                                            {"filename", r.filename},
                                            {"fileSize", r.file_size},
                                            {"contentType", r.content_type},
                                            {"fileId", link->file_id}});
}

}  // namespace olv::extensions::filesystem

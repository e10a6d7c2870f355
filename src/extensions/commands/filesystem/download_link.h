#pragma once

// The download link of a file in the extension's folder, shared by get_file
// and get_download_link_file: arguments read, token and workspace settled,
// the file id resolved, then one CreateWorkspaceFileDownloadLink call.

#include <expected>
#include <string>
#include <string_view>

#include "olv_dashboard/proto/messages.h"
#include "src/extensions/commands/filesystem/filesystem.h"

namespace olv::extensions::filesystem {

struct DownloadLink {
  std::string file_id;
  olv_dashboard::CreateArtifactDownloadLinkReply reply;
};

// `command` names the failures; a failed link call is `link_failed` + status.
std::expected<DownloadLink, std::string> workspace_download_link(const HostCall& call, std::string_view command,
                                                                 std::string_view link_failed);

}  // namespace olv::extensions::filesystem

#pragma once

#include "olv_dashboard/proto/messages.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_commands {

// The success answer of both download-link commands; the reply's own status
// is not passed on.
inline json::Ordered download_link_answer(const olv_dashboard::CreateArtifactDownloadLinkReply& reply) {
  return write_json(DownloadLinkAnswer{.content_type = reply.content_type,
                                       .download_url = reply.download_url,
                                       .expires_at_unix = reply.expires_at_unix,
                                       .file_size = reply.file_size,
                                       .filename = reply.filename,
                                       .result = reply.result});
}

}  // namespace olv::dashboard_commands

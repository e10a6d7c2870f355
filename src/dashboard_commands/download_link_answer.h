#pragma once

#include "olv_dashboard/proto/messages.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_commands {

// The success answer of both download-link commands; the reply's own status
// is not passed on.
inline json::Ordered download_link_answer(const olv_dashboard::CreateArtifactDownloadLinkReply& reply) {
  return answer_object({{"status", "ok"},
                        {"result", reply.result},
                        {"downloadUrl", reply.download_url},
                        {"expiresAtUnix", reply.expires_at_unix},
                        {"filename", reply.filename},
                        {"fileSize", reply.file_size},
                        {"contentType", reply.content_type}});
}

}  // namespace olv::dashboard_commands

#pragma once

// A model download session: the catalogue entries of one request planned into
// files under the models folder and run as one session.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "olv-objects/src/model.h"
#include "src/http_download/planning.h"
#include "src/http_download/services.h"
#include "src/http_download/session_runner.h"

namespace olv::http_download {

// Plans the entries in order (local files and API endpoints have nothing to
// fetch; an automatic run takes only entries marked for it) and runs the
// requests as the session. A session with nothing to fetch completes. The
// first failing artifact link ends the planning; nothing is fetched then.
// Answers how the session's run ended.
std::expected<DownloadSessionOutcome, std::string> sync_model_entries(const DownloadServices& services,
                                                    const std::vector<objects::ModelDownloadEntry>& entries,
                                                    bool is_auto_downloading, const std::string& id,
                                                    const ArtifactLinkSlot& client_slot,
                                                    const std::optional<std::string>& token);

// The session task: marks the session running, plans and runs it, and stores
// a failure as the session's error unless the session is paused, cancelled or
// failed by then.
void run_model_download_session(const DownloadServices& services, const std::string& id,
                                const std::vector<objects::ModelDownloadEntry>& entries, bool is_auto_downloading,
                                const ArtifactLinkSlot& client_slot, const std::optional<std::string>& token);

// The same as a detached task.
void spawn_model_download_session(DownloadServices services, std::string id,
                                  std::vector<objects::ModelDownloadEntry> entries, bool is_auto_downloading,
                                  ArtifactLinkSlot client_slot, std::optional<std::string> token);

}  // namespace olv::http_download

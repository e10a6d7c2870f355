#pragma once

// Running one download session of plain requests to its end: the session goes
// running, its files are probed and fetched, every progress value becomes a
// new snapshot, and it ends completed, failed with a message, or left paused
// or cancelled when a control command stopped it meanwhile.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "src/download_manager/download_events.h"
#include "src/download_manager/event_sink.h"
#include "src/http_download/services.h"
#include "src/http_download/transfer.h"

namespace olv::http_download {

enum class DownloadSessionOutcome { completed, paused, cancelled };

// Runs the session and answers its outcome, or the failure that was stored
// as the session's error. One run of a session at a time: a run waits for an
// earlier run of the same session to end first. A session that was cancelled
// before its run could start is not revived.
std::expected<DownloadSessionOutcome, std::string> execute_http_download_session(
    const DownloadServices& services, const std::string& id,
    std::vector<download_manager::HttpDownloadRequest> requests);

// The same as a detached task; the outcome is dropped (the registry shows it).
void spawn_http_download_session(DownloadServices services, std::string id,
                                 std::vector<download_manager::HttpDownloadRequest> requests);

}  // namespace olv::http_download

#pragma once

// The registry of download sessions: the table of one application (see
// downloads.h) that hands out session ids, keeps each session's descriptor, its latest snapshot and what is
// needed to run it again, and sends every new snapshot to the interface as
// "download_state_changed". Sessions are never removed while the process runs
// and nothing is stored on disk.
//
// Setters write their state whatever the current one is; only a progress
// value looks at it, and never changes a paused, completed, cancelled or
// failed session. Events are emitted after the lock is released.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "olv-objects/src/model.h"
#include "src/download_manager/event_sink.h"
#include "src/download_manager/records.h"

namespace olv::download_manager {

inline constexpr std::string_view kDownloadStateChanged = "download_state_changed";

struct DownloadSession {
  DownloadStateEvent event;
  DownloadDescriptor descriptor;  // never changed after creation
  std::vector<objects::ModelDownloadEntry> resume_entries;
  std::vector<HttpDownloadRequest> http_requests;
  // A resume or retry was accepted and its run has not marked the session
  // running yet; a second one must not start another run.
  bool run_requested = false;
};

// A new snapshot built whole: the descriptor's kind, names and model id, and
// the can-flags derived from the status.
DownloadStateEvent build_event(const std::string& id, const DownloadDescriptor& descriptor, DownloadStatus status,
                               std::optional<std::uint8_t> progress, std::optional<std::string> error);

// A progress value: a queued or running session becomes running with the
// larger percentage; any other session is left as it is.
void apply_progress_update(DownloadSession& session, std::uint8_t pct);

struct FoundSession {
  bool created = false;
  std::string download_id;
};

enum class RunRequest { accepted, not_found, wrong_status };

class DownloadEventRegistry {
 public:
  // Joins a queued, running or failed session with the same kind, source and
  // identity (model id, else file name, else display name); otherwise creates
  // one (queued, 0 %) holding the entries, and emits its first snapshot.
  FoundSession find_or_create_matching_session(EventSink& sink, const DownloadDescriptor& descriptor,
                                               std::vector<objects::ModelDownloadEntry> entries);
  // The same for a session of plain requests.
  FoundSession find_or_create_matching_http_session(EventSink& sink, const DownloadDescriptor& descriptor,
                                                    std::vector<HttpDownloadRequest> requests);

  // Applies a change to the session and emits the result; an unknown id
  // changes and emits nothing.
  void update_session(EventSink& sink, const std::string& id, const std::function<void(DownloadSession&)>& change);

  void set_running(EventSink& sink, const std::string& id);
  void set_paused(EventSink& sink, const std::string& id);
  void set_cancelled(EventSink& sink, const std::string& id);
  void set_failed(EventSink& sink, const std::string& id, const std::string& message);
  void set_progress(EventSink& sink, const std::string& id, std::uint8_t pct);
  // set_running for the start of a run, except that a cancelled session
  // stays cancelled (cancelled is final): false then, and nothing is emitted.
  bool start_run(EventSink& sink, const std::string& id);
  // The end of a run that nothing stopped: completed at 100 %.
  void set_completed(EventSink& sink, const std::string& id);

  std::optional<DownloadStateEvent> get_event(const std::string& id) const;
  std::optional<std::vector<objects::ModelDownloadEntry>> get_resume_entries(const std::string& id) const;
  // The session's plain requests; empty for an unknown id.
  std::vector<HttpDownloadRequest> get_http_requests(const std::string& id) const;
  // Snapshots of every queued, running or paused session, oldest first.
  std::vector<DownloadStateEvent> list_active_downloads() const;

  // Marks that a run of the session is about to start, when its status is
  // `required` and no other accepted run is still starting. The mark is
  // cleared when the run sets the session running.
  RunRequest request_run(const std::string& id, DownloadStatus required);

 private:
  template <class Store>
  FoundSession find_or_create(EventSink& sink, const DownloadDescriptor& descriptor, Store store);
  // Emits only when the change says it applied.
  void update_session_if(EventSink& sink, const std::string& id,
                         const std::function<bool(DownloadSession&)>& change);
  const DownloadSession* find(const std::string& id) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, DownloadSession> sessions_;
  std::vector<std::string> order_;  // creation order, for matching and listing
};

// "download_" followed by 16 lower-case hexadecimal digits of a random number.
std::string new_download_id();

}  // namespace olv::download_manager

/*
 * Keeps the in-memory table of download sessions and sends a copy of a session's state to the sink
 * after it is created or updated. A request first passes through find_or_create, which joins a
 * matching session or adds a queued one. Later status changes go through update_session_if, which
 * edits the session under mutex_, copies its event and emits the copy once the lock is gone.
 * build_event makes each event whole, so status, flags and error text agree. request_run only sets
 * a mark and emits nothing; set_running and start_run clear it. sessions_ and order_ grow
 * together, so an id from order_ is found by at().
 */
#include "src/download_manager/download_events.h"

#include <array>
#include <cstdio>

#include "platform/crypto/random.h"

namespace olv::download_manager {
namespace {

// A paused, completed or cancelled session is not joined: asking for the same download again then
// creates a second session with its own id.
bool joinable(DownloadStatus status) {
  return status == DownloadStatus::queued || status == DownloadStatus::running || status == DownloadStatus::failed;
}

// The first field present in `wanted` decides, and the weaker branches also require that `have`
// lacks the stronger fields. A wanted model id "m1" matches a session with "m1" whatever its file
// name, but a wanted file name "a.bin" without a model id does not match a session that has both
// "a.bin" and "m1".
bool same_identity(const DownloadDescriptor& wanted, const DownloadDescriptor& have) {
  if (wanted.model_id) return have.model_id == wanted.model_id;
  if (wanted.filename) return !have.model_id && have.filename == wanted.filename;
  return !have.model_id && !have.filename && have.display_name == wanted.display_name;
}

// A delivery error is dropped on purpose: the registry already holds the new state, and get_event
// still returns it.
void emit_snapshot(EventSink& sink, const DownloadStateEvent& event) {
  (void)sink.emit(kDownloadStateChanged, write_json(event));
}

}  // namespace

DownloadStateEvent build_event(const std::string& id, const DownloadDescriptor& descriptor, DownloadStatus status,
                               std::optional<std::uint8_t> progress, std::optional<std::string> error) {
  DownloadStateEvent e;
  json::assign_by_name(e, descriptor);  // kind, names and model id
  e.download_id = id;
  e.status = status;
  e.progress_pct = progress;
  // Failed, completed and cancelled sessions get neither can_pause nor can_resume.
  e.can_pause = status == DownloadStatus::queued || status == DownloadStatus::running;
  e.can_resume = status == DownloadStatus::paused;
  e.can_cancel = is_active(status);
  e.error_message = std::move(error);
  return e;
}

// Reads and replaces the event without locking; set_progress calls it inside update_session, where
// mutex_ is held.
void apply_progress_update(DownloadSession& session, std::uint8_t pct) {
  const DownloadStatus status = session.event.status;
  if (status != DownloadStatus::queued && status != DownloadStatus::running) return;
  const auto old = session.event.progress_pct;
  // Progress never goes backwards: with 40 stored, a value of 35 leaves 40 and a value of 55 gives
  // 55. Without a stored value, pct is taken as it is.
  const std::uint8_t next = old ? std::max(*old, pct) : pct;
  session.event = build_event(session.event.download_id, session.descriptor, DownloadStatus::running, next,
                              std::nullopt);
}

std::string new_download_id() {
  std::array<std::uint8_t, 8> bytes{};
  crypto::random_bytes(bytes);
  std::uint64_t n = 0;
  // The first byte ends up highest. The zero padding below keeps the length fixed, so n = 255
  // gives "download_00000000000000ff", the form is_download_id accepts.
  for (std::uint8_t b : bytes) n = (n << 8) | b;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
  return "download_" + std::string(text, 16);
}

// `store` puts the caller's payload into a new session before it enters the table. It runs with
// mutex_ held, so it must not call the registry.
template <class Store>
FoundSession DownloadEventRegistry::find_or_create(EventSink& sink, const DownloadDescriptor& descriptor,
                                                   Store store) {
  DownloadStateEvent first;
  {
    // One lock covers both the search and the insertion; otherwise two callers with the same
    // descriptor could both find nothing and create two sessions.
    std::lock_guard lock(mutex_);
    // Walks in creation order, so the oldest joinable match wins.
    for (const std::string& id : order_) {
      const DownloadSession& s = sessions_.at(id);
      if (joinable(s.event.status) && s.descriptor.kind == descriptor.kind &&
          s.descriptor.source == descriptor.source && same_identity(descriptor, s.descriptor)) {
        return {false, id};
      }
    }
    // A drawn id that is already in the table is drawn again, because emplace would keep the old
    // session and order_ would list the id twice.
    std::string id = new_download_id();
    while (sessions_.contains(id)) id = new_download_id();
    DownloadSession session;
    session.event = build_event(id, descriptor, DownloadStatus::queued, 0, std::nullopt);
    session.descriptor = descriptor;
    store(session);
    // Copied before the session is moved into the table, so that the event can be sent after the
    // lock is released.
    first = session.event;
    sessions_.emplace(id, std::move(session));
    order_.push_back(id);
  }
  emit_snapshot(sink, first);
  return {true, first.download_id};
}

FoundSession DownloadEventRegistry::find_or_create_matching_session(EventSink& sink,
                                                                    const DownloadDescriptor& descriptor,
                                                                    std::vector<objects::ModelDownloadEntry> entries) {
  // When a session is joined this callback does not run: the entries passed in are discarded and
  // the session keeps those it was created with.
  return find_or_create(sink, descriptor,
                        [&](DownloadSession& s) { s.resume_entries = std::move(entries); });
}

FoundSession DownloadEventRegistry::find_or_create_matching_http_session(EventSink& sink,
                                                                         const DownloadDescriptor& descriptor,
                                                                         std::vector<HttpDownloadRequest> requests) {
  return find_or_create(sink, descriptor, [&](DownloadSession& s) { s.http_requests = std::move(requests); });
}

// Reports every change as applied, so a snapshot goes out even when the callback altered nothing,
// as when set_progress meets a paused session.
void DownloadEventRegistry::update_session(EventSink& sink, const std::string& id,
                                           const std::function<void(DownloadSession&)>& change) {
  update_session_if(sink, id, [&](DownloadSession& s) {
    change(s);
    return true;
  });
}

// `change` runs with mutex_ held. The mutex is not recursive, so a callback that called a locking
// method of the registry would deadlock.
void DownloadEventRegistry::update_session_if(EventSink& sink, const std::string& id,
                                              const std::function<bool(DownloadSession&)>& change) {
  DownloadStateEvent snapshot;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    if (!change(it->second)) return;
    snapshot = it->second.event;
  }
  emit_snapshot(sink, snapshot);
}

void DownloadEventRegistry::set_running(EventSink& sink, const std::string& id) {
  update_session(sink, id, [&](DownloadSession& s) {
    s.run_requested = false;
    // Keeps the percentage reached earlier, so a session paused at 40 resumes showing 40; one
    // without a value starts at 0. An earlier error text is cleared.
    s.event = build_event(id, s.descriptor, DownloadStatus::running, s.event.progress_pct.value_or(0), std::nullopt);
  });
}

// The cancelled check and the change to running happen under one lock, so a cancellation cannot
// slip in between. Only a cancelled session gives false; for an unknown id the callback is not
// called and `started` stays true.
bool DownloadEventRegistry::start_run(EventSink& sink, const std::string& id) {
  bool started = true;
  update_session_if(sink, id, [&](DownloadSession& s) {
    if (s.event.status == DownloadStatus::cancelled) {
      started = false;
      return false;
    }
    s.run_requested = false;
    s.event = build_event(id, s.descriptor, DownloadStatus::running, s.event.progress_pct.value_or(0), std::nullopt);
    return true;
  });
  return started;
}

void DownloadEventRegistry::set_paused(EventSink& sink, const std::string& id) {
  update_session(sink, id, [&](DownloadSession& s) {
    s.event = build_event(id, s.descriptor, DownloadStatus::paused, s.event.progress_pct, std::nullopt);
  });
}

void DownloadEventRegistry::set_cancelled(EventSink& sink, const std::string& id) {
  update_session(sink, id, [&](DownloadSession& s) {
    s.event = build_event(id, s.descriptor, DownloadStatus::cancelled, s.event.progress_pct, std::nullopt);
  });
}

// The last percentage stays beside the message, and a later run continues from it through value_or
// in set_running or start_run.
void DownloadEventRegistry::set_failed(EventSink& sink, const std::string& id, const std::string& message) {
  update_session(sink, id, [&](DownloadSession& s) {
    s.event = build_event(id, s.descriptor, DownloadStatus::failed, s.event.progress_pct, message);
  });
}

void DownloadEventRegistry::set_progress(EventSink& sink, const std::string& id, std::uint8_t pct) {
  update_session(sink, id, [&](DownloadSession& s) { apply_progress_update(s, pct); });
}

void DownloadEventRegistry::set_completed(EventSink& sink, const std::string& id) {
  update_session(sink, id, [&](DownloadSession& s) {
    s.event = build_event(id, s.descriptor, DownloadStatus::completed, 100, std::nullopt);
  });
}

// Takes no lock itself: the caller must hold mutex_ and finish with the pointer before releasing
// it. The getters below therefore return copies.
const DownloadSession* DownloadEventRegistry::find(const std::string& id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

std::optional<DownloadStateEvent> DownloadEventRegistry::get_event(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const DownloadSession* s = find(id);
  if (!s) return std::nullopt;
  return s->event;
}

// No value means an unknown id; a known session without entries, such as one made from plain
// requests, gives an empty vector.
std::optional<std::vector<objects::ModelDownloadEntry>> DownloadEventRegistry::get_resume_entries(
    const std::string& id) const {
  std::lock_guard lock(mutex_);
  const DownloadSession* s = find(id);
  if (!s) return std::nullopt;
  return s->resume_entries;
}

std::vector<HttpDownloadRequest> DownloadEventRegistry::get_http_requests(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const DownloadSession* s = find(id);
  if (!s) return {};
  return s->http_requests;
}

std::vector<DownloadStateEvent> DownloadEventRegistry::list_active_downloads() const {
  std::lock_guard lock(mutex_);
  std::vector<DownloadStateEvent> out;
  for (const std::string& id : order_) {
    const DownloadSession& s = sessions_.at(id);
    if (is_active(s.event.status)) out.push_back(s.event);
  }
  return out;
}

// The test and the mark are one step under the lock. Of two resume requests for a paused session,
// the first is accepted and the second gets wrong_status, although the status still reads paused
// until the run starts.
RunRequest DownloadEventRegistry::request_run(const std::string& id, DownloadStatus required) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return RunRequest::not_found;
  if (it->second.event.status != required || it->second.run_requested) return RunRequest::wrong_status;
  it->second.run_requested = true;
  return RunRequest::accepted;
}

}  // namespace olv::download_manager

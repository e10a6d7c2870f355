/*
 * Tracks the transfers that can be stopped and lets one run per id proceed at a time. Registering
 * a transfer stores its stop signal in tracked_ and its file name in file_to_session_, which lets
 * a stop by file name find the session. A stop takes the signals out under the lock, cancels the
 * id's run, and then fires the signals and deletes files with no lock held. begin_run puts the id
 * in runs_ and returns a lease; destroying the lease removes the id and wakes those waiting.
 */
#include "src/download_manager/download_manager.h"

#include <system_error>

#include "platform/json/detail/utf8.h"
#include "platform/log/log.h"

namespace olv::download_manager {
namespace {

constexpr std::string_view kLog = "download_manager";

}  // namespace

// A path ending in a slash has an empty file name and gives "unknown". All such paths share that
// one key.
std::string file_key(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !json::detail::is_valid_utf8(name)) return "unknown";
  return name;
}

std::filesystem::path get_temp_file_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  const std::string name = file_key(path) + std::string(kTempSuffix);
  // With a file name, only the last component changes: "/models/a.bin" becomes
  // "/models/a.bin.OlvTramelDownload". "/models/" has none, so the name is added inside the
  // folder.
  if (path.has_filename()) {
    out.replace_filename(name);
  } else {
    out /= name;
  }
  return out;
}

// The lease is shared, so the id becomes free only when the last holder lets go. manager_ keeps
// the manager alive until then.
RunLease::~RunLease() { manager_->end_run(id_); }

void DownloadManager::register_session_download(const std::string& session_id, const std::string& file_name,
                                                const std::filesystem::path& path, StopSignal stop_signal) {
  {
    std::lock_guard lock(tracked_mutex_);
    tracked_[session_id].push_back(TrackedDownload{std::move(stop_signal), file_name, path});
  }
  {
    std::lock_guard lock(file_mutex_);
    // The latest registration of a file name wins: a stop by name then reaches that session, not
    // an earlier one.
    file_to_session_[file_name] = session_id;
  }
  log::debug(kLog, "Registered download for file: {}", file_name);
}

void DownloadManager::register_download(const std::string& file_name, const std::filesystem::path& path,
                                        StopSignal stop_signal) {
  register_session_download(file_name, file_name, path, std::move(stop_signal));
}

void DownloadManager::unregister_session_download(const std::string& session_id, const std::string& file_name) {
  // Must stay declared before the lock guards: locals are destroyed in reverse order, so the
  // guards release first.
  std::vector<TrackedDownload> removed;  // their signals are dropped outside the locks
  std::lock_guard lock(tracked_mutex_);
  if (auto it = tracked_.find(session_id); it != tracked_.end()) {
    auto& list = it->second;
    for (auto e = list.begin(); e != list.end();) {
      if (e->file_name == file_name) {
        removed.push_back(std::move(*e));
        e = list.erase(e);
      } else {
        ++e;
      }
    }
    if (list.empty()) tracked_.erase(it);
  }
  std::lock_guard file_lock(file_mutex_);
  file_to_session_.erase(file_name);
}

void DownloadManager::unregister_download(const std::string& file_name) {
  std::string session_id = file_name;
  {
    // This lock has to end before the call below, which takes tracked_mutex_ and then file_mutex_;
    // holding it would deadlock on the same mutex and reverse the lock order.
    std::lock_guard lock(file_mutex_);
    if (auto it = file_to_session_.find(file_name); it != file_to_session_.end()) {
      session_id = std::move(it->second);
      file_to_session_.erase(it);
    }
  }
  unregister_session_download(session_id, file_name);
  log::debug(kLog, "Unregistered download for file: {}", file_name);
}

std::expected<bool, std::string> DownloadManager::stop_download_by_id(const std::string& id, bool delete_files) {
  struct Taken {
    std::optional<StopSignal> signal;
    std::string file_name;
    std::filesystem::path path;
  };
  std::vector<Taken> taken;
  {
    std::lock_guard lock(tracked_mutex_);
    auto it = tracked_.find(id);
    if (it == tracked_.end()) return std::unexpected("Download not found for id: " + id);
    bool any_signal = false;
    // One unfired signal is enough to go on. If one of two transfers was stopped before, both are
    // still taken, so the files of both can be deleted, but only the second is signalled.
    for (const TrackedDownload& t : it->second) any_signal = any_signal || t.stop_signal.has_value();
    if (!any_signal) return std::unexpected("Download " + id + " is already stopped");
    // Leaves the entry in place with an empty signal. It stays listed until the transfer is
    // unregistered, and a second stop meanwhile reports "already stopped".
    for (TrackedDownload& t : it->second) taken.push_back(Taken{std::exchange(t.stop_signal, std::nullopt), t.file_name, t.path});
  }
  // A file task between two attempts listens to no signal; its run's token
  // keeps it from starting the next one.
  cancel_run(id);
  bool deleted = false;
  for (Taken& t : taken) {
    if (t.signal) {
      // A failed send is only logged; it neither fails the stop nor prevents the deletion below.
      if (t.signal->send(std::monostate{})) {
        log::debug(kLog, "Successfully sent stop signal for download: {}", t.file_name);
      } else {
        log::debug(kLog, "Failed to send stop signal");
      }
    }
    if (delete_files && delete_tracked_file(t.path)) deleted = true;
  }
  return deleted;
}

std::pair<std::optional<std::string>, std::expected<bool, std::string>> DownloadManager::stop_download(
    const std::string& file_name, bool delete_files) {
  std::optional<std::string> session_id;
  {
    std::lock_guard lock(file_mutex_);
    // Copied, not removed: the mapping stays until the transfer is unregistered.
    if (auto it = file_to_session_.find(file_name); it != file_to_session_.end()) session_id = it->second;
  }
  auto result = stop_download_by_id(session_id.value_or(file_name), delete_files);
  return {std::move(session_id), std::move(result)};
}

bool DownloadManager::delete_tracked_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::remove(path, ec)) {
    log::debug(kLog, "Successfully deleted temporary file: {}", path.string());
    return true;
  }
  // remove() returns false without an error when the file does not exist; this gives the log line
  // a reason.
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  log::debug(kLog, "Failed to delete temporary file {}: {}", path.string(), ec.message());
  return false;
}

std::shared_ptr<RunLease> DownloadManager::begin_run(const std::string& id) {
  // One copy goes into runs_ for cancel_run and one into the lease for token(), so both must refer
  // to the same cancellation state.
  runtime::CancellationSource source;
  {
    std::unique_lock lock(runs_mutex_);
    // A caller that still holds a lease for this id would wait here forever.
    runs_changed_.wait(lock, [&] { return !runs_.contains(id); });
    runs_.emplace(id, source);
  }
  // The constructor is private, so make_shared cannot be used. shared_from_this needs the manager
  // itself to be owned by a shared_ptr and throws otherwise.
  return std::shared_ptr<RunLease>(new RunLease(shared_from_this(), id, source));
}

void DownloadManager::end_run(const std::string& id) {
  {
    std::lock_guard lock(runs_mutex_);
    runs_.erase(id);
  }
  // Waiters for different ids share this condition variable; waking just one could pick a waiter
  // whose id is still busy.
  runs_changed_.notify_all();
}

bool DownloadManager::cancel_run(const std::string& id) {
  std::lock_guard lock(runs_mutex_);
  auto it = runs_.find(id);
  if (it == runs_.end()) return false;
  // The id stays in runs_ after cancelling. A new run has to wait until the cancelled one drops
  // its lease.
  it->second.cancel();
  return true;
}

// The answer holds only for the moment of return, since another caller may begin a run right
// afterwards.
bool DownloadManager::wait_until_idle(const std::string& id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(runs_mutex_);
  return runs_changed_.wait_for(lock, timeout, [&] { return !runs_.contains(id); });
}

// Also lists transfers whose signal was already fired but which are not yet unregistered.
std::vector<std::string> DownloadManager::tracked_files(const std::string& session_id) const {
  std::lock_guard lock(tracked_mutex_);
  std::vector<std::string> out;
  if (auto it = tracked_.find(session_id); it != tracked_.end())
    for (const TrackedDownload& t : it->second) out.push_back(t.file_name);
  return out;
}

}  // namespace olv::download_manager

#pragma once

// The table of file transfers that are streaming right now, each with the
// one-shot signal that stops it and the temporary file it writes, grouped by
// download session; and the runs of each session, so that a session is fetched
// by one run at a time and a stopped run starts no further attempt.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/oneshot.h"

namespace olv::download_manager {

using StopSignal = runtime::oneshot::Sender<std::monostate>;
using StopReceiver = runtime::oneshot::Receiver<std::monostate>;

// The suffix of a file being downloaded, written beside its final name.
inline constexpr std::string_view kTempSuffix = ".OlvTramelDownload";

// The path's file name followed by ".OlvTramelDownload", in the same folder;
// "unknown.OlvTramelDownload" when the path has no file name or it is not
// UTF-8.
std::filesystem::path get_temp_file_path(const std::filesystem::path& path);

// The name a transfer is known by: the path's file name, "unknown" when it has
// none or it is not UTF-8.
std::string file_key(const std::filesystem::path& path);

struct TrackedDownload {
  std::optional<StopSignal> stop_signal;  // none once the signal was taken
  std::string file_name;
  std::filesystem::path path;  // the temporary file the transfer writes
};

class DownloadManager;

// One run of a session (or of a file downloaded without one). While it is
// held, a later run of the same id waits; cancelling its token stops the
// run's file tasks, also those that are between two attempts.
class RunLease {
 public:
  RunLease(const RunLease&) = delete;
  RunLease& operator=(const RunLease&) = delete;
  ~RunLease();

  const std::string& id() const { return id_; }
  runtime::CancellationToken token() const { return source_.token(); }
  void cancel() const { source_.cancel(); }

 private:
  friend class DownloadManager;
  RunLease(std::shared_ptr<DownloadManager> manager, std::string id, runtime::CancellationSource source)
      : manager_(std::move(manager)), id_(std::move(id)), source_(std::move(source)) {}

  std::shared_ptr<DownloadManager> manager_;
  std::string id_;
  mutable runtime::CancellationSource source_;
};

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  void register_session_download(const std::string& session_id, const std::string& file_name,
                                 const std::filesystem::path& path, StopSignal stop_signal);
  // A transfer without a session: its file name stands for the session id.
  void register_download(const std::string& file_name, const std::filesystem::path& path, StopSignal stop_signal);
  void unregister_session_download(const std::string& session_id, const std::string& file_name);
  void unregister_download(const std::string& file_name);

  // Fires the stop signal of every transfer of the id and, when asked,
  // deletes their temporary files (never a final file). True when at least
  // one file was deleted. Fails with "Download not found for id: {id}" when
  // nothing of the id is registered and "Download {id} is already stopped"
  // when every signal was already fired. A successful stop also ends the
  // id's current run, so no file of it starts another attempt.
  std::expected<bool, std::string> stop_download_by_id(const std::string& id, bool delete_files);
  // The same for the session the file name was registered under (the name
  // itself when none), with that session id when one was recorded.
  std::pair<std::optional<std::string>, std::expected<bool, std::string>> stop_download(const std::string& file_name,
                                                                                       bool delete_files);
  // Deletes one stopped transfer's temporary file; false (logged) on failure.
  static bool delete_tracked_file(const std::filesystem::path& path);

  // Starts a run of `id`, first waiting until an earlier run of it is over.
  std::shared_ptr<RunLease> begin_run(const std::string& id);
  // Stops the current run of `id`; false when there is none.
  bool cancel_run(const std::string& id);
  // Waits until `id` has no run; false when the time ran out first.
  bool wait_until_idle(const std::string& id, std::chrono::milliseconds timeout);

  // The tracked transfers of a session (copies without their signals), for
  // tests and diagnostics.
  std::vector<std::string> tracked_files(const std::string& session_id) const;

 private:
  friend class RunLease;
  void end_run(const std::string& id);

  mutable std::mutex tracked_mutex_;
  std::unordered_map<std::string, std::vector<TrackedDownload>> tracked_;
  std::mutex file_mutex_;  // taken after tracked_mutex_ when both are held
  std::unordered_map<std::string, std::string> file_to_session_;

  std::mutex runs_mutex_;
  std::condition_variable runs_changed_;
  std::unordered_map<std::string, runtime::CancellationSource> runs_;
};

}  // namespace olv::download_manager

#pragma once

// Fetching a list of files over HTTP(S) into their final paths, all files at
// once, with one percentage for the whole list on a progress channel:
// 0 to 99 while files download, 100 when the list has ended without a file
// giving up, 101 when a file has given up. The channel closes when the last
// file task has ended.
//
// Each file is written to "<name>.OlvTramelDownload" beside its final path,
// resumed with a Range request when a temporary file is left from an earlier
// attempt, checked against its probed size and renamed into place. Only 200,
// or 206 to a Range request, is accepted as a file's answer; anything else
// fails the attempt without touching the temporary file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/channel.h"
#include "platform/url/url.h"
#include "src/download_manager/download_manager.h"
#include "src/download_manager/records.h"

namespace olv::http_download {

using ProgressSender = runtime::mpsc::Sender<std::uint8_t>;
using ProgressReceiver = runtime::mpsc::Receiver<std::uint8_t>;

// The value a file task sends when it gives its file up.
inline constexpr std::uint8_t kFailureToken = 101;

// What happens after a failed attempt: probe rounds of growing time-outs and
// pauses (probe n waits up to n steps, then pauses n steps), and a bound on
// the attempts of one file in one run, so a server that answers probes but
// never serves the file cannot keep a task looping.
struct RetryPolicy {
  int probes = 5;
  std::chrono::milliseconds probe_step{1000};
  int max_attempts = 10;
};

struct TransferOptions {
  std::shared_ptr<download_manager::DownloadManager> manager = std::make_shared<download_manager::DownloadManager>();
  RetryPolicy retry;
};

// Shared by the file tasks of one list.
struct ListCounters {
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<bool> any_failed{false};
  std::uint64_t total = 0;  // sum of the probed sizes

  // Why a file was given up without further attempts; the first reason
  // stays. Noted before kFailureToken is sent.
  void note_failure(std::string reason);
  std::optional<std::string> failure() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
};

// A list being fetched: its progress values, and the counters its file tasks
// share.
struct ListProgress {
  ProgressReceiver values;
  std::shared_ptr<ListCounters> counters = std::make_shared<ListCounters>();

  // What a caller says once kFailureToken came: "download failed", followed
  // by the reason when a file was given up for one that retrying cannot mend
  // (a full disk, a file the server sends only encoded).
  std::string failure_text() const;
};

// One file of a list, as its task gets it.
struct FileTask {
  url::Url url;
  std::filesystem::path output_path;
  std::string file_key;
  std::optional<std::string> session_id;
  http::Client client;
  ProgressSender progress;
  std::shared_ptr<ListCounters> counters;
  std::uint64_t expected_size = 0;  // 0: unknown, neither checked nor counted
  runtime::CancellationToken run_token;
  TransferOptions options;
};

enum class AttemptEnd { completed, stopped };

// Why an attempt failed. A final failure is one no further attempt can mend
// (no space left on the device, a server that sends the file encoded): the
// file is given up at once, with this text as the reason.
struct AttemptFailure {
  std::string text;
  bool final = false;
};

// One attempt at one file: stream it into the temporary file and move it
// into place. A stop through the download manager (or of the run) ends it
// without error, keeping the temporary file.
std::expected<AttemptEnd, AttemptFailure> download_file(FileTask& task);

// The whole life of one file: skip it when already complete, otherwise
// attempt, probe and attempt again until it is done, stopped or given up.
void run_file_task(FileTask task);

// Probes every file's size, then fetches them all at once in the background.
// With a session id the transfers are registered under it and run under the
// session's run lease; without one each file registers under its own name.
// Fails (nothing fetched) when a probe fails.
std::expected<ListProgress, std::string> download_urls_with_session(
    std::vector<download_manager::HttpDownloadRequest> requests, std::optional<std::string> session_id,
    const TransferOptions& options, std::shared_ptr<download_manager::RunLease> lease = nullptr);

std::expected<ListProgress, std::string> download_urls(std::vector<download_manager::HttpDownloadRequest> requests,
                                                       const TransferOptions& options);

}  // namespace olv::http_download

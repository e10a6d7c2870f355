/*
 * Turns a list of download requests into background work and hands back the receiving end of its
 * progress channel. The caller's thread probes the sizes first, so a probe error is returned
 * directly; after that a detached supervisor starts the file tasks, joins them and sends the
 * closing value. The supervisor, the tasks and the returned ListProgress share one ListCounters,
 * which carries the total, the failure flag and the reason text.
 */
#include "src/http_download/transfer.h"

#include <numeric>
#include <utility>

#include "platform/runtime/spawn.h"
#include "src/http_download/size_probe.h"

namespace olv::http_download {
namespace {

using download_manager::HttpDownloadRequest;
using download_manager::RunLease;

// Starts one task per file, waits for all of them, then reports 100 unless a
// file gave up. The run lease is held until the last task has ended, so a
// later run of the same session never writes beside one of these tasks.
void supervise(std::vector<HttpDownloadRequest> requests, std::vector<std::uint64_t> sizes,
               std::optional<std::string> session_id, http::Client client, ProgressSender progress,
               std::shared_ptr<ListCounters> counters, TransferOptions options, std::shared_ptr<RunLease> lease) {
  // Total is a plain integer, so it is set before the first task is spawned. A size of 0 (unknown)
  // adds nothing: 300, 0 and 700 give 1000.
  counters->total = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
  const runtime::CancellationToken token = lease ? lease->token() : runtime::CancellationToken();

  std::vector<runtime::JoinHandle<void>> tasks;
  tasks.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Request i is paired with sizes[i], so both lists must have the same length and order.
    FileTask task{requests[i].url,
                  requests[i].output_path,
                  download_manager::file_key(requests[i].output_path),
                  session_id,
                  client,
                  progress,
                  counters,
                  sizes[i],
                  token,
                  options};
    tasks.push_back(runtime::spawn_joinable([task = std::move(task)]() mutable { run_file_task(std::move(task)); }));
  }
  // Joining first makes the flag below final: no task is left that could still set it. If one file
  // of three gives up, the other two still run to their end, but 100 is not sent.
  for (auto& task : tasks) (void)task.join();
  if (!counters->any_failed.load()) (void)progress.send(100);
}

}  // namespace

void ListCounters::note_failure(std::string reason) {
  // Tasks may give up at the same time, so the lock decides which reason is first; later ones are
  // dropped.
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(reason);
}

std::optional<std::string> ListCounters::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::string ListProgress::failure_text() const {
  auto reason = counters->failure();
  return reason ? "download failed: " + *reason : std::string("download failed");
}

std::expected<ListProgress, std::string> download_urls_with_session(std::vector<HttpDownloadRequest> requests,
                                                                    std::optional<std::string> session_id,
                                                                    const TransferOptions& options,
                                                                    std::shared_ptr<RunLease> lease) {
  auto [progress, receiver] = runtime::mpsc::channel<std::uint8_t>(1);
  ListProgress list{std::move(receiver)};
  // An empty list succeeds without a client or a probe, its 100 already sent when the caller gets
  // the receiver.
  if (requests.empty()) {
    (void)progress.send(100);
    return list;
  }
  http::Client client;  // no time-outs; redirects are followed up to 10 times
  auto sizes = get_total_sizes(client, requests, lease ? lease->token() : runtime::CancellationToken());
  if (!sizes) return std::unexpected(std::move(sizes.error()));
  // The counters are copied, not moved, because the list returned below must keep pointing at the
  // same object the tasks update.
  runtime::spawn([requests = std::move(requests), sizes = std::move(*sizes), session_id = std::move(session_id), client,
                  progress = std::move(progress), counters = list.counters, options,
                  lease = std::move(lease)]() mutable {
    supervise(std::move(requests), std::move(sizes), std::move(session_id), client, std::move(progress),
              std::move(counters), std::move(options), std::move(lease));
  });
  return list;
}

std::expected<ListProgress, std::string> download_urls(std::vector<HttpDownloadRequest> requests,
                                                       const TransferOptions& options) {
  return download_urls_with_session(std::move(requests), std::nullopt, options);
}

}  // namespace olv::http_download

/*
 * Carries one session from its first status change to its stored end, with the registry as the
 * state it shares with the pause and cancel commands. Values arrive over a channel and go to the
 * registry one by one. When the channel closes or reports a failure, the registry's status is read
 * again to decide which outcome holds.
 */
#include "src/http_download/session_runner.h"

#include "platform/runtime/spawn.h"

namespace olv::http_download {
namespace {

using download_manager::DownloadStatus;

std::optional<DownloadSessionOutcome> stopped_outcome(const download_manager::DownloadEventRegistry& registry,
                                                      const std::string& id) {
  auto event = registry.get_event(id);
  if (!event) return std::nullopt;
  if (event->status == DownloadStatus::paused) return DownloadSessionOutcome::paused;
  if (event->status == DownloadStatus::cancelled) return DownloadSessionOutcome::cancelled;
  return std::nullopt;
}

}  // namespace

std::expected<DownloadSessionOutcome, std::string> execute_http_download_session(
    const DownloadServices& services, const std::string& id,
    std::vector<download_manager::HttpDownloadRequest> requests) {
  auto& registry = *services.registry;
  auto& events = *services.events;
  // Taken before start_run, so the session is not marked running while an earlier run of it is
  // still ending.
  auto lease = services.transfer.manager->begin_run(id);
  if (!registry.start_run(events, id)) return DownloadSessionOutcome::cancelled;

  // A stop goes before a failure: a transfer that breaks off after a pause answers paused, and
  // set_failed is not called.
  auto fail = [&](std::string message) -> std::expected<DownloadSessionOutcome, std::string> {
    if (auto outcome = stopped_outcome(registry, id)) return *outcome;
    registry.set_failed(events, id, message);
    return std::unexpected(std::move(message));
  };

  // Noted before any byte is written, so a cancel after a restart finds them.
  const auto records = services.partial_files();
  if (records) {
    std::vector<std::filesystem::path> temporary_files;
    for (const auto& r : requests) temporary_files.push_back(download_manager::get_temp_file_path(r.output_path));
    records->remember(id, temporary_files);
  }
  auto progress = download_urls_with_session(std::move(requests), id, services.transfer, lease);
  if (!progress) return fail(std::move(progress.error()));
  while (true) {
    auto value = progress->values.recv();
    if (!value) break;
    // Tested before set_progress, so the token is not stored as a progress value.
    if (*value == kFailureToken) {
      // The other files stop too, keeping their temporary files for a retry.
      lease->cancel();
      progress->values = ProgressReceiver();
      return fail(progress->failure_text());
    }
    registry.set_progress(events, id, *value);
  }
  // A closed channel alone does not mean success; a pause or cancel may have ended it.
  if (auto outcome = stopped_outcome(registry, id)) return *outcome;
  registry.set_completed(events, id);
  // Reached only on completion: the paused, cancelled and failed returns leave the note in place.
  if (records) records->forget(id);
  return DownloadSessionOutcome::completed;
}

void spawn_http_download_session(DownloadServices services, std::string id,
                                 std::vector<download_manager::HttpDownloadRequest> requests) {
  // The task owns its arguments, because the function it runs takes references and the caller may
  // be gone by then.
  runtime::spawn([services = std::move(services), id = std::move(id), requests = std::move(requests)]() mutable {
    (void)execute_http_download_session(services, id, std::move(requests));
  });
}

}  // namespace olv::http_download

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/http/status_text.h"
#include "platform/log/log.h"
#include "platform/runtime/timer.h"
#include "src/http_download/size_probe.h"
#include "src/http_download/transfer.h"

namespace olv::http_download {
namespace {

namespace fs = std::filesystem;
using download_manager::StopReceiver;
using download_manager::StopSignal;

constexpr std::string_view kLog = "http_download";

// An attempt's failure: the message, and the underlying cause when there is
// one (shown on the log line's second line). A final one is not retried.
struct Failure {
  std::string message;
  std::string cause;
  bool final = false;

  std::string text() const { return cause.empty() ? message : message + ": " + cause; }
};

std::uint8_t percent(std::uint64_t done, std::uint64_t total, bool cap) {
  const auto pct = static_cast<unsigned __int128>(done) * 100 / total;
  const unsigned __int128 limit = cap ? 99 : 255;
  return static_cast<std::uint8_t>(std::min(pct, limit));
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Space runs out whatever the server does: another attempt would only fetch
// the same bytes to fail the same way.
bool disk_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

bool disk_full(const std::error_code& ec) {
  return (ec.category() == std::generic_category() || ec.category() == std::system_category()) && disk_full(ec.value());
}

// A failure of the local file system, with the system's words as its cause.
Failure file_failure(std::string message, int err) { return {std::move(message), errno_text(err), disk_full(err)}; }

bool write_all(int fd, std::string_view data, const std::filesystem::path& path, Failure& failure) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = file_failure("Failed to write temporary file " + path.string(), errno);
      return false;
    }
    if (n == 0) {
      failure = {"failed to write whole buffer", {}};
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Attempt {
 public:
  explicit Attempt(FileTask& t) : t_(t), temp_(download_manager::get_temp_file_path(t.output_path)) {}
  ~Attempt() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<AttemptEnd, Failure> run() {
    const fs::path parent = t_.output_path.parent_path();
    if (parent.empty()) return std::unexpected(Failure{"no parent folder", {}});
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Failure{ec.message(), {}, disk_full(ec)});

    std::optional<std::uint64_t> resume;
    if (fs::is_regular_file(temp_, ec)) {
      resume = fs::file_size(temp_, ec);
      if (ec) resume.reset();
    }
    if (resume) log::debug(kLog, "Temporary file {} already exists with size {}", temp_.string(), *resume);

    const std::uint64_t expected = t_.expected_size;
    if (resume && expected > 0 && *resume == expected) {
      // Every byte is already there (the last run ended before the rename):
      // a Range request would only be refused.
      count_ = *resume;
      last_sent_ = initial_percentage();
      if (!report()) return std::unexpected(Failure{"progress channel closed", {}});
      return finish();
    }
    // A temporary file longer than the file cannot be resumed: start afresh.
    range_from_ = resume && *resume > 0 && (expected == 0 || *resume < expected) ? *resume : 0;

    // The file must arrive as the bytes it is: ranges and sizes count those.
    http::Request request = http::Request::get(t_.url.href()).with_content_coding(http::ContentCoding::identity);
    if (range_from_ > 0) request.with_range(range_from_);
    request.with_cancel([this] { return stop_requested(); });

    http::StreamHandlers handlers;
    handlers.on_head = [this](const http::ResponseHead& head) { return start_body(head); };
    handlers.on_chunk = [this](std::string_view chunk) { return take_chunk(chunk); };
    auto result = t_.client.stream(request, handlers);

    if (stopped_ || stop_requested()) {
      log::debug(kLog, "Download stopped for temporary file {}", temp_.string());
      if (registered_) unregister();
      return AttemptEnd::stopped;
    }
    if (failure_) return std::unexpected(std::move(*failure_));
    if (!result) {
      // Asking again gets the same encoded answer.
      const bool final = result.error().kind == http::ErrorKind::content_coding;
      return std::unexpected(Failure{final ? t_.url.href() + ": " + result.error().message : result.error().message,
                                     {}, final});
    }
    if (::close(std::exchange(fd_, -1)) != 0)
      return std::unexpected(file_failure("Failed to write temporary file " + temp_.string(), errno));
    unregister();
    return finish();
  }

 private:
  // Set once the manager's signal has arrived, its sender is gone, or the run
  // was stopped.
  bool stop_requested() {
    if (stopped_) return true;
    if (t_.run_token.is_cancelled()) return stopped_ = true;
    if (stop_) {
      // The signal, or its sender gone, both stop the transfer.
      auto got = stop_->try_recv();
      if (got || got.error() != runtime::WaitError::empty) stopped_ = true;
    }
    return stopped_;
  }

  std::uint8_t initial_percentage() const {
    const std::uint64_t total = t_.counters->total;
    return total == 0 ? 0 : percent(t_.counters->downloaded.load(), total, true);
  }

  // A failure after which the temporary file's bytes cannot be trusted: it
  // goes, so the next attempt starts the file afresh instead of resuming.
  bool discard(std::string message) {
    failure_ = Failure{std::move(message), {}};
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    std::error_code ec;
    fs::remove(temp_, ec);
    return false;
  }

  // The answer to a Range request must be the bytes asked for: starting at
  // the resume offset, of the file of the probed size. Anything else (the
  // file's start, another file) is never appended.
  bool range_matches(const http::ResponseHead& head) const {
    const auto range = content_range(head.headers);
    if (!range || range->first != range_from_) return false;
    const std::uint64_t expected = t_.expected_size;
    if (expected == 0) return true;
    if (range->total && *range->total != expected) return false;
    return range->last + 1 == expected;
  }

  bool start_body(const http::ResponseHead& head) {
    const bool resuming = range_from_ > 0 && head.status == 206;
    if (!resuming && head.status != 200) {
      failure_ = Failure{"Unexpected answer " + http::status_text(head.status) + " for " + t_.url.href(), {}};
      return false;
    }
    if (resuming && !range_matches(head)) {
      return discard("Unexpected range " + head.headers.get("Content-Range").value_or("(none)") + " for bytes=" +
                     std::to_string(range_from_) + "- of " + t_.url.href());
    }
    const std::uint64_t expected = t_.expected_size;
    if (auto length = content_length_from_headers(head.headers);
        length && expected > 0 && *length > expected - (resuming ? range_from_ : 0)) {
      return discard("The answer announces " + std::to_string(*length) + " bytes, more than the expected size (" +
                     std::to_string(expected) + ") for " + t_.url.href());
    }
    if (resuming) {
      log::debug(kLog, "Resuming download for temporary file {} at url {}", temp_.string(), t_.url.href());
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd_ < 0) {
        failure_ = file_failure("Failed to open temporary file for append: " + temp_.string(), errno);
        return false;
      }
      count_ = range_from_;
    } else {
      log::debug(kLog, "Starting fresh download to temporary file {}", temp_.string());
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) {
        failure_ = file_failure("Failed to create temporary file: " + temp_.string(), errno);
        return false;
      }
    }
    last_sent_ = initial_percentage();
    if (count_ > 0 && !report()) {
      failure_ = Failure{"progress channel closed", {}};
      return false;
    }
    auto [signal, receiver] = runtime::oneshot::channel<std::monostate>();
    stop_ = std::move(receiver);
    if (t_.session_id) {
      t_.options.manager->register_session_download(*t_.session_id, t_.file_key, temp_, std::move(signal));
    } else {
      t_.options.manager->register_download(t_.file_key, temp_, std::move(signal));
    }
    registered_ = true;
    return true;
  }

  bool take_chunk(std::string_view chunk) {
    if (stop_requested()) return false;
    // More than the probed size: not the file that was announced.
    if (t_.expected_size > 0 && chunk.size() > t_.expected_size - count_) {
      return discard("More bytes arrived than the expected size (" + std::to_string(t_.expected_size) + ") for " +
                     t_.url.href());
    }
    Failure failure;
    if (!write_all(fd_, chunk, temp_, failure)) {
      failure_ = std::move(failure);
      return false;
    }
    count_ += chunk.size();
    if (!report()) {
      failure_ = Failure{"progress channel closed", {}};
      return false;
    }
    return true;
  }

  // Adds what this attempt has not counted yet and sends the list's
  // percentage when it rose. Files of unknown size are not counted.
  bool report() {
    const std::uint64_t total = t_.counters->total;
    if (total == 0 || t_.expected_size == 0) return true;
    const std::uint64_t delta = count_ > added_ ? count_ - added_ : 0;
    const std::uint64_t before = t_.counters->downloaded.fetch_add(delta);
    added_ += delta;
    const std::uint8_t pct = percent(before + delta, total, true);
    if (pct <= last_sent_) return true;
    last_sent_ = pct;
    return t_.progress.send(pct).has_value();
  }

  void unregister() {
    registered_ = false;
    if (t_.session_id) {
      t_.options.manager->unregister_session_download(*t_.session_id, t_.file_key);
    } else {
      t_.options.manager->unregister_download(t_.file_key);
    }
  }

  // Checks the temporary file, moves it into place and checks the result.
  std::expected<AttemptEnd, Failure> finish() {
    const std::uint64_t expected = t_.expected_size;
    std::error_code ec;
    const auto temp_status = fs::status(temp_, ec);
    if (ec) return std::unexpected(Failure{"temporary file metadata error: " + ec.message(), {}});
    const std::uint64_t temp_size = fs::is_regular_file(temp_status) ? fs::file_size(temp_, ec) : 0;
    if (!fs::is_regular_file(temp_status) || ec || (expected > 0 && temp_size != expected)) {
      return std::unexpected(Failure{"Downloaded temporary file size (" + std::to_string(temp_size) +
                                         ") doesn't match expected size (" + std::to_string(expected) + ") for " +
                                         temp_.string(),
                                     {}});
    }
    if (fs::is_regular_file(t_.output_path, ec) && !fs::remove(t_.output_path, ec)) {
      return std::unexpected(Failure{"Failed to replace existing file: " + t_.output_path.string(), ec.message()});
    }
    fs::rename(temp_, t_.output_path, ec);
    if (ec) {
      return std::unexpected(Failure{
          "Failed to rename temporary file " + temp_.string() + " to " + t_.output_path.string() + ": " + ec.message(),
          {}, disk_full(ec)});
    }
    const auto final_status = fs::status(t_.output_path, ec);
    if (ec) return std::unexpected(Failure{"metadata error: " + ec.message(), {}});
    if (!fs::is_regular_file(final_status))
      return std::unexpected(Failure{"path is not file: " + t_.output_path.string(), {}});
    const std::uint64_t size = fs::file_size(t_.output_path, ec);
    if (ec) return std::unexpected(Failure{"metadata error: " + ec.message(), {}});
    if (expected > 0 && size != expected) {
      return std::unexpected(Failure{"Downloaded file size (" + std::to_string(size) +
                                         ") doesn't match expected size (" + std::to_string(expected) + ") for " +
                                         t_.output_path.string(),
                                     {}});
    }
    log::debug(kLog, "Download verification successful: {} bytes downloaded for {}", size, t_.output_path.string());
    return AttemptEnd::completed;
  }

  FileTask& t_;
  const fs::path temp_;
  std::uint64_t range_from_ = 0;
  int fd_ = -1;
  std::uint64_t count_ = 0;  // bytes of this file, resumed ones included
  std::uint64_t added_ = 0;  // the part of count_ added to the list's counter
  std::uint8_t last_sent_ = 0;
  std::optional<StopReceiver> stop_;
  bool registered_ = false;
  bool stopped_ = false;
  std::optional<Failure> failure_;
};

// A final file of exactly the expected size is not fetched again.
bool skip_complete_file(FileTask& t) {
  if (t.expected_size == 0) return false;
  std::error_code ec;
  if (!fs::is_regular_file(t.output_path, ec) || fs::file_size(t.output_path, ec) != t.expected_size || ec)
    return false;
  log::debug(kLog, "File {} already exists with correct size {}, skipping download", t.output_path.string(),
             t.expected_size);
  const std::uint64_t before = t.counters->downloaded.fetch_add(t.expected_size);
  if (t.counters->total != 0) (void)t.progress.send(percent(before + t.expected_size, t.counters->total, false));
  return true;
}

void give_up(FileTask& t, std::optional<std::string> reason = std::nullopt) {
  if (reason) t.counters->note_failure(std::move(*reason));
  log::debug(kLog, "Sending reserved error token (101)");
  t.counters->any_failed.store(true);
  (void)t.progress.send(kFailureToken);
}

// After a failed attempt: true when the address answers again within the
// probe rounds, false when it never did or the run was stopped meanwhile.
bool wait_for_address(FileTask& t) {
  const int probes = t.options.retry.probes;
  for (int n = 1; n <= probes; ++n) {
    if (t.run_token.is_cancelled()) return false;
    const auto step = t.options.retry.probe_step * n;
    if (address_answers(t.client, t.url, step, t.run_token)) return true;
    log::error(kLog, "HEAD request failed. Trying {} more times...", probes - n);
    if (runtime::sleep_for(step, t.run_token)) return false;
  }
  return false;
}

}  // namespace

std::expected<AttemptEnd, AttemptFailure> download_file(FileTask& task) {
  auto result = Attempt(task).run();
  if (!result) {
    const Failure& f = result.error();
    log::error(kLog, "Download failed: {}\n{}", f.message, f.cause);
    return std::unexpected(AttemptFailure{f.text(), f.final});
  }
  return *result;
}

void run_file_task(FileTask task) {
  std::shared_ptr<download_manager::RunLease> own_lease;
  if (!task.session_id) {
    // A file without a session is its own run: a second download of the same
    // name waits, and a stop by its name ends it between attempts too.
    own_lease = task.options.manager->begin_run(task.file_key);
    task.run_token = own_lease->token();
  }
  if (skip_complete_file(task)) return;
  for (int attempt = 1;; ++attempt) {
    if (task.run_token.is_cancelled()) return;
    auto attempted = download_file(task);
    if (attempted) return;
    if (task.run_token.is_cancelled()) return;
    if (attempted.error().final) {
      give_up(task, std::move(attempted.error().text));
      return;
    }
    if (attempt >= task.options.retry.max_attempts || !wait_for_address(task)) {
      if (task.run_token.is_cancelled()) return;
      give_up(task);
      return;
    }
  }
}

}  // namespace olv::http_download

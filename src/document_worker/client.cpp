#include "src/document_worker/client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "src/document_worker/answers.h"
#include "src/document_worker/office.h"
#include "src/document_worker/operations.h"
#include "src/document_worker/worker.h"

namespace olv::document_worker {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An answer's fields, or why the worker gave none.
struct Reply {
  bool ok = false;
  Message fields;
};
using Outcome = std::expected<Reply, std::string>;

constexpr std::string_view kMalformed = "the document worker answered with a malformed message";

std::string seconds(std::chrono::milliseconds ms) {
  return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) : fmt::format("{:.1f}", ms.count() / 1000.0);
}

// Why a worker that stopped answering ended, as a cause under the step's text.
std::string ending_cause(const process::ExitStatus& status, const Limits& limits,
                         std::optional<std::uint64_t> address_space) {
  if (status.code() == kOutOfMemoryStatus) {
    if (!address_space) return "the document worker ran out of memory";
    return fmt::format("the document worker ran out of memory (limit {} MiB)", *address_space >> 20);
  }
  if (status.code() == kNoOfficeModuleStatus) {
    return fmt::format("the document worker cannot load its office formats ({})", kOfficeModule);
  }
  if (WIFSIGNALED(status.raw) && WTERMSIG(status.raw) == SIGXCPU) {
    return fmt::format("the document worker used more than {} s of processor time", limits.processor_time.count());
  }
  return "the document worker ended unexpectedly (" + status.to_string() + ")";
}

struct Worker {
  process::Child child;  // standard input and output are the application's pipes
  Limits limits;
  std::optional<std::uint64_t> address_space;  // as given to it, at most this program's own
  bool reused = false;

  int to() const { return child.in.get(); }
  int from() const { return child.out.get(); }
};

// The address space a worker gets: as the limits say, but never above what
// this program may have itself (a limit cannot be raised). None under
// AddressSanitizer, whose shadow memory alone takes terabytes of address
// space: a worker under any limit would fail to start.
std::optional<std::uint64_t> worker_address_space(const Limits& limits) {
#if defined(__SANITIZE_ADDRESS__)
  return std::nullopt;
#else
  rlimit own{};
  if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_max != RLIM_INFINITY && own.rlim_max < limits.address_space) {
    return own.rlim_max;
  }
  return limits.address_space;
#endif
}

// Set by fork_workers.
std::atomic<int (*)(std::uint64_t)> g_serve_forked{nullptr};

struct ForkedServe {
  int (*serve)(std::uint64_t);
  std::uint64_t processor_seconds;
};

int run_forked(void* arg) {
  const auto* forked = static_cast<const ForkedServe*>(arg);
  return forked->serve(forked->processor_seconds);
}

// This very program again (even when its file has been replaced since it
// started), or a copy of it, serving as a worker: its standard input and
// output are pipes, its standard error the application's, its address space
// bounded.
std::expected<process::Child, int> start_worker(const Limits& limits, std::optional<std::uint64_t> address_space) {
  process::SpawnOptions options;
  options.in = process::Stdio::pipe;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::inherit;
  options.address_space_limit = address_space;
  const auto seconds = static_cast<std::uint64_t>(limits.processor_time.count());
  std::expected<process::Child, int> child = std::unexpected(EBUSY);
  if (auto serve = g_serve_forked.load()) {
    ForkedServe forked{serve, seconds};
    child = process::fork_run(options, run_forked, &forked);
  }
  // Not forked (or another thread runs after all): started again.
  if (!child && child.error() == EBUSY) {
    options.args = {std::string(kWorkerFlag), std::to_string(seconds)};
    child = process::spawn("/proc/self/exe", options);
  }
  if (!child) return child;
  for (int fd : {child->in.get(), child->out.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return child;
}

class Pool {
 public:
  Pool() : max_live_(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u)) {}

  Outcome call(const Message& request) {
    for (int attempt = 0;; ++attempt) {
      auto taken = take();
      if (!taken) return std::unexpected(std::move(taken.error()));
      Worker worker = std::move(*taken);
      const Limits& limits = worker.limits;
      const auto deadline = Clock::now() + limits.answer_time;
      if (!worker.reused) {
        if (auto greeted = greet(worker, deadline); !greeted) return std::unexpected(std::move(greeted.error()));
      }
      Transfer sent = write_message(worker.to(), request, deadline);
      // A reused worker that had gone away while idle: once more with a new one.
      if (sent == Transfer::closed && worker.reused && attempt == 0) {
        end(worker);
        continue;
      }
      Message answer;
      Transfer got = sent == Transfer::done ? read_message(worker.from(), answer, limits.answer_bytes, deadline) : sent;
      if (got != Transfer::done) return std::unexpected(failure(worker, got));
      if (answer.size() < 2 || (answer[0] != "ok" && answer[0] != "error") || (answer[1] != "more" && answer[1] != "last")) {
        end(worker);
        return std::unexpected(std::string(kMalformed));
      }
      const bool last = answer[1] == "last";
      Reply reply{answer[0] == "ok", Message(std::make_move_iterator(answer.begin() + 2), std::make_move_iterator(answer.end()))};
      if (last) {
        end(worker);
      } else {
        give_back(std::move(worker));
      }
      return reply;
    }
  }

  void set_limits(const Limits& limits) {
    std::vector<Worker> ended;
    {
      std::lock_guard lock(mutex_);
      limits_ = limits;
      ended.swap(idle_);
    }
    for (auto& w : ended) end(w);
  }

  Limits limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }

  void end_idle() { set_limits(limits()); }

 private:
  static constexpr std::size_t kMaxIdle = 2;

  // An idle worker, or a new one once fewer than the most are alive.
  std::expected<Worker, std::string> take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!idle_.empty()) {
        Worker w = std::move(idle_.back());
        idle_.pop_back();
        // An idle worker has nothing to say: readable means it ended or broke.
        pollfd p{w.from(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) return w;
        lock.unlock();
        end(w);
        lock.lock();
      }
      if (live_ < max_live_) break;
      freed_.wait(lock);
    }
    ++live_;
    const Limits limits = limits_;
    lock.unlock();
    const std::optional<std::uint64_t> address_space = worker_address_space(limits);
    auto started = start_worker(limits, address_space);
    if (!started) {
      release_slot();
      return std::unexpected(fmt::format("the document worker could not be started: {}", std::strerror(started.error())));
    }
    return Worker{std::move(*started), limits, address_space, false};
  }

  void give_back(Worker w) {
    {
      std::lock_guard lock(mutex_);
      const bool current = w.limits.address_space == limits_.address_space &&
                           w.limits.processor_time == limits_.processor_time &&
                           w.limits.answer_time == limits_.answer_time && w.limits.answer_bytes == limits_.answer_bytes;
      if (current && idle_.size() < kMaxIdle) {
        w.reused = true;
        idle_.push_back(std::move(w));
        freed_.notify_one();
        return;
      }
    }
    end(w);
  }

  // A new worker introduces itself before its first request.
  std::expected<void, std::string> greet(Worker& worker, std::chrono::steady_clock::time_point deadline) {
    Message greeting;
    const Transfer got = read_message(worker.from(), greeting, 64, deadline);
    if (got == Transfer::done && greeting == kGreeting) return {};
    if (got == Transfer::done || got == Transfer::too_large || got == Transfer::malformed) {
      end(worker);
      return std::unexpected(std::string("the document worker did not start: this program does not serve as one"));
    }
    return std::unexpected("the document worker did not start: " + failure(worker, got));
  }

  std::string failure(Worker& worker, Transfer why) {
    const Limits limits = worker.limits;
    const process::ExitStatus status = end(worker);
    switch (why) {
      case Transfer::timed_out:
        return fmt::format("the document worker did not answer within {} s", seconds(limits.answer_time));
      case Transfer::too_large:
        return fmt::format("the document worker's answer is larger than {} bytes", limits.answer_bytes);
      case Transfer::malformed:
        return std::string(kMalformed);
      default:
        return ending_cause(status, limits, worker.address_space);
    }
  }

  // Kills the worker unless it has ended, collects it and frees its place. A
  // worker that has already ended keeps the status it ended with.
  process::ExitStatus end(Worker& worker) {
    worker.child.in.reset();
    worker.child.out.reset();
    auto status = worker.child.kill();
    release_slot();
    return status;
  }

  void release_slot() {
    std::lock_guard lock(mutex_);
    --live_;
    freed_.notify_one();
  }

  const unsigned max_live_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Worker> idle_;
  unsigned live_ = 0;  // started and not yet ended, idle ones included
  Limits limits_;
};

// Never destroyed: idle workers outlive static destruction harmlessly and
// end when their input closes with the process.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

// A worker's error, or its failure under the step's own text.
doc::Error error_of(Outcome& outcome, const std::string& step) {
  if (!outcome) return doc::Error(std::move(outcome.error())).context(step);
  if (outcome->fields.empty()) return doc::Error("the document worker gave no reason").context(step);
  doc::Error error(std::move(outcome->fields.back()));
  for (std::size_t i = outcome->fields.size() - 1; i-- > 0;) error = std::move(error).context(std::move(outcome->fields[i]));
  return error;
}

// The one text field of an ok answer.
doc::Result<std::string> text_answer(const Message& request, const std::string& step) {
  Outcome outcome = pool().call(request);
  if (outcome && outcome->ok && outcome->fields.size() == 1) return std::move(outcome->fields[0]);
  if (outcome && outcome->ok) outcome = std::unexpected(std::string(kMalformed));
  return std::unexpected(error_of(outcome, step));
}

// Paths reach the worker as bytes; one holding NUL would name another file
// to every system call.
doc::Result<void> check_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(doc::Error("file name contained an unexpected NUL byte")
                               .context(fmt::format("failed to access input document {}", path.string())));
  }
  return {};
}

std::string dpi_text(float dpi) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, dpi);
  return std::string(buffer, end);
}


}  // namespace

void fork_workers(int (*serve)(std::uint64_t)) { g_serve_forked = serve; }
void set_limits(const Limits& limits) { pool().set_limits(limits); }
Limits current_limits() { return pool().limits(); }
void end_idle_workers() { pool().end_idle(); }

doc::Result<std::string> markdown(const fs::path& path) {
  auto format = page_renderer::DocumentFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
  const char* kind = format->kind == page_renderer::DocumentFormat::pdf ? "PDF" : "DOCX";
  return text_answer({std::string(operation::kMarkdown), path.native()},
                     fmt::format("failed to convert {} {} to Markdown", kind, path.string()));
}

doc::Result<std::string> convert_document(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return doc::fail("Either the file is unreadable or it doesn't exist: " + path.string());
  }
  Outcome outcome = pool().call({std::string(operation::kConvert), path.native()});
  if (outcome && outcome->ok && outcome->fields.size() == 1) return std::move(outcome->fields[0]);
  if (outcome && !outcome->ok && outcome->fields.size() == 1) return doc::fail(std::move(outcome->fields[0]));
  // The converter's one error text for a document it could not read.
  const std::string cause = outcome ? std::string(kMalformed) : outcome.error();
  return doc::fail("Failed to parse document: " + cause);
}

doc::Result<std::string> html_to_markdown(std::string_view html) {
  return text_answer({std::string(operation::kHtml), std::string(html)}, "failed to convert HTML to Markdown");
}

doc::Result<std::string> docx_layout_json(const fs::path& path) {
  if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
  return text_answer({std::string(operation::kDocxLayout), path.native()},
                     fmt::format("failed to lay out DOCX {}", path.string()));
}

doc::Result<std::vector<PageLink>> search_result_links(std::string_view html) {
  auto packed = text_answer({std::string(operation::kSearchLinks), std::string(html)},
                            "failed to read the links of a results page");
  if (!packed) return std::unexpected(std::move(packed.error()));
  auto strings = unpack(*packed);
  if (!strings || strings->size() % 2 != 0) return doc::fail(std::string(kMalformed));
  std::vector<PageLink> links(strings->size() / 2);
  for (std::size_t i = 0; i < links.size(); ++i) {
    links[i].href = std::move((*strings)[2 * i]);
    links[i].text = std::move((*strings)[2 * i + 1]);
  }
  return links;
}

doc::Result<PageRenderer> PageRenderer::open(const fs::path& path, float dpi) {
  if (auto checked = check_path(path); !checked) return std::unexpected(checked.error());
  // The checks of the page renderer: metadata and extension, nothing parsed.
  if (auto exists = page_renderer::ensure_input_exists(path); !exists) return std::unexpected(exists.error());
  auto format = page_renderer::DocumentFormat::from_path(path);
  if (!format) return std::unexpected(format.error());
  return PageRenderer(path, dpi, *format);
}

doc::Result<std::uint32_t> PageRenderer::page_count() const {
  const bool pdf = format_.kind == page_renderer::DocumentFormat::pdf;
  Outcome outcome = pool().call({std::string(operation::kPageCount), path_.native(), dpi_text(dpi_)});
  std::uint32_t count = 0;
  if (outcome && outcome->ok && outcome->fields.size() == 1 && parse_whole(outcome->fields[0], count)) return count;
  if (outcome && outcome->ok) outcome = std::unexpected(std::string(kMalformed));
  if (!outcome && pdf) return doc::fail(fmt::format("failed to load PDF {}: {}", path_.string(), outcome.error()));
  return std::unexpected(error_of(outcome, fmt::format("failed to count DOCX pages {}", path_.string())));
}

doc::Result<page_renderer::RenderedPage> PageRenderer::render_page(std::uint32_t index) const {
  const std::string step = format_.kind == page_renderer::DocumentFormat::pdf
                               ? fmt::format("failed to encode PDF page {} as PNG", index)
                               : fmt::format("failed to render DOCX page {} from {}", index, path_.string());
  Outcome outcome =
      pool().call({std::string(operation::kRenderPage), path_.native(), dpi_text(dpi_), std::to_string(index)});
  if (outcome && outcome->ok) {
    page_renderer::RenderedPage page;
    if (outcome->fields.size() == 4 && parse_whole(outcome->fields[1], page.index) && parse_whole(outcome->fields[2], page.width) &&
        parse_whole(outcome->fields[3], page.height)) {
      page.png = std::move(outcome->fields[0]);
      return page;
    }
    outcome = std::unexpected(std::string(kMalformed));
  }
  return std::unexpected(error_of(outcome, step));
}

}  // namespace olv::document_worker

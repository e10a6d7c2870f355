#include "src/document_worker/worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/os/time_zone.h"

namespace olv::document_worker {
namespace {

// Requests carry at most a page of HTML or a path; anything larger is a
// broken parent.
constexpr std::uint64_t kRequestLimit = std::uint64_t{1} << 30;
// A worker whose resident memory once passed this ends after its answer, so
// that the next document starts in a fresh, unfragmented heap.
constexpr long kRetireResidentKiB = 512 * 1024;

std::uint64_t g_address_space = 0;
volatile sig_atomic_t g_out_of_memory = 0;

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The peak of the address space in KiB, read without allocating (this runs
// in a signal handler); 0 when it cannot be read.
std::uint64_t peak_address_space_kib() {
  static char buffer[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* at = std::strstr(buffer, "VmPeak:");
  if (at == nullptr) return 0;
  at += 7;
  while (*at == ' ' || *at == '\t') ++at;
  std::uint64_t kib = 0;
  while (*at >= '0' && *at <= '9') kib = kib * 10 + static_cast<std::uint64_t>(*at++ - '0');
  return kib;
}

// A crash close to the address-space limit is most likely an allocation
// that a library could not handle: reported as running out of memory.
void on_crash(int signal) {
  if (g_out_of_memory || (g_address_space > 0 && peak_address_space_kib() * 1024 >= g_address_space / 4 * 3)) {
    ::_exit(kOutOfMemoryStatus);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_allocation_failure() {
  g_out_of_memory = 1;
  throw std::bad_alloc();
}

void on_terminate() {
  if (g_out_of_memory) ::_exit(kOutOfMemoryStatus);
  std::abort();
}

// What the worker sets for itself; its address space and descriptors are
// bounded by whoever starts it.
void prepare_self() {
  rlimit memory{};
  if (::getrlimit(RLIMIT_AS, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY) g_address_space = memory.rlim_cur;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Each malloc arena reserves 64 MiB of address space: eight keep the PDF
  // converter's threads as fast as without a cap, within a quarter of the
  // default limit.
  ::mallopt(M_ARENA_MAX, 8);
  os::pin_local_time_zone();
  ::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(on_allocation_failure);
  std::set_terminate(on_terminate);
  struct sigaction crash{};
  crash.sa_handler = on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  for (int s : {SIGABRT, SIGSEGV, SIGBUS}) ::sigaction(s, &crash, nullptr);
}

// The processor time this request may use, on top of what the worker used
// so far; past it the kernel ends the worker with SIGXCPU.
void limit_processor_time(std::uint64_t seconds) {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const auto spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
  rlimit cpu{};
  ::getrlimit(RLIMIT_CPU, &cpu);
  rlim_t soft = spent + static_cast<rlim_t>(seconds);
  if (cpu.rlim_max != RLIM_INFINITY && soft > cpu.rlim_max) soft = cpu.rlim_max;
  cpu.rlim_cur = soft;
  ::setrlimit(RLIMIT_CPU, &cpu);
}

bool should_retire() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  return used.ru_maxrss > kRetireResidentKiB;
}

int serve(std::uint64_t processor_seconds, const Handler& handler) {
  if (write_message(STDOUT_FILENO, kGreeting) != Transfer::done) return 1;
  for (;;) {
    Message request;
    const Transfer got = read_message(STDIN_FILENO, request, kRequestLimit);
    if (got == Transfer::closed) return 0;
    if (got != Transfer::done) return 1;
    limit_processor_time(processor_seconds);
    Answer answer;
    try {
      answer = handler(request);
    } catch (const std::bad_alloc&) {
      ::_exit(kOutOfMemoryStatus);
    } catch (const std::exception& e) {
      answer = {false, {std::string("the document worker failed: ") + e.what()}};
    }
    request.clear();
    const bool last = should_retire();
    Message reply;
    reply.reserve(2 + answer.fields.size());
    reply.push_back(answer.ok ? "ok" : "error");
    reply.push_back(last ? "last" : "more");
    for (auto& field : answer.fields) reply.push_back(std::move(field));
    answer = {};
    if (write_message(STDOUT_FILENO, reply) != Transfer::done) return 1;
    if (last) return 0;
    reply = {};
    ::malloc_trim(0);
  }
}

}  // namespace

std::optional<int> run_if_worker(int argc, char** argv, const Handler& handler) {
  if (argc < 2 || std::string_view(argv[1]) != kWorkerFlag) return std::nullopt;
  const auto processor_seconds = argc == 3 ? parse_number(argv[2]) : std::nullopt;
  if (!processor_seconds || *processor_seconds == 0) {
    static constexpr char usage[] = "usage: PROGRAM --olv-document-worker PROCESSOR_SECONDS_PER_REQUEST\n";
    (void)!::write(STDERR_FILENO, usage, sizeof usage - 1);
    return 2;
  }
  prepare_self();
  return serve(*processor_seconds, handler);
}

int serve_forked(std::uint64_t processor_seconds) {
  prepare_self();
  return serve(processor_seconds, handle_request);
}

}  // namespace olv::document_worker

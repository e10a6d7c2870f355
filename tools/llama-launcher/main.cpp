// llama-server launcher: lets the upstream llama.cpp server stand in for the
// server build the product expects. Installed as "llama-server" in the
// toolchain's bin folder, with the upstream binary beside it as
// "llama-server-upstream". It
//  - maps the KV-cache type "turbo4", which upstream rejects, to "f16";
//  - honours LIFELINE_FD: a small watcher process waits for end of file on
//    that descriptor and then stops the server (SIGTERM, SIGKILL after 1 s);
//  - then replaces itself with the upstream server, so the server keeps this
//    process id and receives the application's signals directly.
// Environment glue for this machine, not product behaviour. Single file with
// no dependencies: the set-up compiles it before the project is configured.

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kUpstreamName = "llama-server-upstream";

std::string own_directory() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool is_cache_type_option(std::string_view arg) {
  return arg == "--cache-type-k" || arg == "--cache-type-v" || arg == "-ctk" || arg == "-ctv";
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Runs in the watcher: returns once the lifeline reports end of file (or
// fails), i.e. once the application is gone.
void wait_for_lifeline_end(int fd) {
  char byte;
  while (true) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

// Forks the watcher. The caller (soon the server) is its parent; the watcher
// dies with it.
void start_watcher(int lifeline) {
  pid_t server = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return;  // parent, or fork failed: carry on without a watcher

  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(0);
  // Hold none of the server's output pipes, or readers would wait for us.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
  }
  if (lifeline > 3) ::close_range(3, static_cast<unsigned>(lifeline - 1), 0);
  ::close_range(static_cast<unsigned>(lifeline + 1), ~0U, 0);

  wait_for_lifeline_end(lifeline);
  ::kill(server, SIGTERM);
  sleep_ms(1000);
  ::kill(server, SIGKILL);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string upstream = own_directory() + "/" + std::string(kUpstreamName);

  std::vector<std::string> args;
  args.emplace_back(upstream);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i > 1 && is_cache_type_option(argv[i - 1]) && arg == "turbo4") arg = "f16";
    args.push_back(std::move(arg));
  }

  if (const char* text = std::getenv("LIFELINE_FD")) {
    char* end = nullptr;
    long fd = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && fd >= 0 && fd < 65536 && ::fcntl(static_cast<int>(fd), F_GETFD) != -1) {
      int lifeline = static_cast<int>(fd);
      start_watcher(lifeline);
      ::close(lifeline);
    }
  }

  std::vector<char*> exec_args;
  for (auto& a : args) exec_args.push_back(a.data());
  exec_args.push_back(nullptr);
  ::execv(upstream.c_str(), exec_args.data());
  std::fprintf(stderr, "llama-server launcher: cannot run %s: %s\n", upstream.c_str(), std::strerror(errno));
  return 127;
}

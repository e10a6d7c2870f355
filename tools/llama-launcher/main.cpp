// llama-server launcher: lets the upstream llama.cpp server stand in for the
// server build the product expects. Installed as "llama-server" in the
// toolchain's bin folder, with the upstream binary beside it as
// "llama-server-upstream". It
//  - maps the KV-cache type "turbo4", which upstream rejects, to "f16";
//  - makes YaRN take effect: upstream caps each slot at the training context
//    the model file declares, even when the launch line asks for YaRN with a
//    larger --ctx-size; the launcher then declares the training context to
//    be the --ctx-size (a metadata override of "<arch>.context_length");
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
#include <cstdint>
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

// The model's "general.architecture" from its GGUF header; empty when the
// file cannot be read or does not name one early on.
std::string gguf_architecture(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  auto u32 = [&](std::uint32_t& v) { return std::fread(&v, sizeof v, 1, f) == 1; };
  auto u64 = [&](std::uint64_t& v) { return std::fread(&v, sizeof v, 1, f) == 1; };
  auto skip = [&](std::uint64_t n) { return n < (1ULL << 40) && ::fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0; };
  auto string = [&](std::string& out, std::uint64_t limit) {
    std::uint64_t n = 0;
    if (!u64(n)) return false;
    if (n > limit) return skip(n) && (out.clear(), true);
    out.resize(n);
    return n == 0 || std::fread(out.data(), 1, n, f) == n;
  };
  // Sizes of the fixed-width value types 0..12 (8 = string, 9 = array).
  constexpr int kWidth[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
  auto skip_value = [&](std::uint32_t type) {
    std::string ignored;
    if (type == 8) return string(ignored, 0);
    if (type > 12 || type == 9) return false;
    return skip(static_cast<std::uint64_t>(kWidth[type]));
  };

  char magic[4];
  std::uint32_t version = 0;
  std::uint64_t tensors = 0, count = 0;
  if (std::fread(magic, 1, 4, f) != 4 || std::memcmp(magic, "GGUF", 4) != 0) return {};
  if (!u32(version) || version < 2 || !u64(tensors) || !u64(count)) return {};
  for (std::uint64_t i = 0; i < count && i < 4096; ++i) {
    std::string key;
    std::uint32_t type = 0;
    if (!string(key, 1 << 16) || !u32(type)) return {};
    if (key == "general.architecture" && type == 8) {
      std::string arch;
      return string(arch, 256) ? arch : std::string();
    }
    if (type == 9) {
      std::uint32_t item = 0;
      std::uint64_t items = 0;
      if (!u32(item) || !u64(items) || item == 9) return {};
      if (item != 8 && item <= 12) {
        if (!skip(items * static_cast<std::uint64_t>(kWidth[item]))) return {};
        continue;
      }
      for (std::uint64_t k = 0; k < items; ++k)
        if (!skip_value(item)) return {};
      continue;
    }
    if (!skip_value(type)) return {};
  }
  return {};
}

// The value after `option` in the arguments, or null.
const std::string* option_value(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == option) return &args[i + 1];
  return nullptr;
}

void let_yarn_take_effect(std::vector<std::string>& args) {
  const std::string* scaling = option_value(args, "--rope-scaling");
  const std::string* ctx = option_value(args, "--ctx-size");
  const std::string* model = option_value(args, "--model");
  if (!scaling || *scaling != "yarn" || !ctx || !model || ctx->empty()) return;
  if (ctx->find_first_not_of("0123456789") != std::string::npos || *ctx == "0") return;
  const std::string arch = gguf_architecture(*model);
  if (arch.empty() || arch.find_first_of("=: ") != std::string::npos) return;
  args.emplace_back("--override-kv");
  args.push_back(arch + ".context_length=int:" + *ctx);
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
  let_yarn_take_effect(args);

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

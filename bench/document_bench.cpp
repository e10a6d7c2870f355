// PDF and DOCX work of olv-doc against the usual command-line peers, same
// files, same run, each as a process with its output discarded: a 50-page PDF
// to markdown against `pdftotext`, one page at 150 DPI against
// `pdftoppm -r 150`, and a 50-page DOCX to markdown against `pandoc -t gfm`.
// Prints the median wall milliseconds of each and the ratio ours / peer (the
// figure the targets are about), then the same for CPU time, which a loaded
// machine disturbs less.
//
//   document_bench [rounds, default 7]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "document_bench: %s\n", message.c_str());
  std::exit(1);
}

struct Timing {
  double wall_ms = 0;
  double cpu_ms = 0;  // user and system time of the process and its threads
};

// Runs argv with standard output and error on /dev/null.
Timing run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed on " + argv.back());
  auto to_ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return {ms, to_ms(usage.ru_utime) + to_ms(usage.ru_stime)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Pair {
  const char* what;
  std::vector<std::string> ours;
  std::vector<std::string> peer;
  const char* peer_name;
  double target;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path dir = fs::temp_directory_path() / ("olv-document-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  run({"/usr/bin/python3", OLV_DOC_FIXTURE_SCRIPT, dir.string(), "bench"});
  const std::string pdf = (dir / "bench-50.pdf").string();
  const std::string docx = (dir / "bench-50.docx").string();
  const std::string tool = (bin / "olv-doc").string();

  const Pair pairs[] = {
      {"50-page PDF to markdown", {tool, "markdown", pdf}, {"pdftotext", pdf, "-"}, "pdftotext", 1.0},
      {"one PDF page at 150 DPI",
       {tool, "render", pdf, "0", "--dpi", "150", "--out", (dir / "ours.png").string()},
       {"pdftoppm", "-r", "150", "-f", "1", "-l", "1", pdf, (dir / "peer").string()},
       "pdftoppm -r 150", 1.1},
      {"50-page DOCX to markdown", {tool, "markdown", docx}, {"pandoc", "-t", "gfm", docx}, "pandoc -t gfm", 0.2},
  };
  std::printf("%-26s %9s %9s %7s %7s %9s %9s %7s  peer\n", "work", "ours ms", "peer ms", "ratio", "target",
              "ours cpu", "peer cpu", "ratio");
  for (const auto& p : pairs) {
    run(p.ours);  // warm the page cache and the loader
    run(p.peer);
    std::vector<double> ours, peer, ours_cpu, peer_cpu;
    for (int i = 0; i < rounds; ++i) {
      const Timing a = run(p.ours);
      const Timing b = run(p.peer);
      ours.push_back(a.wall_ms);
      peer.push_back(b.wall_ms);
      ours_cpu.push_back(a.cpu_ms);
      peer_cpu.push_back(b.cpu_ms);
    }
    const double o = median(ours), q = median(peer), oc = median(ours_cpu), qc = median(peer_cpu);
    std::printf("%-26s %9.1f %9.1f %6.2fx %6.1fx %9.1f %9.1f %6.2fx  %s\n", p.what, o, q, o / q, p.target, oc, qc,
                oc / qc, p.peer_name);
  }
  fs::remove_all(dir);
  return 0;
}

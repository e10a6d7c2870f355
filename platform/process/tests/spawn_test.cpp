#include "platform/process/spawn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/process/run.h"
#include "tools/testing/sanitizer.h"
#include "tools/testing/temp_dir.h"

namespace olv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string output_of(const SpawnOptions& options, const std::string& script) {
  SpawnOptions with_script = options;
  with_script.args = {"-c", script};
  auto ran = run("sh", with_script, {});
  EXPECT_TRUE(ran);
  return ran ? ran->out : std::string();
}

// Gone, or a zombie waiting for a parent that is not us.
bool gone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (::kill(pid, 0) != 0 || !(stat >> pid_text >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Spawn, TheChildGetsExactlyItsDescriptors) {
  // Descriptors of the application that are not close-on-exec: a listening
  // socket and a file.
  os::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  os::UniqueFd file(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(file);
  auto pipe = os::make_pipe();
  ASSERT_TRUE(pipe);

  struct Case {
    std::vector<int> pass;
    const char* fds;
  };
  const Case cases[] = {{{}, "0\n1\n2\n"}, {{pipe->read.get()}, "0\n1\n2\n3\n"}};
  for (const auto& c : cases) {
    SpawnOptions options;
    options.pass_fds = c.pass;
    EXPECT_EQ(output_of(options, "ls /proc/$$/fd"), c.fds);
  }
  // A passed descriptor is the one given: the child reads what is written.
  SpawnOptions options;
  options.pass_fds = {pipe->read.get()};
  ASSERT_EQ(::write(pipe->write.get(), "through\n", 8), 8);
  EXPECT_EQ(output_of(options, "head -n 1 <&3"), "through\n");
}

// What a forked copy sees of itself: its descriptors, its address-space
// limit and whether any signal is blocked or ignored.
int describe_self(void*) {
  std::string out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) out += entry.path().filename().string() + " ";
  rlimit as{};
  ::getrlimit(RLIMIT_AS, &as);
  out += "as=" + std::to_string(as.rlim_cur >> 20) + "MiB";
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  out += sigisemptyset(&mask) && pipe_action.sa_handler == SIG_DFL ? " signals=default" : " signals=changed";
  return ::write(STDOUT_FILENO, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 7 : 1;
}

// 768 MiB for a forked copy; under AddressSanitizer on top of what this
// process holds already (terabytes for the sanitizer's shadow memory), where
// a copy under 768 MiB in all could not allocate at all.
std::uint64_t copy_address_space() {
  std::uint64_t limit = 768ull << 20;
  if (!test::kAddressSanitizer) return limit;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) limit += std::stoull(line.substr(7)) << 10;
  }
  std::printf("Under AddressSanitizer the copy's limit is 768 MiB above the %llu MiB this process holds\n",
              static_cast<unsigned long long>((limit >> 20) - 768));
  return limit;
}

TEST(Spawn, AForkedCopyIsSetUpAsAProgramIsAndOnlyWithoutOtherThreads) {
  os::UniqueFd file(::open("/dev/null", O_RDONLY));  // not close-on-exec
  ASSERT_TRUE(file);
  const std::uint64_t limit = copy_address_space();
  auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
  SpawnOptions options;
  options.out = Stdio::pipe;
  options.err = Stdio::inherit;
  options.address_space_limit = limit;
  auto child = fork_run(options, describe_self, nullptr);
  ::signal(SIGPIPE, previous_pipe);
  ASSERT_TRUE(child) << std::strerror(child.error());
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(child->out.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  // The listing's own descriptor is the fourth.
  EXPECT_EQ(out, "0 1 2 3 as=" + std::to_string(limit >> 20) + "MiB signals=default");
  auto status = child->wait_for(10s);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->code(), 7);

  // With another thread alive, no copy is taken.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  auto refused = fork_run(options, describe_self, nullptr);
  stop = true;
  other.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EBUSY);
}

TEST(Spawn, EnvironmentFolderLimitsAndSignals) {
  ::setenv("OLV_SPAWN_KEPT", "kept", 1);
  ::setenv("OLV_SPAWN_REPLACED", "old", 1);
  SpawnOptions options;
  options.env = {{"OLV_SPAWN_REPLACED", "new"}, {"OLV_SPAWN_ADDED", "added"}};
  options.cwd = "/proc";
  EXPECT_EQ(output_of(options, "echo $OLV_SPAWN_KEPT $OLV_SPAWN_REPLACED $OLV_SPAWN_ADDED $PWD"),
            "kept new added /proc\n");

  SpawnOptions limited;
  limited.address_space_limit = 512ull << 20;
  limited.cpu_time_limit = 7;
  EXPECT_EQ(output_of(limited, "ulimit -v; ulimit -t"), "524288\n7\n");

  // Whatever the application ignores or blocks, the child starts with every
  // signal at its default and none blocked, contained or not.
  // That includes the two the C library reserves, which only a parent of
  // ours could have set aside.
  auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
  struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  };
  KernelAction ignore{SIG_IGN, 0, nullptr, 0}, reserved_before[2]{};
  for (int s : {32, 33}) ::syscall(SYS_rt_sigaction, s, &ignore, &reserved_before[s - 32], sizeof ignore.mask);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  SpawnOptions contained;
  contained.contain = true;
  const std::string statuses[] = {output_of({}, "exec cat /proc/self/status"),
                                  output_of(contained, "exec cat /proc/self/status")};
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (int s : {32, 33}) ::syscall(SYS_rt_sigaction, s, &reserved_before[s - 32], nullptr, sizeof ignore.mask);
  ::signal(SIGPIPE, previous_pipe);
  for (const std::string& status : statuses) {
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << status;
  }
}

TEST(Spawn, AMissingProgramIsAnErrorThatLeavesNothingOpen) {
  const std::size_t before = open_fd_count();
  for (const char* program : {"olv-no-such-program-here", "/nonexistent/program"}) {
    SpawnOptions options;
    options.in = Stdio::pipe;
    options.end_with_parent = true;
    auto child = spawn(program, options);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), ENOENT);
  }
  SpawnOptions options;
  options.cwd = "/nonexistent";
  auto child = spawn("sh", options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), ENOENT);
  EXPECT_EQ(open_fd_count(), before);
}

// Reads the process id the script prints first.
pid_t first_pid(Child& child) {
  std::string line;
  char c;
  while (::read(child.out.get(), &c, 1) == 1 && c != '\n') line += c;
  return static_cast<pid_t>(std::stol(line));
}

TEST(Spawn, DroppingAChildEndsWhatItStartedInItsGroup) {
  for (bool end_with_parent : {false, true}) {
    SpawnOptions options;
    options.own_group = true;
    options.end_with_parent = end_with_parent;
    options.args = {"-c", "sleep 300 & echo $!; wait"};
    pid_t sleeper = 0, leader = 0;
    {
      auto child = spawn("sh", options);
      ASSERT_TRUE(child);
      sleeper = first_pid(*child);
      leader = child->pid();
    }
    EXPECT_TRUE(gone(sleeper)) << end_with_parent;
    // Reaped: no zombie of ours is left.
    EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
  }
}

// A stand-in for the application: a copy of this program starts a child
// with `options`, reports the pid the child prints first, and is killed.
// The pid is that of a process the child started; 0 when none came.
pid_t pid_left_by_a_killed_application(const SpawnOptions& options) {
  auto report = os::make_pipe();
  if (!report) return 0;
  const pid_t app = ::fork();
  if (app < 0) return 0;
  if (app == 0) {
    auto child = spawn("sh", options);
    if (!child) ::_exit(1);
    const std::string line = std::to_string(first_pid(*child)) + "\n";
    if (::write(report->write.get(), line.data(), line.size()) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  report->write.reset();
  std::string line;
  char c;
  while (::read(report->read.get(), &c, 1) == 1 && c != '\n') line += c;
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  return line.empty() ? 0 : static_cast<pid_t>(std::stol(line));
}

TEST(Spawn, TheGroupEndsWithTheApplicationHoweverItEnds) {
  SpawnOptions options;
  options.end_with_parent = true;
  options.args = {"-c", "sleep 300 & echo $!; wait"};
  const pid_t sleeper = pid_left_by_a_killed_application(options);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(gone(sleeper));
}

TEST(Spawn, TerminateAsksFirstThenKills) {
  struct Case {
    const char* script;
    std::chrono::milliseconds grace;
    const char* status;
  };
  const Case cases[] = {
      {"exec sleep 300", 10s, "signal: 15 (SIGTERM)"},
      {"trap '' TERM; echo ready; while :; do sleep 0.05; done", 300ms, "signal: 9 (SIGKILL)"},
  };
  for (const bool contain : {false, true}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(contain ? "contained" : "plain");
    SpawnOptions options;
    options.args = {"-c", c.script};
    options.contain = contain;
    auto child = spawn("sh", options);
    ASSERT_TRUE(child);
    if (std::string_view(c.script).find("ready") != std::string_view::npos) {
      char ch;
      while (::read(child->out.get(), &ch, 1) == 1 && ch != '\n') {
      }
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child->terminate(c.grace).to_string(), c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.grace + 5s);
    auto again = child->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->to_string(), c.status);
  }
  }
}

// A process id that a script wrote to a file, once it is there.
pid_t pid_from(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// What a contained child leaves behind goes with it, wherever it went, and
// a stdout left open by a descendant ends with the child: the run answers at
// once with what the child wrote and how it ended.
TEST(Spawn, AContainedChildLeavesNothingRunning) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "contained");
  ASSERT_TRUE(dir) << dir.error();
  // Each leaves `sleep 300` running as pid.N, and waits until it has said so.
  const std::string wait_for_pids = "\nwhile [ ! -s pid.1 ]; do sleep 0.01; done";
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"in its group, holding stdout", "sleep 300 & echo $! > pid.1" + wait_for_pids},
      {"in a session of its own, holding stdout", "setsid sh -c 'echo $$ > pid.1; exec sleep 300' &" + wait_for_pids},
      {"orphaned while the child runs",
       "sh -c \"setsid sh -c 'echo \\$\\$ > pid.1; exec sleep 300' </dev/null >/dev/null 2>&1 &\"" + wait_for_pids},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir->path() / "pid.1");
    SpawnOptions options;
    options.args = {"-c", c.script + "; printf answer; exit 3"};
    options.cwd = dir->path();
    options.contain = true;
    RunLimits limits;
    limits.limit = 120s;
    auto ran = run("sh", options, limits);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(ran->timed_out);
    EXPECT_EQ(ran->out, "answer");
    EXPECT_EQ(ran->status.to_string(), "exit status: 3");
    const pid_t left = pid_from(dir->path() / "pid.1");
    ASSERT_GT(left, 0);
    EXPECT_TRUE(gone(left));
  }
}

// Its reaper starts without waiting for the program: a program that cannot
// start is the run's start error all the same.
TEST(Spawn, AContainedProgramThatCannotStartIsAStartError) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "contained-start");
  ASSERT_TRUE(dir) << dir.error();
  std::ofstream(dir->path() / "plain.txt") << "not a program\n";
  std::ofstream(dir->path() / "bad-interpreter") << "#!/olv/no/such/interpreter\n";
  fs::permissions(dir->path() / "bad-interpreter", fs::perms(0755));
  const std::pair<const char*, int> cases[] = {{"plain.txt", EACCES}, {"bad-interpreter", ENOENT}};
  for (const auto& [name, error] : cases) {
    SpawnOptions options;
    options.contain = true;
    options.in = Stdio::pipe;
    RunLimits limits;
    limits.input = "x";
    limits.limit = 60s;
    auto ran = run(dir->path() / name, options, limits);
    ASSERT_FALSE(ran) << name;
    EXPECT_EQ(ran.error().step, RunError::Step::start) << name;
    EXPECT_EQ(ran.error().code, error) << name;
  }
}

// The program and its reaper run on the processors of the thread that
// started them, whatever the start did to place the program.
TEST(Spawn, AContainedProgramAndItsReaperKeepTheStartersProcessors) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE && usable.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
  }
  for (std::size_t count = 1; count <= usable.size(); ++count) {
    SCOPED_TRACE(std::to_string(count) + " processor(s)");
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(usable[i], &set);
      ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof set, &set), 0);
      std::string expected;
      for (std::ifstream status("/proc/thread-self/status"); std::getline(status, expected);) {
        if (expected.starts_with("Cpus_allowed_list:")) break;
      }
      SpawnOptions options;
      options.contain = true;
      for (int round = 0; round < 20; ++round) {
        // $PPID is the reaper.
        const std::string out =
            output_of(options, "grep -h Cpus_allowed_list: /proc/self/status /proc/$PPID/status");
        EXPECT_EQ(out, expected + "\n" + expected + "\n");
      }
    }).join();
  }
}

TEST(Spawn, WhatAContainedChildLeftEndsWhenTheChildIsDroppedOrTheApplicationEnds) {
  SpawnOptions options;
  options.contain = true;
  options.args = {"-c", "setsid sh -c 'echo $$; exec sleep 300' & wait"};
  pid_t left = 0;
  {
    auto child = spawn("sh", options);
    ASSERT_TRUE(child);
    left = first_pid(*child);
  }
  EXPECT_TRUE(gone(left));

  // And when the application is killed while its child runs.
  left = pid_left_by_a_killed_application(options);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(gone(left));
}

}  // namespace
}  // namespace olv::process

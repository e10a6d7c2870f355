#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "olv-model-server/src/server/process/guard.h"
#include "olv-model-server/src/server/process/kill.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/temp_dir.h"

namespace {

using namespace olv::model_server;
using olv::test::LogCapture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGuardLog = "olv_model_server::server::process::guard";

std::unique_ptr<ServerProcessGuard> start_shell(const std::string& script, const EnvList& env = {},
                                                std::chrono::milliseconds window = ServerProcessGuard::kOutputWindow) {
  auto guard = ServerProcessGuard::start("/bin/sh", "/", {"-c", script}, env, window);
  if (!guard) throw std::runtime_error(guard.error().to_string());
  return std::move(*guard);
}

// Waits until the child has ended and both output streams are read, given the
// number of lines the guard will have counted.
void wait_until_exited(ServerProcessGuard& guard, std::uint64_t min_activity = 0) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto exited = guard.has_exited();
    // Two stream ends count as activity too.
    if (exited && *exited && guard.output_activity() >= min_activity + 2) return;
    std::this_thread::sleep_for(5ms);
  }
  FAIL() << "child did not end";
}

// Counts the calls of an exit callback; shared with the callback, which may
// run on the guard's watcher thread after the test has moved on.
struct ExitCalls {
  std::mutex mutex;
  std::condition_variable called;
  int calls = 0;

  static std::function<void()> callback(const std::shared_ptr<ExitCalls>& self) {
    return [self] {
      {
        std::lock_guard lock(self->mutex);
        ++self->calls;
      }
      self->called.notify_all();
    };
  }
  // The count once it has reached `n`, or as it is after `limit`.
  int wait_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    called.wait_for(lock, limit, [&] { return calls >= n; });
    return calls;
  }
};

std::size_t open_fd_count() {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.path().filename() != ".";
  return n;
}

TEST(ParseNCtx, Lines) {
  struct Case {
    const char* line;
    std::optional<std::uint32_t> n;
  };
  const Case cases[] = {
      {"llama_context: n_ctx         = 8192", 8192},
      {"llama_context: n_ctx_per_seq = 8192", 8192},
      {"llama_context: n_ctx_per_seq (8192) < n_ctx_train (131072)", std::nullopt},
      {"llama_context: n_ctx = +4096", 4096},
      {"llama_context: n_ctx = 4096 = 2048", 4096},
      {"llama_context: n_ctx = abc", std::nullopt},
      {"llama_context: n_ctx = -1", std::nullopt},
      {"llama_context: n_ctx = 4294967296", std::nullopt},
      {"n_ctx = 4096", std::nullopt},
      {"prefix llama_context: n_ctx = 12 suffix", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_n_ctx_from_line(c.line), c.n) << c.line;
}

TEST(ServerProcessGuard, FirstContextSizeWinsAcrossStreams) {
  auto guard = start_shell(
      "echo 'llama_context: n_ctx = abc' >&2; sleep 0.1;"
      "echo 'llama_context: n_ctx = 4096' >&2; sleep 0.2;"
      "echo 'llama_context: n_ctx = 2048'");
  wait_until_exited(*guard, 3);
  EXPECT_EQ(guard->inferred_ctx_window(), 4096u);
  EXPECT_EQ(guard->recent_output(),
            "llama_context: n_ctx = abc\nllama_context: n_ctx = 4096\nllama_context: n_ctx = 2048");
}

TEST(ServerProcessGuard, TailKeepsLastEightyLines) {
  auto guard = start_shell("i=1; while [ $i -le 100 ]; do echo line$i; i=$((i+1)); done; printf 'no newline\\r\\n'");
  wait_until_exited(*guard, 101);
  std::string expected;
  for (int i = 22; i <= 100; ++i) expected += "line" + std::to_string(i) + "\n";
  expected += "no newline";
  EXPECT_EQ(guard->recent_output(), expected);
}

TEST(ServerProcessGuard, InvalidUtf8EndsOnlyThatReader) {
  LogCapture log({kGuardLog});
  auto guard = start_shell("printf 'ok\\n\\377bad\\nlater\\n'; sleep 0.2; echo err1 >&2; echo err2 >&2");
  wait_until_exited(*guard, 3);
  EXPECT_EQ(guard->recent_output(), "ok\nerr1\nerr2");
  EXPECT_EQ(log.count("Error reading server output line: stream did not contain valid UTF-8"), 1u);
}

TEST(ServerProcessGuard, OutputAfterWindowIsDrainedNotRetained) {
  LogCapture log({kGuardLog});
  // 1 MiB after the window would fill the pipe many times over: the child
  // only ends if the guard keeps reading.
  auto guard = start_shell("echo early; sleep 0.5; echo late; head -c 1048576 /dev/zero; echo done >&2", {}, 200ms);
  wait_until_exited(*guard, 1);
  EXPECT_EQ(guard->recent_output(), "early");
  EXPECT_EQ(log.count("Timeout waiting for n_ctx in server output after 200ms"), 2u);  // once per stream
}

TEST(ServerProcessGuard, StopPolitelyThenForcefully) {
  {
    LogCapture log({kGuardLog});
    auto guard = start_shell("exec sleep 30");
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(guard->stop().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(log.count("Server process exited gracefully with status: signal: 15 (SIGTERM)"), 1u);
    ASSERT_TRUE(guard->stop().has_value());  // a second stop succeeds at once
    EXPECT_EQ(guard->has_exited(), true);
  }
  {
    LogCapture log({kGuardLog});
    auto guard = start_shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    while (guard->recent_output().empty()) std::this_thread::sleep_for(5ms);  // the trap is set
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(guard->stop().has_value());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(log.count("Server force-killed; exit status signal: 9 (SIGKILL)"), 1u);
  }
  {
    LogCapture log({kGuardLog});
    auto guard = start_shell("exit 0");
    wait_until_exited(*guard);
    ASSERT_TRUE(guard->stop().has_value());
    EXPECT_TRUE(log.texts().size() == 1u);  // only the start line: nothing signalled
  }
}

// The end of the child is told when it comes by itself (killed from
// outside, or already over when the watch begins), once, and never for an
// end that stop() or dropping the guard brings about.
TEST(ServerProcessGuard, AnEndOfItsOwnIsToldOnceAndAStopIsNot) {
  enum class End { killed, over_before, stopped, dropped };
  const struct {
    const char* what;
    End end;
    int calls;
  } rows[] = {
      {"killed from outside", End::killed, 1},
      {"over before the watch began", End::over_before, 1},
      {"stopped", End::stopped, 0},
      {"dropped", End::dropped, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto calls = std::make_shared<ExitCalls>();
    auto guard = start_shell(row.end == End::over_before ? "exit 3" : "exec sleep 30");
    if (row.end == End::over_before) wait_until_exited(*guard);
    guard->on_exit(ExitCalls::callback(calls));
    switch (row.end) {
      case End::killed: ASSERT_EQ(::kill(static_cast<pid_t>(guard->pid()), SIGKILL), 0); break;
      case End::over_before: break;
      case End::stopped: ASSERT_TRUE(guard->stop().has_value()); break;
      case End::dropped: guard.reset(); break;
    }
    EXPECT_EQ(calls->wait_for(row.calls, 10s), row.calls);
    // No second call, and none late.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls->wait_for(row.calls, 0ms), row.calls);
    if (guard) EXPECT_EQ(guard->has_exited(), true);
  }
}

// A killed server's main thread ends first and its other threads follow:
// it counts as ended from then on, before it can be reaped (and before the
// watch tells of its end).
TEST(ServerProcessGuard, AChildWhoseMainThreadEndedHasExited) {
  auto guard = ServerProcessGuard::start(
      "/usr/bin/python3", "/",
      {"-c", "import ctypes, threading, time\n"
             "threading.Thread(target=time.sleep, args=(3,)).start()\n"
             "ctypes.CDLL(None).pthread_exit(None)\n"},
      {});
  ASSERT_TRUE(guard) << guard.error().to_string();
  auto calls = std::make_shared<ExitCalls>();
  (*guard)->on_exit(ExitCalls::callback(calls));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((*guard)->has_exited() != true && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ((*guard)->has_exited(), true);
  EXPECT_EQ(calls->wait_for(1, 0ms), 0) << "the sleeping thread still runs";
  EXPECT_EQ(calls->wait_for(1, 10s), 1);
}

TEST(ServerProcessGuard, LifelineEndsWhenGuardIsDropped) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "lifeline");
  ASSERT_TRUE(dir.has_value());
  fs::path marker = *dir / "eof";
  // A grandchild keeps reading the inherited read end and leaves a marker at
  // end of file, which only comes once the application's write end closes.
  std::string script = "test -n \"$LIFELINE_FD\" || exit 9; "
                       "( cat <&$LIFELINE_FD >/dev/null; echo eof > " + marker.string() + " ) & "
                       "readlink /proc/self/fd/$LIFELINE_FD; exec sleep 30";
  auto guard = start_shell(script);
  while (guard->recent_output().empty()) std::this_thread::sleep_for(5ms);
  std::string pipe = guard->recent_output();
  EXPECT_TRUE(pipe.starts_with("pipe:[")) << pipe;

  // Another child started meanwhile holds no end of this lifeline.
  auto other = start_shell("for f in /proc/self/fd/*; do readlink $f; done; echo end");
  while (!other->recent_output().ends_with("end")) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(other->recent_output().find(pipe), std::string::npos) << other->recent_output();

  EXPECT_FALSE(fs::exists(marker));
  guard.reset();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(marker));
}

TEST(ServerProcessGuard, TheServerGetsItsStreamsAndTheLifelineOnly) {
  // A descriptor of the application that is not close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto guard = start_shell("echo $LIFELINE_FD; ls /proc/$$/fd");
  wait_until_exited(*guard, 5);
  ::close(leaked);
  EXPECT_EQ(guard->recent_output(), "3\n0\n1\n2\n3");
}

TEST(ServerProcessGuard, MissingProgramLeavesNothingOpen) {
  std::size_t before = open_fd_count();
  auto guard = ServerProcessGuard::start("/nonexistent/llama-server", "/", {}, {});
  ASSERT_FALSE(guard.has_value());
  EXPECT_TRUE(guard.error().to_string().starts_with("failed to spawn process: ")) << guard.error().to_string();
  EXPECT_EQ(open_fd_count(), before);
}

TEST(KillPid, MissingProcessAndBadIds) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(kill_pid(static_cast<std::uint32_t>(pid)).has_value());
  // 0 and ids past pid_t would address process groups: nothing is sent.
  EXPECT_TRUE(kill_pid(0).has_value());
  EXPECT_TRUE(kill_pid(0xFFFFFFFFu).has_value());
}

}  // namespace

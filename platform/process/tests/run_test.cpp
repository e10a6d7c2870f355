/*
 * Runs real programs, mostly short sh scripts and sleep, and checks the output, status and start
 * error they yield and that a time limit ends a run whatever the program does. Blocking runs
 * return their result directly. Detached runs deliver theirs to callbacks that fill a shared table
 * under a mutex, and the test waits on a condition variable until the slots it needs are filled.
 * Upper bounds on time are loose for slow machines, yet stay well below the 300 seconds the
 * sleeping scripts would take.
 */
#include "platform/process/run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/thread_pool.h"

#include "tools/testing/temp_dir.h"

namespace olv::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunToEnd, CapturesOutputAndExitStatus) {
  auto run = run_to_end("sh", {"-c", "printf out; printf err >&2; exit 3"}, {}, true);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->status.code(), 3);
  EXPECT_FALSE(run->status.success());
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->status.to_string(), "exit status: 3");
}

TEST(RunToEnd, AMissingProgramIsAStartError) {
  auto run = run_to_end("olv-no-such-program-here", {}, {}, true, 10s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), ENOENT);
}

TEST(RunToEnd, AHangingProgramIsKilledAtTheLimit) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "run-limit");
  ASSERT_TRUE(dir) << dir.error();
  // The script's own child keeps the pipe open too: the kill must reach it.
  const fs::path marker = dir->path() / "pid";
  auto start = std::chrono::steady_clock::now();
  // `wait` keeps the shell alive beside its sleep. Without it the shell would exit with status 0
  // before the limit, and the SIGKILL status expected below would not appear.
  auto run = run_to_end("sh", {"-c", "printf partial; sleep 300 & echo $! > '" + marker.string() + "'; wait"}, {},
                        true, 300ms);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(run->status.to_string(), "signal: 9 (SIGKILL)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  // On a loaded machine the limit may pass before the script started its
  // child; then there is nothing more to check.
  std::ifstream in(marker);
  pid_t sleeper = 0;
  if (!(in >> sleeper)) return;
  // The grandchild was in the killed group (a zombie awaiting its new parent counts as gone).
  bool gone = false;
  // Up to 500 rounds of 10 ms, about 5 s, since the killed process may vanish a little after the
  // run has returned.
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid_text, name, state;
    // Signal 0 only asks whether the pid exists. A stat line begins like "123 (sleep) S", so the
    // third word is the state; a failed read means the process went between the two checks.
    gone = ::kill(sleeper, 0) != 0 || !(stat >> pid_text >> name >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(RunToEnd, WithoutCaptureTheLimitStillHolds) {
  auto run = run_to_end("sleep", {"300"}, {}, false, 200ms);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
}

TEST(Run, TheLimitHoldsWhateverTheProgramDoes) {
  // Each would keep a run without a limit waiting for good.
  const char* scripts[] = {
      "exec >&- 2>&-; sleep 300",          // closes its output, then lives on
      "sleep 300 & exit 0",                // ends, leaving its output open in a child
      "while :; do echo flood; done",      // never stops writing
      "exec 0<&-; exec sleep 300",         // never reads its input
  };
  for (const char* script : scripts) {
    SpawnOptions options;
    options.args = {"-c", script};
    options.in = Stdio::pipe;
    // The second script's shell exits at once, so only a signal to the group reaches the sleep it
    // leaves behind.
    options.own_group = true;
    RunLimits limits;
    limits.input = "x";
    limits.limit = 300ms;
    limits.out_cap = 1 << 20;
    const auto started = std::chrono::steady_clock::now();
    auto ran = run("sh", options, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << script;
    // A script may close its input or exit before the "x" is written, and the run then ends with a
    // write error. That counts too: what matters here is that it ends in time.
    ASSERT_TRUE(ran || ran.error().step == RunError::Step::write) << script;
    if (ran) {
      EXPECT_TRUE(ran->timed_out) << script;
    }
  }
}

TEST(Run, InputIsWrittenWhileOutputIsReadAndOutputPastTheCapIsDropped) {
  // 3 MiB is far more than a pipe holds. Writing all the input before reading any output would
  // deadlock, with cat blocked on its full output.
  const std::string input(3 << 20, 'i');
  struct Case {
    const char* script;
    std::size_t out_cap, err_cap;
    std::size_t out_kept, err_kept;
  };
  const Case cases[] = {
      {"cat", input.size(), 0, input.size(), 0},
      {"cat", 1000, 0, 1000, 0},
      {"cat >&2", 0, 4096, 0, 4096},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.args = {"-c", c.script};
    options.in = Stdio::pipe;
    RunLimits limits;
    limits.input = input;
    limits.limit = 60s;
    limits.out_cap = c.out_cap;
    limits.err_cap = c.err_cap;
    auto ran = run("sh", options, limits);
    ASSERT_TRUE(ran) << c.script;
    EXPECT_TRUE(ran->status.success());
    EXPECT_EQ(ran->out, input.substr(0, c.out_kept));
    EXPECT_EQ(ran->err, input.substr(0, c.err_kept));
    // Dropped bytes are counted: with a cap of 1000, 1,000 kept and 3,144,728 dropped make the
    // 3,145,728 sent.
    EXPECT_EQ(ran->out_dropped + ran->out.size() + ran->err_dropped + ran->err.size(), input.size());
  }
}

// Many runs at once, each waiting for a file: the runs hold no thread while
// they wait, and each gets its own outcome.
TEST(RunDetached, RunsSideBySideWithoutAThreadEach) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "run-detached");
  ASSERT_TRUE(dir) << dir.error();
  constexpr int kRuns = 100;
  std::mutex mutex;
  std::condition_variable changed;
  // Slots 0 to 99 belong to the waiting scripts, 100 to the run that hits its limit and 101 to the
  // one that cannot start. An empty slot means no outcome yet.
  std::vector<std::optional<std::expected<RunOutput, RunError>>> outcomes(kRuns + 2);
  auto record = [&](int i) {
    // `i` is copied because record() has returned by the time the callback runs; the mutex,
    // condition variable and table are references and must outlive the last callback.
    return [&, i](std::expected<RunOutput, RunError> outcome) {
      std::lock_guard lock(mutex);
      outcomes[i] = std::move(outcome);
      changed.notify_all();
    };
  };
  const std::size_t threads_before = runtime::default_pool().thread_count();
  for (int i = 0; i < kRuns; ++i) {
    SpawnOptions options;
    options.args = {"-c", "read n; while [ ! -e release ]; do sleep 0.05; done; echo \"$n\""};
    options.cwd = dir->path();
    options.in = Stdio::pipe;
    RunLimits limits;
    limits.input = std::to_string(i) + "\n";
    limits.limit = 120s;
    run_detached("sh", options, std::move(limits), record(i));
  }
  // One at its limit, one that cannot start.
  SpawnOptions sleeper;
  sleeper.args = {"300"};
  RunLimits short_limit;
  short_limit.limit = 200ms;
  run_detached("sleep", sleeper, short_limit, record(kRuns));
  run_detached("olv-no-such-program-here", {}, {}, record(kRuns + 1));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return outcomes[kRuns] && outcomes[kRuns + 1]; }));
    // The release file does not exist yet, so a filled slot here would be a run that ended too
    // early.
    for (int i = 0; i < kRuns; ++i) EXPECT_FALSE(outcomes[i]) << i;
  }
  // Must be checked before the release, while all 100 runs still wait: a thread for each would far
  // exceed the margin of 10.
  EXPECT_LT(runtime::default_pool().thread_count(), threads_before + 10);
  ASSERT_TRUE(outcomes[kRuns]->has_value());
  EXPECT_TRUE((*outcomes[kRuns])->timed_out);
  ASSERT_FALSE(outcomes[kRuns + 1]->has_value());
  EXPECT_EQ(outcomes[kRuns + 1]->error().step, RunError::Step::start);
  EXPECT_EQ(outcomes[kRuns + 1]->error().code, ENOENT);

  std::ofstream(dir->path() / "release").close();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 120s, [&] {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.has_value(); });
  }));
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(outcomes[i]->has_value()) << i;
    // Each script echoes the number it was sent, so run 42 must yield "42" and a mixed-up outcome
    // would show.
    EXPECT_EQ((*outcomes[i])->out, std::to_string(i) + "\n");
    EXPECT_TRUE((*outcomes[i])->status.success());
  }
}

}  // namespace
}  // namespace olv::process

// Drives the demo program on a display (ctest runs this binary under
// xvfb-run) and checks what crosses the bridge, single-instance hand-over,
// restart and exit. Without a display every test skips.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The demo program as a child process whose standard output and error are
// read by line.
class Demo {
 public:
  // Output and errors share one pipe, so lines keep the order in which they were written. If
  // pipe() fails, pid_ and fd_ stay -1 and line() returns nothing.
  Demo(const std::vector<std::string>& args, const fs::path& runtime_dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      // The test's own folder keeps the child's instance socket apart from a program the user is
      // running and from other tests.
      setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      std::vector<char*> argv{const_cast<char*>(OLV_SHELL_DEMO)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(OLV_SHELL_DEMO, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process; wait() then returns 127.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or read() would never report the end of
    // output.
    close(out[1]);
    fd_ = out[0];
  }
  ~Demo() {
    // Once wait() has collected the status the pid may belong to another process, so it must not
    // be signalled again.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // The next line of output, or nothing once the time is up or output ended.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // A fixed deadline, so output trickling in without a newline cannot stretch the limit.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Buffered lines are handed out first, even when the time is up or the pipe has closed.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Recorded here, so lines that expect() passes over still show up in count() and
        // transcript().
        lines_.push_back(l);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A last fragment without a newline stays in the buffer and is never returned.
      if (left <= 0 || fd_ < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A time-out and an interrupted poll both go back to the top, where the deadline decides.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads lines until one starts with `prefix`; returns it.
  std::optional<std::string> expect(const std::string& prefix,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // Passes on only the time that remains. Lines before the match are consumed, so successive
      // expect() calls also check order.
      auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!l) return std::nullopt;
      if (l->starts_with(prefix)) return l;
    }
    return std::nullopt;
  }

  // Waits for the process to end and returns its exit status (-1 on time-out).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // A signal is mapped as shells do: SIGKILL, number 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // Drains what the process wrote before it ended, so that lines() and count() include its
        // last output. The 200 ms limit matters when another process still holds the pipe open.
        while (line(std::chrono::milliseconds(200))) {
        }
        return *status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  const std::vector<std::string>& lines() const { return lines_; }
  // Everything read so far, for failure messages.
  std::string transcript() const {
    std::string out = "output so far:";
    for (const auto& l : lines_) out += "\n  " + l;
    return out + (fd_ < 0 ? "\n  (output ended)" : "");
  }
  long count(const std::string& exact) const { return std::count(lines_.begin(), lines_.end(), exact); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  // Empty until the child has been reaped; the destructor kills the child only in that state.
  std::optional<int> status_;
};

// Serves one fixed HTML page on 127.0.0.1 to any number of requests.
class PageServer {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname then reports. Listening begins
  // before the thread starts, so url() can be used as soon as the object exists.
  explicit PageServer(std::string html) : html_(std::move(html)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Wakes at least every 100 ms to look at stop_, so the destructor's join does not wait for
      // another request.
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The request is read but not examined: each path gets the same page.
      char req[4096];
      (void)read(c, req, sizeof req);
      std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(html_.size()) + "\r\n\r\n" + html_;
      (void)write(c, resp.data(), resp.size());
      close(c);
    }
  }
  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none.
    if (!display || !*display) GTEST_SKIP() << "no display: run under xvfb-run -a (ctest does)";
    // The instance socket lives here; Unix socket paths are short, so /tmp.
    char tmpl[] = "/tmp/olv-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when runtime_ is still empty.
    if (!runtime_.empty()) fs::remove_all(runtime_);
  }
  fs::path runtime_;
};

}  // namespace

TEST_F(Window, PageCallAndEventCrossTheBridgeAndExitIsPrintedOnce) {
  // Each expect() below continues after the previous match, so the answer has to be logged before
  // the event.
  Demo demo({"--close-after-event"}, runtime_);
  EXPECT_EQ(demo.expect("ready "), "ready Olv Tramel");
  EXPECT_EQ(demo.expect("call get_model_unload_time"), "call get_model_unload_time {}");
  // The page shows the answer and reports it back through another command.
  EXPECT_EQ(demo.expect("call add_log"), R"(call add_log {"message":"answer get_model_unload_time: 3600"})");
  // The event the program then emits reaches the page's listener with its payload.
  EXPECT_EQ(demo.expect("call add_log"), R"(call add_log {"message":"event onModelStatus: {\"status\":\"loaded\"}"})");
  EXPECT_EQ(demo.wait(), 0);
  // Counted after wait(), which has drained the output; earlier a second "Exit" could still be
  // unread.
  EXPECT_EQ(demo.count("Exit"), 1) << "output ends: " << demo.lines().back();
  EXPECT_EQ(demo.lines().back(), "Exit");
}

TEST_F(Window, GateAndPluginsAnswerThePage) {
  // Calls run one at a time and a rejection is stored like an answer, so result i belongs to call
  // i. The title carries the results out, since the program prints title changes as lines.
  const std::string script = R"js(
    (async () => {
      const calls = [
        ['plugin:app|name', {}], ['plugin:app|version', {}], ['plugin:window|close', {}],
        ['plugin:opener|open_path', {path: '/'}], ['plugin:foo|bar', {}], ['plugin:app|bundle_type', {}],
        ['plugin:tray|new', {}], ['no_such_command', {}], ['plugin:opener|open_url', {url: 'ftp://x'}],
        ['plugin:opener|open_url', {url: 'file:///etc/passwd'}], ['raw_echo', new Uint8Array([1, 2, 3, 0, 255])],
        ['echo', {nested: {list: [1, 'two', null]}, text: 'ü'}],
      ];
      const results = [];
      for (const [name, args] of calls) {
        try { results.push({ok: await window.__OLV_IPC__.invoke(name, args)}); }
        catch (error) { results.push({err: error}); }
      }
      document.title = 'results ' + JSON.stringify(results);
    })();
  )js";
  Demo demo({"--eval", script}, runtime_);
  auto title = demo.expect("title results ");
  ASSERT_TRUE(title);
  // Skips "title results ", which is 14 characters long.
  auto results = nlohmann::json::parse(title->substr(14));
  // Three refusals differ here: a command the gate does not allow, one that passes the gate but is
  // unknown to its plugin (bundle_type), and an allowed plugin that does not exist (tray). The raw
  // bytes include 0 and 255 to show that they are not treated as text.
  const nlohmann::json expected = {
      {{"ok", "Olv Tramel"}},
      {{"ok", "0.7.31"}},
      {{"err", "Command plugin:window|close not allowed by ACL"}},
      {{"err", "Command plugin:opener|open_path not allowed by ACL"}},
      {{"err", "Command plugin:foo|bar not allowed by ACL"}},
      {{"err", "Command bundle_type not found"}},
      {{"err", "plugin tray not found"}},
      {{"err", "Command no_such_command not found"}},
      {{"err", "Not allowed to open url ftp://x"}},
      {{"err", "Not allowed to open url file:///etc/passwd"}},
      {{"ok", "raw 5 bytes: 01 02 03 00 ff"}},
      {{"ok", {{"nested", {{"list", {1, "two", nullptr}}}}, {"text", "ü"}}}},
  };
  // Fatal on purpose, because the loop below indexes results by the expected size.
  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(results[i], expected[i]) << "call " << i;
  // Refused calls never reached the handler.
  for (const auto& l : demo.lines()) EXPECT_FALSE(l.starts_with("call plugin:")) << l;
}

TEST_F(Window, RemotePageIsRefusedEvenForTheProgramsOwnCommands) {
  PageServer server(R"html(<!doctype html><title>remote</title><script>
    (async () => {
      const out = [];
      for (const name of ['get_logs', 'plugin:app|name']) {
        try { out.push('ok ' + await window.__OLV_IPC__.invoke(name, {})); }
        catch (error) { out.push(String(error)); }
      }
      document.title = 'remote ' + out.join(' / ');
    })();
  </script>)html");
  Demo demo({"--url", server.url()}, runtime_);
  // The page starts with the title "remote"; the trailing space in the prefix passes over it and
  // waits for the results.
  EXPECT_EQ(demo.expect("title remote "),
            "title remote Command get_logs not allowed by ACL / Command plugin:app|name not allowed by ACL");
  // Even get_logs, the program's own command, must be stopped before its handler could print a
  // call line.
  for (const auto& l : demo.lines()) EXPECT_FALSE(l.starts_with("call ")) << l;
}

TEST_F(Window, SecondLaunchHandsOverAndEndsWithoutAWindow) {
  Demo first({}, runtime_);
  // Waiting for "ready" makes sure the first process holds the instance before the second starts.
  // Both use runtime_, hence the same socket.
  ASSERT_TRUE(first.expect("ready ")) << first.transcript();
  // How fast it ends depends on the machine's load; that it ends on its own,
  // without building a window, does not.
  Demo second({}, runtime_);
  EXPECT_EQ(second.wait(), 0) << second.transcript();
  for (const auto& l : second.lines()) EXPECT_FALSE(l.starts_with("ready")) << "second launch built a window";
  // The running instance got the launch and still has its one window "main".
  EXPECT_EQ(first.expect("launch "), "launch 1");
}

TEST_F(Window, RestartPrintsExitAndStartsAgain) {
  Demo demo({"--restart", "--close-after-event"}, runtime_);
  ASSERT_TRUE(demo.expect("ready ")) << demo.transcript();
  ASSERT_TRUE(demo.expect("call add_log")) << demo.transcript();
  // Consumes the first run's Exit, so the next "ready" can only come from the second run, which
  // writes to the same pipe.
  EXPECT_EQ(demo.expect("Exit"), "Exit") << demo.transcript();
  // The same program, started again with the same arguments, runs to its end.
  EXPECT_EQ(demo.expect("ready "), "ready Olv Tramel") << demo.transcript();
  // The longer prefix passes over the log line for the answer and waits for the one about the
  // event.
  EXPECT_TRUE(demo.expect("call add_log {\"message\":\"event")) << demo.transcript();
  EXPECT_EQ(demo.wait(), 0) << demo.transcript();
  // One for each run.
  EXPECT_EQ(demo.count("Exit"), 2);
}

TEST_F(Window, ProcessExitEndsWithItsCode) {
  Demo demo({"--eval", "window.__OLV_IPC__.invoke('plugin:process|exit', {code: 3})"}, runtime_);
  ASSERT_TRUE(demo.expect("call add_log"));
  // The code given by the page becomes the process status, and the Exit line is still printed
  // once.
  EXPECT_EQ(demo.wait(), 3);
  EXPECT_EQ(demo.count("Exit"), 1);
}

TEST_F(Window, FailedSetupEndsWith101AndNoExitEvent) {
  Demo demo({"--fail-setup"}, runtime_);
  EXPECT_EQ(demo.expect("Failed to setup app"), "Failed to setup app: no window today");
  // 101 cannot be mistaken for a failed exec (127) or a signal (128 and up).
  EXPECT_EQ(demo.wait(), 101);
  EXPECT_EQ(demo.count("Exit"), 0);
}

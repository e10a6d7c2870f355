// Drives the program olv-tramel on a display (ctest runs this binary under
// xvfb-run) with its data and runtime folders in a temporary place: one
// window, the page's call answered, single instance, "Exit" once, quiet and
// colourless logging. Without a display every test skips.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An environment value that removes the variable.
constexpr const char* kUnset = "\x01unset";

// The program as a child; standard output is collected apart from standard
// error (where GTK and WebKit may write).
class Program {
 public:
  explicit Program(const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(out[1]);
      close(err[0]);
      close(err[1]);
      unsetenv("SPDLOG_LEVEL");
      unsetenv("NO_COLOR");
      for (const auto& [k, v] : env) {
        if (v == kUnset) {
          unsetenv(k.c_str());
        } else {
          setenv(k.c_str(), v.c_str(), 1);
        }
      }
      execl(OLV_TRAMEL_BIN, OLV_TRAMEL_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads what is there; true once `pred` holds for standard output.
  bool wait_output(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      drain();
      if (pred(out)) return true;
      std::this_thread::sleep_for(50ms);
    }
    drain();
    return pred(out);
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_ && Clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      drain();
      std::this_thread::sleep_for(20ms);
    }
    drain();
    return status_;
  }

  std::string out, err;

 private:
  void drain() {
    char buf[4096];
    for (auto [fd, sink] : {std::pair{out_, &out}, std::pair{err_, &err}}) {
      ssize_t n;
      while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) sink->append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
};

// Windows of other clients come and go while the tree is walked (GTK makes
// and drops short-lived windows as the page loads): a window that vanished
// between XQueryTree and XGetWMName answers BadWindow, which Xlib's default
// handler turns into exit(1). Such errors only mean "no longer there".
int ignore_vanished_windows(::Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) return 0;
  char text[256];
  XGetErrorText(e->display, e->error_code, text, sizeof text);
  ADD_FAILURE() << "X error: " << text << " (request " << static_cast<int>(e->request_code) << ")";
  return 0;
}

// Top-level windows of the display with their titles.
class Display {
 public:
  Display() : d_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_vanished_windows); }
  ~Display() {
    if (d_) XCloseDisplay(d_);
  }
  explicit operator bool() const { return d_ != nullptr; }

  std::vector<Window> titled(const std::string& title) {
    std::vector<Window> found;
    walk(DefaultRootWindow(d_), title, found);
    return found;
  }

  // What the window manager's close button sends.
  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }

 private:
  void walk(Window w, const std::string& title, std::vector<Window>& found) {
    XTextProperty prop{};
    if (XGetWMName(d_, w, &prop) && prop.value) {
      if (std::string(reinterpret_cast<char*>(prop.value), prop.nitems) == title) found.push_back(w);
      XFree(prop.value);
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d_, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) walk(children[i], title, found);
      if (children) XFree(children);
    }
  }

  ::Display* d_;
};

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto d = olv::test::TempDir::create(OLV_TEST_TMP, "app-window");
    ASSERT_TRUE(d.has_value()) << d.error();
    dir_.emplace(std::move(*d));
    fs::create_directories(dir_->path() / "run");
    chmod((dir_->path() / "run").c_str(), 0700);
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra["XDG_DATA_HOME"] = (dir_->path() / "data").string();
    extra["XDG_RUNTIME_DIR"] = (dir_->path() / "run").string();
    extra["NO_AT_BRIDGE"] = "1";
    return extra;
  }

  // Waits for the window titled "Olv Tramel" to appear.
  std::vector<Window> wait_window(Display& display, std::chrono::milliseconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    std::vector<Window> windows;
    while (Clock::now() < deadline && (windows = display.titled("Olv Tramel")).empty()) std::this_thread::sleep_for(100ms);
    return windows;
  }

  std::optional<olv::test::TempDir> dir_;
};

int count_lines(const std::string& text, const std::string& line) {
  int n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (text.substr(pos, end == std::string::npos ? std::string::npos : end - pos) == line) ++n;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return n;
}

TEST_F(AppWindow, OneWindowWhosePageIsAnsweredThenOneExit) {
  Display display;
  ASSERT_TRUE(display);
  Program app(env({{"SPDLOG_LEVEL", "ipc=debug"}, {"NO_COLOR", "1"}}));
  // The placeholder page asks for the model unload time once it has loaded.
  ASSERT_TRUE(app.wait_output([](const std::string& o) { return o.find("ipc: get_model_unload_time ") != std::string::npos; },
                              90s))
      << app.out << app.err;
  EXPECT_NE(app.out.find("get_model_unload_time resolved"), std::string::npos) << app.out;
  auto windows = display.titled("Olv Tramel");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir_->path() / "data" / "dor.avaduvoru.rozu" / "backend"));

  // A second launch hands over to this one and ends by itself, without a
  // window of its own. How fast is left to the machine: a loaded one starts
  // any GTK program slowly.
  Program second(env());
  EXPECT_EQ(second.wait_exit(60s), 0) << second.out << second.err;
  EXPECT_EQ(second.out, "");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(display.titled("Olv Tramel").size(), 1u);

  display.request_close(windows[0]);
  EXPECT_EQ(app.wait_exit(30s), 0) << app.out << app.err;
  EXPECT_EQ(count_lines(app.out, "Exit"), 1) << app.out;
  EXPECT_EQ(app.out.find('\x1b'), std::string::npos) << "escape byte with NO_COLOR=1";
}

TEST_F(AppWindow, OnlyErrorsAreLoggedByDefault) {
  Display display;
  ASSERT_TRUE(display);
  Program app(env());
  auto windows = wait_window(display);
  ASSERT_EQ(windows.size(), 1u) << app.out << app.err;
  // Give the page time to call its command (nothing may be logged for it).
  std::this_thread::sleep_for(3s);
  display.request_close(windows[0]);
  EXPECT_EQ(app.wait_exit(30s), 0) << app.out << app.err;
  std::size_t pos = 0;
  while (pos < app.out.size()) {
    auto end = app.out.find('\n', pos);
    std::string line = app.out.substr(pos, end - pos);
    EXPECT_TRUE(line == "Exit" || line.find("ERROR") != std::string::npos) << line;
    pos = end == std::string::npos ? app.out.size() : end + 1;
  }
  EXPECT_EQ(count_lines(app.out, "Exit"), 1) << app.out;
}

TEST_F(AppWindow, LogLinesAreColouredUnlessNoColor) {
  Display display;
  ASSERT_TRUE(display);
  Program app(env({{"SPDLOG_LEVEL", "ipc=debug"}, {"NO_COLOR", ""}}));
  ASSERT_TRUE(app.wait_output([](const std::string& o) { return o.find("get_model_unload_time") != std::string::npos; },
                              90s))
      << app.out << app.err;
  EXPECT_NE(app.out.find('\x1b'), std::string::npos);
  auto windows = display.titled("Olv Tramel");
  ASSERT_EQ(windows.size(), 1u);
  display.request_close(windows[0]);
  EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST_F(AppWindow, ASetupFailureEndsWith101AndNoExit) {
  // Without a data folder the setup step cannot go on.
  Program app({{"XDG_DATA_HOME", kUnset},
               {"HOME", kUnset},
               {"XDG_RUNTIME_DIR", (dir_->path() / "run").string()},
               {"NO_AT_BRIDGE", "1"}});
  EXPECT_EQ(app.wait_exit(60s), 101) << app.out << app.err;
  EXPECT_NE(app.err.find("Failed to setup app: app_data_dir not available: "), std::string::npos) << app.err;
  EXPECT_EQ(count_lines(app.out, "Exit"), 0) << app.out;
}

}  // namespace

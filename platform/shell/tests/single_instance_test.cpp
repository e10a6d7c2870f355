/*
 * Exercises the per-user instance lock over a real Unix socket in a temporary folder. The first
 * acquire gets a lock and listens; later ones deliver their arguments to it and get a null pointer
 * instead. The fixture's callback stores what arrives under a mutex and signals a condition
 * variable, so tests call wait_for before they read the list. A last test covers how the runtime
 * folder is chosen from the environment.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "platform/shell/single_instance.h"

namespace fs = std::filesystem;
using olv::shell::InstanceLock;
using olv::shell::LaunchRequest;

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  // Unix socket paths are short (108 bytes): the folder lives directly in /tmp.
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/olv-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Three outcomes must be told apart: an error, a null pointer when another instance took the
  // request, and a lock. Hence the double test `first && *first`. The callback keeps `this`; the
  // locks are locals of the tests, so they are gone before the fixture's members.
  std::expected<std::unique_ptr<InstanceLock>, std::string> acquire(const LaunchRequest& self) {
    return InstanceLock::acquire("dor.avaduvoru.rozu", self, [this](LaunchRequest r) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(r));
      cv_.notify_all();
    }, dir_.string());
  }

  // The predicate covers requests that arrived before the call; false means fewer than n came
  // within five seconds.
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= n; });
  }

  fs::path dir_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<LaunchRequest> received_;
};

}  // namespace

TEST_F(SingleInstance, LaterLaunchesHandTheirArgumentsToTheFirst) {
  auto first = acquire({{"olv-tramel"}, "/"});
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->socket_path(), (dir_ / "dor.avaduvoru.rozu.sock").string());
  struct stat st{};
  ASSERT_EQ(stat((*first)->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int i = 0; i < 3; ++i) {
    auto later = acquire({{"olv-tramel", "--flag", "arg " + std::to_string(i)}, "/some/cwd"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(*later) << "a second lock was granted";
  }
  ASSERT_TRUE(wait_for(3));
  EXPECT_EQ(received_[2].args, (std::vector<std::string>{"olv-tramel", "--flag", "arg 2"}));
  EXPECT_EQ(received_[2].cwd, "/some/cwd");

  // Once the first instance ends, the next launch becomes the running one.
  first->reset();
  EXPECT_FALSE(fs::exists(dir_ / "dor.avaduvoru.rozu.sock"));
  auto next = acquire({{"x"}, "/"});
  ASSERT_TRUE(next && *next);
}

TEST_F(SingleInstance, ReplacesAStaleSocketButNotOtherFiles) {
  // A socket file left behind by a crashed instance: nobody listens on it.
  const auto path = dir_ / "dor.avaduvoru.rozu.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor does not remove the bound path, which leaves exactly the stale socket
  // file wanted here.
  close(fd);
  auto lock = acquire({{"x"}, "/"});
  ASSERT_TRUE(lock && *lock) << (lock ? "" : lock.error());
  lock->reset();

  // A regular file now holds the path; acquire must report an error and leave the file in place.
  std::ofstream(path) << "not a socket";
  auto refused = acquire({{"x"}, "/"});
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(SingleInstance, IgnoresMalformedMessages) {
  auto first = acquire({{"a"}, "/"});
  ASSERT_TRUE(first && *first);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (*first)->socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char junk[] = "{\"args\": [1, \"ok\"], \"cwd\": 5}";
  ASSERT_GT(write(fd, junk, sizeof junk - 1), 0);
  // Closes only the sending side: the peer sees the end of the message while the ack can still be
  // read.
  shutdown(fd, SHUT_WR);
  char ack[8];
  EXPECT_GT(read(fd, ack, sizeof ack), 0);
  close(fd);
  ASSERT_TRUE(wait_for(1));
  // Bad fields are dropped one by one rather than the whole message: the number 1 goes, "ok"
  // stays, and the numeric cwd becomes empty.
  EXPECT_EQ(received_[0].args, std::vector<std::string>{"ok"});
  EXPECT_EQ(received_[0].cwd, "");
}

TEST(RuntimeFolder, PrefersXdgRuntimeDirAndChecksTheFallback) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may become invalid once the variable is changed.
  std::string keep = saved ? saved : "";
  const fs::path dir = fs::path(OLV_TEST_TMP) / "shell-runtime";
  fs::create_directories(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(olv::shell::runtime_folder(), dir.string());

  unsetenv("XDG_RUNTIME_DIR");
  auto fallback = olv::shell::runtime_folder();
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, "/tmp/" + std::to_string(getuid()));
  struct stat st{};
  ASSERT_EQ(lstat(fallback->c_str(), &st), 0);
  // Neither group nor others may have write permission; lstat makes sure the entry itself is
  // examined, not a link's target.
  EXPECT_EQ(st.st_mode & 0022, 0u);
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

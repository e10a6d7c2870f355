/*
 * Checks the helpers that other tests rely on against the real system: a settings file on disk, a
 * port bound with plain sockets, and children run through sh and sleep. Tests that write files do
 * so in a TempDir of their own, which is removed even when a failed ASSERT returns early.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "tools/testing/deps_env.h"
#include "tools/testing/free_port.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

using namespace olv::test;
using namespace std::chrono_literals;

TEST(DepsEnv, ReadsTheBuildsFile) {
  auto env = read_deps_env();
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_TRUE(std::filesystem::exists(env->onnxruntime_root / "include"));
  EXPECT_TRUE(std::filesystem::exists(env->llama_server_bin));
  EXPECT_TRUE(std::filesystem::exists(env->llama_cpp_source / "gguf-py"));
}

TEST(DepsEnv, MissingKeyIsNamed) {
  auto dir = TempDir::create(OLV_TEST_TMP, "deps-env");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before read_deps_env opens it.
  std::ofstream(*dir / "deps.env") << "OLV_DEPS_CACHE=/c\nONNXRUNTIME_ROOT=/o\n# note\nLLAMA_CPP_SOURCE=/s\n";
  auto env = read_deps_env(*dir / "deps.env");
  ASSERT_FALSE(env.has_value());
  EXPECT_NE(env.error().find("LLAMA_SERVER_BIN is missing"), std::string::npos) << env.error();
  EXPECT_FALSE(read_deps_env(*dir / "absent.env").has_value());
}

TEST(FreePort, CanBeBoundOnLoopback) {
  auto port = free_loopback_port();
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_GT(*port, 0);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*port);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

TEST(Process, RunCommandCollectsOutputAndStatus) {
  // The expected output has "err" between the two echoes to stdout, so both streams must end up in
  // one string in the order written.
  auto r = run_command({.argv = {"sh", "-c", "echo out; echo err >&2; echo \"$OLV_X\"; exit 3"},
                        .env = {{"OLV_X", "set"}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->output, "out\nerr\nset\n");

  auto missing = run_command({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot run /nonexistent/program"), std::string::npos);
}

TEST(Process, StopKillsAChildThatIgnoresTerminate) {
  auto dir = TempDir::create(OLV_TEST_TMP, "process");
  // An ignored signal stays ignored across exec, so sleep itself disregards TERM, and no shell is
  // left as its parent.
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The marker file shows the trap is installed before the signal is sent.
  auto p = Process::start({.argv = {"sh", "-c", "trap '' TERM; touch \"$READY\"; exec sleep 30"},
                           .env = {{"READY", (*dir / "ready").string()}},
                           .output_file = *dir / "out"});
  ASSERT_TRUE(p.has_value()) << p.error();
  // Waits at most 200 times 10 ms, about two seconds, for the marker.
  for (int i = 0; i < 200 && !std::filesystem::exists(*dir / "ready"); ++i) std::this_thread::sleep_for(10ms);
  // SIGKILL cannot be ignored; as in a shell, death by signal 9 reads as 128 + 9 = 137.
  EXPECT_EQ(p->stop(200ms), 128 + SIGKILL);

  auto quick = Process::start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(quick.has_value()) << quick.error();
  EXPECT_FALSE(quick->poll().has_value());
  EXPECT_EQ(quick->stop(), 128 + SIGTERM);
}

}  // namespace

// 200 extension_invoke_native calls of an echo program (its reply is the
// request it read) through the command table, against 200 bare
// posix_spawn/pipe/waitpid runs of the same program doing the same exchange,
// in the same run: calls per second of both and their ratio (target: at most
// 1.2). Calls alternate between the two.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/json/write.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/extensions/discovery.h"
#include "src/state/headless_host.h"
#include "tools/testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kCalls = 200;
constexpr int kRounds = 3;
// Both paths compare the reply with this text byte for byte, so spacing and key order must match
// what the JSON writer produces.
const std::string kRequest = R"({"args":{"n":1},"function":"echo","protocol":"stdio-json-v1"})";

// One run of the program as a caller without our runner would make it.
bool bare_run(const fs::path& program, const fs::path& folder) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the original pipe ends. If it held the write end
  // of its own input, it would never see end of file and would wait forever. The copies made by
  // dup2 below do not carry the flag, so descriptors 0 and 1 survive.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  // The parent then closes the child's ends. While it held out[1] open, the read loop below could
  // not reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return false;
  // The request is far smaller than a pipe's buffer, so it can be written whole before any reply
  // is read. Closing the pipe afterwards is what tells the program that the input is complete.
  bool ok = ::write(in[1], kRequest.data(), kRequest.size()) == static_cast<ssize_t>(kRequest.size());
  ::close(in[1]);
  std::string reply;
  char buffer[4096];
  // One read may return only part of the reply, so it collects until the other end is closed.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ok && reply == kRequest && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "native_bench");
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  const fs::path root = *dir / "extensions";
  const fs::path folder = root / "echo";
  fs::create_directories(folder);
  // The id and the function name here are the ones the dispatched call asks for; renaming one
  // means changing both places. Each stream is a temporary that closes at the end of its
  // statement, so the files are complete before they are used.
  std::ofstream(folder / "extension.json")
      << R"({"id":"echo","name":"Echo","version":"1.0","entry":"index.html","permissions":["native_code"],)"
         R"("native":{"binaries":[{"id":"cat","path":"echo.sh","functions":["echo"]}]}})";
  std::ofstream(folder / "index.html") << "<!doctype html>";
  // exec replaces the shell with cat, so a call costs one process that copies its input to its
  // output.
  std::ofstream(folder / "echo.sh") << "#!/bin/sh\nexec cat\n";
  // The bare run starts the script directly, which needs the execute bit.
  fs::permissions(folder / "echo.sh", fs::perms(0755));

  auto table = std::make_shared<olv::command_bindings::Table>();
  olv::command_bindings::register_extension_commands(*table);
  olv::state::AppState state;
  state.extension_manager = std::make_shared<olv::runtime::RwLock<olv::extensions::ExtensionManager>>();
  // Reads the folder written above, so it has to come after the files.
  auto found = olv::extensions::discover_extensions(root);
  if (!found) {
    std::fprintf(stderr, "%s\n", found.error().c_str());
    return 1;
  }
  state.extension_manager->write()->extensions = std::move(*found);
  olv::command_bindings::Dispatcher dispatcher(table, state, std::make_shared<olv::state::HeadlessHost>(dir->path()));

  auto ours = [&] {
    // The dispatcher answers through a callback; the promise turns that into a blocking call, so
    // exactly one call is in flight at a time.
    std::promise<olv::command_bindings::Answer> answer;
    auto done = answer.get_future();
    dispatcher.dispatch({"extension_invoke_native",
                         olv::json::Value{{"extensionId", "echo"}, {"functionName", "echo"}, {"args", {{"n", 1}}}},
                         std::nullopt, "main"},
                        [&](olv::command_bindings::Answer a) { answer.set_value(std::move(a)); });
    auto a = done.get();
    // An error and a wrong echo are treated alike, so only correct calls are timed.
    if (!a || olv::json::dump(*a) != kRequest) {
      std::fprintf(stderr, "call failed: %s\n", olv::json::dump(a ? *a : a.error()).c_str());
      std::exit(1);
    }
  };
  auto bare = [&] {
    if (!bare_run(folder / "echo.sh", folder)) {
      std::fprintf(stderr, "bare run failed\n");
      std::exit(1);
    }
  };
  auto timed = [](const auto& f) {
    const auto began = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - began).count();
  };

  // Run once untimed, so the first measured call does not pay for loading the script and its
  // programs.
  ours();  // warms the page cache
  // Calls alternate, so that a change in the machine's load falls on both.
  double best_ours = 1e9, best_bare = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    double t_ours = 0, t_bare = 0;
    for (int i = 0; i < kCalls; ++i) {
      // Each call is timed by itself and added to its side's total, which leaves the other side's
      // call out.
      t_ours += timed(ours);
      t_bare += timed(bare);
    }
    // The best round is chosen separately for each side, so the two figures may come from
    // different rounds.
    best_ours = std::min(best_ours, t_ours);
    best_bare = std::min(best_bare, t_bare);
  }
  std::printf("extension_invoke_native, %d echo calls (best of %d)\n", kCalls, kRounds);
  std::printf("  ours:              %8.1f calls/s\n", kCalls / best_ours);
  std::printf("  bare posix_spawn:  %8.1f calls/s\n", kCalls / best_bare);
  // Compares times, not rates: 0.6 s against 0.5 s gives 1.20, and a larger number means ours is
  // slower.
  std::printf("  ratio:             %8.2fx time (target <= 1.2)\n", best_ours / best_bare);
  return 0;
}

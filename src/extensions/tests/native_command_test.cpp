// extension_invoke_native through the command table: the checks before a
// program runs, the request it reads, and how its output is recorded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/json/write.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/extensions/discovery.h"
#include "src/extensions/native_runner.h"
#include "src/extensions/native_slots.h"
#include "src/extensions/tests/fixtures.h"
#include "src/logstore/logstore.h"
#include "src/state/headless_host.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using testing::make_extension;
using testing::write_file;

class NativeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-native");
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
    auto table = std::make_shared<command_bindings::Table>();
    command_bindings::register_extension_commands(*table);
    state_.extension_manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
    dispatcher_.emplace(table, state_, std::make_shared<state::HeadlessHost>(dir_->path()));
  }

  // One extension "x" with the given permissions and native section, and the
  // program "run.sh" with the given body.
  void install(const std::string& manifest_extra, const std::string& script = "cat > /dev/null\necho 1") {
    const fs::path root = dir_->path() / "extensions";
    fs::remove_all(root);
    make_extension(root / "x", "x", "X", manifest_extra);
    write_file(root / "x" / "run.sh", "#!/bin/sh\n" + script + "\n");
    fs::permissions(root / "x" / "run.sh", fs::perms(0755));
    auto found = discover_extensions(root);
    ASSERT_TRUE(found) << found.error();
    state_.extension_manager->write()->extensions = std::move(*found);
    folder_ = root / "x";
  }

  std::string call(json::Value args) {
    std::promise<command_bindings::Answer> answer;
    auto future = answer.get_future();
    command_bindings::Call c{"extension_invoke_native", std::move(args), std::nullopt, "main"};
    EXPECT_TRUE(dispatcher_->dispatch(std::move(c), [&](command_bindings::Answer a) { answer.set_value(std::move(a)); }));
    auto a = future.get();
    return a ? json::dump(*a) : "error: " + (a.error().is_string() ? a.error().get<std::string>() : json::dump(a.error()));
  }
  std::string call_f(json::Value args = {{"source", "x"}}) {
    return call({{"extensionId", "x"}, {"functionName", "f"}, {"args", std::move(args)}});
  }

  std::optional<test::TempDir> dir_;
  fs::path folder_;
  state::AppState state_;
  std::optional<command_bindings::Dispatcher> dispatcher_;
};

const std::string kBinary = R"({"id":"bin","path":"run.sh","functions":["f"]})";

TEST_F(NativeCommand, ChecksBeforeAnyProgramRuns) {
  EXPECT_EQ(call({{"extensionId", "nope"}, {"functionName", "f"}, {"args", nullptr}}), "error: extension not found: nope");
  const std::string native = R"("native":{"binaries":[)" + kBinary + "]}";
  install(R"("permissions":["native_code"],"native":{"binaries":[{"id":"mac","path":"run.sh",)"
          R"("targets":["macos-aarch64","macos"],"functions":["f"]}]})",
          "touch ran\necho 1");
  EXPECT_EQ(call_f(), "error: native function 'f' is not available for this platform");
  // Manifests that the registry itself refuses to load, as a registry entry
  // changed behind its back would hold them.
  install(R"("permissions":["native_code"],)" + native, "touch ran\necho 1");
  state_.extension_manager->write()->extensions["x"].manifest.native->binaries[0].protocol = "grpc";
  EXPECT_EQ(call_f(), "error: unsupported native protocol 'grpc'; expected 'stdio-json-v1'");
  state_.extension_manager->write()->extensions["x"].manifest.native.reset();
  EXPECT_EQ(call_f(), "error: native configuration is missing in extension manifest");
  state_.extension_manager->write()->extensions["x"].manifest.permissions.clear();
  EXPECT_EQ(call_f(), "error: extension 'x' does not have 'native_code' permission");
  EXPECT_FALSE(fs::exists(folder_ / "ran"));
}

TEST_F(NativeCommand, TheFittingProgramGetsExactlyOneRequestAndItsOutputIsRecorded) {
  install(R"("permissions":["native_code"],"native":{"binaries":[)"
          R"({"id":"mac","path":"missing","targets":["macos-aarch64"],"functions":["f"]},)"
          R"({"id":"bin","path":"run.sh","targets":["linux-x86_64"],"functions":["f"]}]})",
          "cat > request.json\necho 'line one' >&2\nprintf '  {\"ok\":true,\"result\":{\"n\":1}}\\n'");
  ::testing::internal::CaptureStderr();
  const std::string answer = call_f();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, R"({"n":1})");
  std::ifstream in(folder_ / "request.json");
  std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(request, R"({"args":{"source":"x"},"function":"f","protocol":"stdio-json-v1"})");
  EXPECT_NE(err.find("[extension-native:x:bin:f:stderr] line one\n"), std::string::npos) << err;
  const std::string log = logstore::LOGSTORE()->get_all();
  EXPECT_NE(log.find(R"("side":"native","stream":"stderr","success":true)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("function":"f","nativeBinaryId":"bin","side":"native-host")"), std::string::npos) << log;

  install(R"("permissions":["native_code"],"native":{"binaries":[)" + kBinary + "]}",
          R"(cat > /dev/null; echo '{"ok":false,"error":"boom"}')");
  EXPECT_EQ(call_f(), "error: boom");
}

TEST_F(NativeCommand, LargeRequestsAndOutputsNeitherBlockNorEndTheApplication) {
  const std::string manifest = R"("permissions":["native_code"],"native":{"binaries":[)" + kBinary + "]}";
  const json::Value big = std::string(1 << 20, 'a');
  // Prints more than a pipe holds before it reads: the request is written
  // while the output is collected.
  install(manifest, "printf '\"'; head -c 300000 /dev/zero | tr '\\0' a; printf '\"'\ncat > /dev/null\n");
  auto answer = call_f(big);
  EXPECT_EQ(answer.size(), 300002u) << answer.substr(0, 200);
  // Never reads its input: the write fails, and the application lives on.
  install(manifest, "echo 1");
  answer = call_f(big);
  EXPECT_TRUE(answer == "1" || answer.starts_with("error: failed writing request to native binary 'bin': ")) << answer;
}

// A process id the program wrote to a file of its folder.
pid_t pid_in(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Gone, or a zombie waiting for a parent that is not us.
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (::kill(pid, 0) != 0 || !(stat >> pid_text >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Programs that misbehave on purpose, run with a short limit: each call
// answers within a few seconds of it, the application lives on, and what it
// keeps of their output stays bounded.
TEST_F(NativeCommand, HostileProgramsAnswerInTimeAndStayBounded) {
  const std::string manifest = R"("permissions":["native_code"],"native":{"binaries":[)" + kBinary + "]}";
  // The application holds a listening socket that is not close-on-exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  // Only the sleeper needs a short limit; the floods must be able to finish
  // on a loaded machine, since their checks are about what is kept.
  const auto short_limit = std::chrono::seconds(2), long_limit = std::chrono::seconds(60);
  struct Case {
    const char* name;
    std::chrono::seconds limit;
    const char* script;
    std::function<void(const std::expected<json::Value, std::string>&)> check;
  };
  const Case cases[] = {
      {"closes its output and sleeps", short_limit,
       "cat > /dev/null\nexec >&- 2>&-\nsleep 300 &\necho $! > sleeper.pid\nwait",
       [&](const auto& got) {
         ASSERT_FALSE(got);
         EXPECT_EQ(got.error(), "native function 'f' timed out after 60 seconds");
         // Killed with what it started, not left to run.
         EXPECT_TRUE(gone(pid_in(folder_ / "sleeper.pid")));
       }},
      {"floods its standard error", long_limit,
       "cat > /dev/null\nyes 'a line on standard error' | head -n 1000000 >&2\nexit 3",
       [&](const auto& got) {
         ASSERT_FALSE(got);
         EXPECT_TRUE(got.error().starts_with("native process exited with status exit status: 3: a line on standard "
                                             "error\na line"))
             << got.error().substr(0, 200);
         // The log keeps what the program wrote; its error only the start.
         EXPECT_TRUE(got.error().ends_with(" (cut at 4 KiB)")) << got.error().substr(0, 200);
         EXPECT_LE(got.error().size(), 4096u + 100);
         const std::string log = logstore::LOGSTORE()->get_all();
         const auto note = log.rfind("native process output truncated");
         ASSERT_NE(note, std::string::npos);
         EXPECT_NE(log.find(R"("stream":"stderr")", note), std::string::npos);
       }},
      {"answers past the output cap", long_limit,
       "cat > /dev/null\nprintf '{\"ok\":true,\"result\":\"'\nhead -c 100000000 /dev/zero | tr '\\0' a\nprintf '\"}'",
       [&](const auto& got) {
         ASSERT_FALSE(got);
         EXPECT_EQ(got.error().substr(0, 200),
                   "native response is larger than the 64 MiB limit: the program wrote 100000023 bytes");
       }},
      {"answers a megabyte that is not JSON", long_limit,
       "cat > /dev/null\nhead -c 1000000 /dev/zero | tr '\\0' a",
       [&](const auto& got) {
         ASSERT_FALSE(got);
         EXPECT_TRUE(got.error().starts_with("native response is not valid JSON (")) << got.error().substr(0, 200);
         EXPECT_TRUE(got.error().ends_with("aaaa (cut at 4 KiB)")) << got.error().substr(0, 200);
         EXPECT_LE(got.error().size(), 4096u + 200);
       }},
      {"lists its descriptors", long_limit,
       "cat > /dev/null\nexec /bin/sh -c 'echo [; ls -m /proc/$$/fd; echo ]'",
       [&](const auto& got) {
         ASSERT_TRUE(got) << got.error();
         EXPECT_EQ(json::dump(*got), "[0,1,2]");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NativeLimits limits;
    limits.time = c.limit;
    install(manifest, c.script);
    ExtensionNativeBinary binary;
    binary.id = "bin";
    binary.path = "run.sh";
    logstore::LOGSTORE()->clear();
    const long rss_before = peak_rss_kib();
    const auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto got = invoke_native_binary("x", folder_, binary, "f", json::Value{{"source", "x"}}, limits);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - started, limits.time + std::chrono::seconds(20));
    c.check(got);
    // At most 1 MiB of each stream is echoed line by line, and the kept
    // output costs a few copies of 64 MiB at the most.
    EXPECT_LE(echoed.size(), 4u << 20);
    EXPECT_LT(peak_rss_kib() - rss_before, 512L * 1024);
  }
  ::close(listener);
}

// Records the turns a NativeSlots gives: each call's name once it got its
// slot, or "name: reason" when it was refused.
class Turns {
 public:
  NativeSlots::Turn turn(std::string call) {
    return [this, call](std::expected<void, std::string> got) {
      std::lock_guard lock(mutex_);
      seen_.push_back(got ? call : call + ": " + got.error());
      changed_.notify_all();
    };
  }
  // The turns so far, once there are `count` of them.
  std::vector<std::string> after(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Calls run within both bounds; the others wait in arrival order, and the
// first one that may run takes each freed slot.
TEST(NativeSlots, BoundsInAllAndPerExtensionInArrivalOrder) {
  NativeSlots slots({.in_all = 3, .per_extension = 2, .waiting = 2});
  Turns turns;
  slots.enter("a", turns.turn("a1"));
  slots.enter("a", turns.turn("a2"));
  slots.enter("a", turns.turn("a3"));  // waits: a has two running
  slots.enter("b", turns.turn("b1"));
  slots.enter("b", turns.turn("b2"));  // waits: three running in all
  slots.enter("a", turns.turn("a4"));
  slots.enter("a", turns.turn("a5"));  // a already has two waiting
  EXPECT_EQ(turns.after(4), (std::vector<std::string>{
                                "a1", "a2", "b1", "a5: too many native calls of extension 'a' are waiting to run"}));
  slots.leave("b");  // a3 came first but a still has two running: b2
  EXPECT_EQ(turns.after(5).back(), "b2");
  slots.leave("a");
  EXPECT_EQ(turns.after(6).back(), "a3");
  slots.enter("a", turns.turn("a6"));  // waits: three running in all
  slots.leave("a");
  EXPECT_EQ(turns.after(7).back(), "a4");
  slots.leave("b");  // a6 still waits: a has two running
  slots.leave("a");
  EXPECT_EQ(turns.after(8).back(), "a6");
}

// Closing an extension refuses its waiting calls at once and every call made
// while it is closed; the others keep their places, and what runs ends as
// usual.
TEST(NativeSlots, AClosedExtensionGetsNoSlot) {
  NativeSlots slots({.in_all = 2, .per_extension = 1, .waiting = 4});
  Turns turns;
  slots.enter("a", turns.turn("a1"));
  slots.enter("b", turns.turn("b1"));
  slots.enter("a", turns.turn("a2"));  // waits
  slots.enter("c", turns.turn("c1"));  // waits
  slots.enter("a", turns.turn("a3"));  // waits
  EXPECT_EQ(turns.after(2), (std::vector<std::string>{"a1", "b1"}));
  {
    NativeSlots::Closed closed(slots, "a", "gone");
    EXPECT_EQ(turns.after(4), (std::vector<std::string>{"a1", "b1", "a2: gone", "a3: gone"}));
    { NativeSlots::Closed again(slots, "a", "gone"); }
    slots.enter("a", turns.turn("a4"));  // still closed by the outer one
    EXPECT_EQ(turns.after(5).back(), "a4: gone");
    slots.leave("a");  // a1 ends: its slot goes to c1
    EXPECT_EQ(turns.after(6).back(), "c1");
  }
  slots.enter("a", turns.turn("a5"));  // waits: two running in all
  slots.leave("b");
  EXPECT_EQ(turns.after(7).back(), "a5");
}

}  // namespace
}  // namespace olv::extensions

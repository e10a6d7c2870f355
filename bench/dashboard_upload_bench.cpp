// A 512 MiB file through upload_workspace_file_from_path to a loopback sink
// served by our transport (UploadChunk keeps only a count), against a
// python3-grpcio client sending the same 8 MiB chunks to the same sink in the
// same run: MB/s of both and their ratio (target: at least 1.0), and how much
// the peak resident memory of the uploading process grows (target: under
// 32 MiB). The sink runs in a child process (this program with --sink), so
// only the uploading side is measured.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/testing/fake_dashboard.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace olv::dashboard_commands::testing;

constexpr std::uint64_t kFileSize = 512ull << 20;
constexpr int kRounds = 3;

// The sink: answers every initialising call and counts chunk bytes.
int run_sink() {
  auto fake = FakeDashboard::start();
  if (!fake) {
    std::fprintf(stderr, "sink: %s\n", fake.error().c_str());
    return 1;
  }
  (*fake)->keep_calls(false);
  auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
  (*fake)->on("InitWorkspaceFileUpload", [received](const FakeCall&) {
    *received = 0;
    return FakeAnswer::of(olv_dashboard::InitUploadReply{"u1", "ok", "ok", "a1", "k1"});
  });
  (*fake)->on("UploadChunk", [received](const FakeCall& call) {
    auto chunk = call.decode<olv_dashboard::UploadChunkObj>();
    olv_dashboard::UploadChunkReply reply;
    reply.bytes_received = *received += chunk.chunk_data.size();
    return FakeAnswer::of(reply);
  });
  std::printf("port %u\n", (*fake)->port());
  std::fflush(stdout);
  // Until the parent closes our standard input.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field) + 1));
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class DiscardingHost final : public olv::state::Host {
 public:
  void emit(std::string_view, olv::json::Ordered) override {}
  void emit_to(std::string_view, std::string_view, olv::json::Ordered) override { ++events; }
  std::expected<fs::path, std::string> app_data_dir() const override { return std::unexpected(std::string("none")); }
  void exit(int) override {}
  void restart() override {}
  std::atomic<int> events{0};
};

const char* kPythonClient = R"PY(
import sys, time, grpc
port, path = int(sys.argv[1]), sys.argv[2]
def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)
def chunk(upload_id, data, index, offset):
    m = b"\x0a" + varint(len(upload_id)) + upload_id + b"\x12" + varint(len(data)) + data
    if index: m += b"\x18" + varint(index)
    if offset: m += b"\x20" + varint(offset)
    return m
opts = [("grpc.max_send_message_length", 64 << 20), ("grpc.max_receive_message_length", 64 << 20)]
ch = grpc.insecure_channel("127.0.0.1:%d" % port, options=opts)
init = ch.unary_unary("/olv_dashboard.Dashboard/InitWorkspaceFileUpload")
send = ch.unary_unary("/olv_dashboard.Dashboard/UploadChunk")
md = (("authorization", "bench-token"),)
start = time.perf_counter()
init(b"\x0a\x01x", metadata=md)
index, offset = 0, 0
with open(path, "rb") as f:
    while True:
        data = f.read(8 << 20)
        if not data:
            break
        send(chunk(b"u1", data, index, offset), metadata=md)
        index += 1
        offset += len(data)
print("%.6f" % (time.perf_counter() - start))
)PY";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--sink") return run_sink();

  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "upload_bench");
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  const fs::path file = *dir / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (std::uint64_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), block.size());
  }
  const fs::path script = *dir / "client.py";
  std::ofstream(script) << kPythonClient;

  // The sink, with a pipe on its standard input that ends it when we go.
  int to_sink[2], from_sink[2];
  if (::pipe(to_sink) != 0 || ::pipe(from_sink) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_sink[0], 0);
    ::dup2(from_sink[1], 1);
    ::close(to_sink[1]);
    ::close(from_sink[0]);
    ::execl("/proc/self/exe", argv[0], "--sink", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_sink[0]);
  ::close(from_sink[1]);
  std::string first_line;
  for (char c; ::read(from_sink[0], &c, 1) == 1 && c != '\n';) first_line += c;
  std::smatch m;
  if (!std::regex_match(first_line, m, std::regex("port (\\d+)"))) {
    std::fprintf(stderr, "sink did not start: %s\n", first_line.c_str());
    return 1;
  }
  const std::string port = m[1];

  auto table = std::make_shared<olv::command_bindings::Table>();
  olv::command_bindings::register_dashboard_commands(*table);
  olv::state::AppState state;
  state.dashboard_client = olv::state::make_optional_slot<olv::dashboard_client::DashboardClientHolder>();
  auto host = std::make_shared<DiscardingHost>();
  olv::command_bindings::Dispatcher dispatcher(table, state, host);
  auto holder = olv::dashboard_client::DashboardClientHolder::connect(*olv::url::parse("http://127.0.0.1:" + port));
  if (!holder) {
    std::fprintf(stderr, "connect: %s\n", holder.error().c_str());
    return 1;
  }
  *state.dashboard_client->write() = std::move(*holder);

  auto upload = [&]() -> double {
    std::promise<olv::command_bindings::Answer> answer;
    auto done = answer.get_future();
    const auto began = Clock::now();
    dispatcher.dispatch({"upload_workspace_file_from_path",
                         olv::json::Value{{"filePath", file.string()},
                                          {"filename", "big.bin"},
                                          {"workspaceId", "w"},
                                          {"token", "bench-token"},
                                          {"eventTag", "b"}},
                         std::nullopt, "main"},
                        [&](olv::command_bindings::Answer a) { answer.set_value(std::move(a)); });
    auto a = done.get();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (!a || (*a)["bytesReceived"] != kFileSize) {
      std::fprintf(stderr, "upload failed: %s\n", olv::json::dump(a ? *a : a.error()).c_str());
      std::exit(1);
    }
    return seconds;
  };
  auto python = [&]() -> double {
    auto r = olv::test::run_command({{"/usr/bin/python3", script.string(), port, file.string()}, {}, {}});
    if (!r || r->exit_code != 0) {
      std::fprintf(stderr, "python client failed: %s\n", r ? r->output.c_str() : r.error().c_str());
      std::exit(1);
    }
    return std::stod(r->output);
  };

  // From before the first upload, so that the growth counts the memory the
  // first one allocates and the allocator keeps.
  const std::uint64_t rss_before = status_kib("VmRSS:");
  reset_peak();
  upload();  // warms the page cache and the connection
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, upload());
    theirs = std::min(theirs, python());
  }
  const std::uint64_t peak = status_kib("VmHWM:");
  const double mb = static_cast<double>(kFileSize) / 1e6;
  std::printf("upload_workspace_file_from_path, 512 MiB in 8 MiB chunks over loopback (best of %d)\n", kRounds);
  std::printf("  ours:         %8.1f MB/s\n", mb / ours);
  std::printf("  python-grpc:  %8.1f MB/s\n", mb / theirs);
  std::printf("  ratio:        %8.2fx (target >= 1.0)\n", theirs / ours);
  std::printf("  peak RSS growth: %.1f MiB (target < 32)\n",
              static_cast<double>(peak > rss_before ? peak - rss_before : 0) / 1024.0);
  ::close(to_sink[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}

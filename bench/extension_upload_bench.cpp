// 64 MiB through filesystem_upload_file (a picked local file, no folders) to a
// loopback sink served by our transport, against a python3-grpcio client
// sending the same 8 MiB chunks to the same sink in the same run: MB/s of both
// and their ratio (target: at least 0.8). The sink runs in a child process
// (this program with --sink), so only the uploading side is measured.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/testing/fake_dashboard.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "src/extensions/commands/filesystem/picked_files.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace olv::dashboard_commands::testing;

constexpr std::uint64_t kFileSize = 64ull << 20;
constexpr int kRounds = 5;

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
    reply.is_complete = reply.bytes_received >= kFileSize;
    return FakeAnswer::of(reply);
  });
  std::printf("port %u\n", (*fake)->port());
  std::fflush(stdout);
  for (char c; ::read(0, &c, 1) > 0;) {
  }
  return 0;
}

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
init(b"\x0a\x01x", metadata=md)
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

  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "ext_upload_bench");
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

  auto slot = olv::state::make_optional_slot<olv::dashboard_client::DashboardClientHolder>();
  auto holder = olv::dashboard_client::DashboardClientHolder::connect(*olv::url::parse("http://127.0.0.1:" + port));
  if (!holder) {
    std::fprintf(stderr, "connect: %s\n", holder.error().c_str());
    return 1;
  }
  *slot->write() = std::move(*holder);
  olv::extensions::filesystem::record_picked_file("bench", file);
  const olv::extensions::filesystem::WindowEmitter emit = [](std::string_view, olv::json::Ordered) {
    return std::expected<void, std::string>{};
  };

  auto upload = [&]() -> double {
    olv::extensions::filesystem::HostCall call{
        "bench", olv::json::Value{{"workspaceId", "w"}, {"filePath", file.string()}}, "bench-token", slot};
    const auto began = Clock::now();
    auto a = olv::extensions::filesystem::extension_filesystem_upload_file(call, emit);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (!a || (*a)["bytesReceived"] != kFileSize) {
      std::fprintf(stderr, "upload failed: %s\n", a ? olv::json::dump(*a).c_str() : a.error().c_str());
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

  upload();  // warms the page cache and the connection
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, upload());
    theirs = std::min(theirs, python());
  }
  const double mb = static_cast<double>(kFileSize) / 1e6;
  std::printf("filesystem_upload_file, 64 MiB in 8 MiB chunks over loopback (best of %d)\n", kRounds);
  std::printf("  ours:         %8.1f MB/s\n", mb / ours);
  std::printf("  python-grpc:  %8.1f MB/s\n", mb / theirs);
  std::printf("  ratio:        %8.2fx (target >= 0.8)\n", theirs / ours);
  ::close(to_sink[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}

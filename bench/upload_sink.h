#pragma once

// What the upload benchmarks share: a loopback sink served by our transport
// in a child process (the benchmark itself started with --sink), which opens
// every upload and only counts chunk bytes, and a python3-grpcio client that
// sends a file to it in the same 8 MiB chunks.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "src/dashboard_commands/testing/fake_dashboard.h"
#include "tools/testing/process.h"

namespace bench {

// The sink's main: prints "port N", serves until its standard input closes.
inline int run_upload_sink() {
  using namespace olv::dashboard_commands::testing;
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
  for (char c; ::read(0, &c, 1) > 0;) {
  }
  return 0;
}

// The sink process; it ends when this is dropped.
class UploadSink {
 public:
  explicit UploadSink(const char* argv0) {
    int to_sink[2], from_sink[2];
    if (::pipe(to_sink) != 0 || ::pipe(from_sink) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_sink[0], 0);
      ::dup2(from_sink[1], 1);
      ::close(to_sink[1]);
      ::close(from_sink[0]);
      ::execl("/proc/self/exe", argv0, "--sink", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_sink[0]);
    ::close(from_sink[1]);
    to_sink_ = to_sink[1];
    std::string first_line;
    for (char c; ::read(from_sink[0], &c, 1) == 1 && c != '\n';) first_line += c;
    ::close(from_sink[0]);
    std::smatch m;
    if (!std::regex_match(first_line, m, std::regex("port (\\d+)"))) die("sink did not start: " + first_line);
    port_ = m[1];
  }
  ~UploadSink() {
    ::close(to_sink_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& port() const { return port_; }

 private:
  static void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
  pid_t pid_ = -1;
  int to_sink_ = -1;
  std::string port_;
};

// Seconds python3-grpcio takes to open an upload and send `file` in 8 MiB
// chunks to the sink at `port`; `script_dir` holds its script.
inline double python_upload_seconds(const std::filesystem::path& script_dir, const std::string& port,
                                    const std::filesystem::path& file) {
  static const char* kClient = R"PY(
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
  const auto script = script_dir / "upload_client.py";
  if (!std::filesystem::exists(script)) std::ofstream(script) << kClient;
  auto r = olv::test::run_command({{"/usr/bin/python3", script.string(), port, file.string()}, {}, {}});
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "python client failed: %s\n", r ? r->output.c_str() : r.error().c_str());
    std::exit(1);
  }
  return std::stod(r->output);
}

// A file of `size` bytes of a repeating pattern.
inline void write_pattern_file(const std::filesystem::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
  for (std::uint64_t i = 0; i < size / block.size(); ++i) out.write(block.data(), block.size());
}

}  // namespace bench

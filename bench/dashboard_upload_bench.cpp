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
#include "bench/upload_sink.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace olv::dashboard_commands::testing;

constexpr std::uint64_t kFileSize = 512ull << 20;
constexpr int kRounds = 3;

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


}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--sink") return bench::run_upload_sink();

  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "upload_bench");
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  const fs::path file = *dir / "big.bin";
  bench::write_pattern_file(file, kFileSize);
  bench::UploadSink sink(argv[0]);
  const std::string& port = sink.port();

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
  auto python = [&]() -> double { return bench::python_upload_seconds(dir->path(), port, file); };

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
  return 0;
}

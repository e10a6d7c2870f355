// 64 MiB through filesystem_upload_file (a picked local file, no folders) to a
// loopback sink served by our transport, against a python3-grpcio client
// sending the same 8 MiB chunks to the same sink in the same run: MB/s of both
// and their ratio (target: at least 0.8). The sink runs in a child process
// (this program with --sink), so only the uploading side is measured.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/upload_sink.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = 64ull << 20;
constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--sink") return bench::run_upload_sink();

  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "ext_upload_bench");
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  const fs::path file = *dir / "big.bin";
  bench::write_pattern_file(file, kFileSize);
  bench::UploadSink sink(argv[0]);
  const std::string& port = sink.port();

  auto slot = olv::state::make_optional_slot<olv::dashboard_client::DashboardClientHolder>();
  auto holder = olv::dashboard_client::DashboardClientHolder::connect(*olv::url::parse("http://127.0.0.1:" + port));
  if (!holder) {
    std::fprintf(stderr, "connect: %s\n", holder.error().c_str());
    return 1;
  }
  *slot->write() = std::move(*holder);
  auto picked = std::make_shared<olv::extensions::host::PickedFiles>();
  picked->remember("bench", {file.string()});
  const olv::extensions::filesystem::WindowEmitter emit = [](std::string_view, olv::json::Ordered) {
    return std::expected<void, std::string>{};
  };

  auto upload = [&]() -> double {
    olv::extensions::filesystem::HostCall call{
        "bench", olv::json::Value{{"workspaceId", "w"}, {"filePath", file.string()}}, "bench-token", slot, nullptr,
        picked};
    const auto began = Clock::now();
    auto a = olv::extensions::filesystem::extension_filesystem_upload_file(call, emit);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (!a || (*a)["bytesReceived"] != kFileSize) {
      std::fprintf(stderr, "upload failed: %s\n", a ? olv::json::dump(*a).c_str() : a.error().c_str());
      std::exit(1);
    }
    return seconds;
  };
  auto python = [&]() -> double { return bench::python_upload_seconds(dir->path(), port, file); };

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
  return 0;
}

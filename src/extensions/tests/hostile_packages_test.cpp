// Hostile packages and manifests, one table each: a package from a loopback
// host that decodes to far more than its size, asks the decoder for gigabytes,
// never ends, stalls, or claims one of the application's own folders must
// fail its installation with its own text and leave nothing in the root; a
// manifest that is a named pipe, a device or too large is refused without
// being waited on, and skipped at start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/testing/server.h"
#include "src/extensions/management.h"
#include "src/extensions/start_extensions.h"
#include "src/extensions/tests/archive_fixtures.h"
#include "src/extensions/tests/fixtures.h"
#include "src/extensions/validate_extension.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::StreamWriter;
using http::testing::TestServer;

using testing::escaped;
using testing::read_all;

struct Payload {
  Reply reply;
  std::string digest;
};

Payload bytes(std::string data) {
  std::string digest = crypto::to_hex(crypto::sha256(data));
  return {Reply::text(std::move(data), 200, "application/x-xz"), std::move(digest)};
}

Payload fixture(const char* name) { return bytes(read_all(fs::path(OLV_HOSTILE_PACKAGES) / name)); }

// A body that never ends, as fast as the client takes it.
Payload endless() {
  Reply reply;
  reply.stream = [](StreamWriter& out) {
    const std::string piece(64 * 1024, 'x');
    while (out.write(piece)) {
    }
  };
  return {std::move(reply), std::string(64, 'a')};
}

// Headers, then nothing until the client gives up.
Payload stalled() {
  Reply reply;
  reply.stream = [](StreamWriter& out) { out.sleep(std::chrono::seconds(60)); };
  return {std::move(reply), std::string(64, 'a')};
}

TEST(HostilePackages, FailTheirInstallationAndLeaveNothingBehind) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "hostile-packages");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path root = dir->path() / "extensions";
  auto manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
  manager->write()->root = root;

  // A sound package whose extension takes the name of one of the application's folders.
  auto reserved = [&](const std::string& id) {
    const fs::path archive = dir->path() / (id + ".tar.xz");
    testing::make_tar_xz(archive, R"([{"name":"pkg/extension.json","data":")" +
                                      escaped(testing::manifest_json(id, "X")) +
                                      R"("},{"name":"pkg/index.html","data":"<p>"}])");
    return bytes(read_all(archive));
  };

  struct Case {
    const char* name;
    std::function<Payload()> payload;
    std::string id;
    PayloadLimits limits;
    std::string error;
  };
  const PayloadLimits quick{.max_bytes = 4 << 20, .low_speed_bytes_per_second = 1024, .low_speed_seconds = 1};
  const std::string unpacked = "failed to read archive entry: ";
  const Case cases[] = {
      // 290 KB holding a directory that declares 2 GiB of data.
      {"dir-data", [] { return fixture("dir-data-2gib.tar.xz"); }, "hostile", {},
       unpacked + "archive decodes to more than 1 GiB"},
      // 330 KB of eighty 16 MiB extended headers.
      {"pax-records", [] { return fixture("pax-80x16mib.tar.xz"); }, "hostile", {},
       unpacked + "archive decodes to more than 1 GiB"},
      // 228 bytes whose decoder would take 4 GiB.
      {"dictionary", [] { return fixture("dict-4gib.tar.xz"); }, "hostile", {},
       unpacked + "xz: the stream needs more memory than 256 MiB to decode"},
      {"endless", endless, "hostile", quick, "failed to read dashboard extension payload: larger than 4194304 bytes"},
      {"stalled", stalled, "hostile", quick, "failed to read dashboard extension payload: "},
      {"shared", [&] { return reserved("shared"); }, "shared", {},
       "dashboard extension validation failed: extension id 'shared' is reserved for the application's own files"},
      {"bridge", [&] { return reserved("bridge"); }, "bridge", {},
       "dashboard extension validation failed: extension id 'bridge' is reserved for the application's own files"},
  };
  for (const auto& c : cases) {
    TestServer server;
    Payload payload = c.payload();
    server.on("GET", "/payload", [reply = payload.reply](const ServerRequest&) { return reply; });
    DashboardExtensionInstallRequest request{"dash", c.id, "X", "1", std::nullopt, server.url("/payload"),
                                             payload.digest};
    auto installed = install_dashboard_extension_internal(manager, request, c.limits);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error) << c.name << ": " << installed.error();
    EXPECT_TRUE(fs::is_empty(root)) << c.name;  // no staging folder, no extension
  }
}

TEST(HostileManifests, AreRefusedWithoutWaitingAndSkippedAtStartUp) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "hostile-manifests");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path root = dir->path() / "extensions";
  struct Case {
    const char* id;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"large", [](const fs::path& p) { std::ofstream(p) << std::string((1 << 20) + 1, ' '); },
       "file is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const fs::path folder = root / c.id;
    fs::create_directories(folder);
    testing::write_file(folder / "index.html", "<p>");
    c.make(folder / "extension.json");
    auto report = validate_extension(folder.string());
    EXPECT_FALSE(report.valid) << c.id;
    ASSERT_EQ(report.errors.size(), 1u) << c.id;
    EXPECT_EQ(report.errors[0], "could not read extension.json: " + c.error) << c.id;
  }
  // Start-up skips them, keeps the sound one and removes what an installation
  // stopped by the end of the process left.
  testing::make_extension(root / "good", "good", "Good");
  fs::create_directories(root / ".tmpAb12Cd/extracted");
  auto manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
  ASSERT_TRUE(start_extensions(root, manager));
  auto registry = manager->read();
  EXPECT_EQ(registry->extensions.size(), 1u);
  EXPECT_TRUE(registry->extensions.contains("good"));
  EXPECT_FALSE(fs::exists(root / ".tmpAb12Cd"));
}

}  // namespace
}  // namespace olv::extensions

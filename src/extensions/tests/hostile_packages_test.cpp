// Hostile packages and manifests, one table each: a package from a loopback
// host that decodes to far more than its size, asks the decoder for gigabytes,
// never ends, stalls, claims one of the application's own folders or carries
// the developer marker must fail its installation with its own text and leave
// nothing in the root; a manifest that is a named pipe, a device or too large
// is refused without being waited on, and skipped at start-up. Folders that
// hold a marker among their files (as packages could leave them before the
// marker was refused) are never developer mounts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/testing/server.h"
#include "src/extensions/developer_mount.h"
#include "src/extensions/management.h"
#include "src/extensions/start_extensions.h"
#include "src/extensions/tests/archive_fixtures.h"
#include "src/extensions/tests/fixtures.h"
#include "src/extensions/validate_extension.h"
#include "src/extensions/web_routes.h"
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

// A file entry of make_tar_xz.py's layout, led by a comma.
std::string entry(const std::string& name, const std::string& data) {
  return R"(,{"name":")" + name + R"(","data":")" + escaped(data) + R"("})";
}

// A sound package of the extension `id` in the folder "pkg", with more
// entries (each led by a comma), written to `dir`.
Payload package(const fs::path& dir, const std::string& id, const std::string& more = "") {
  const fs::path archive = dir / (id + ".tar.xz");
  testing::make_tar_xz(archive, "[" + entry("pkg/extension.json", testing::manifest_json(id, "X")).substr(1) +
                                    entry("pkg/index.html", "<p>") + more + "]");
  return bytes(read_all(archive));
}

// A manifest of another id asking for what a page must never get unasked.
const std::string kVictim = testing::manifest_json(
    "victim", "Victim",
    R"("permissions":["storage","native_code","set_settings"],)"
    R"("native":{"binaries":[{"id":"run","path":"run.sh","functions":["f"]}]})");

// Serves the payload from a loopback host and installs it as the extension `id`.
std::expected<ExtensionInfo, std::string> install(const state::ExtensionManagerSlot& manager, const std::string& id,
                                                  const Payload& payload, const PayloadLimits& limits = {}) {
  TestServer server;
  server.on("GET", "/payload", [reply = payload.reply](const ServerRequest&) { return reply; });
  return install_dashboard_extension_internal(
      manager, {"dash", id, "X", "1", std::nullopt, server.url("/payload"), payload.digest}, limits);
}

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

  // Sound packages, but for their names: "shared" and "bridge" are the
  // application's folders; the developer marker names "/", a folder of the
  // package's own, or one that holds the manifest of another extension with
  // powerful permissions; it stands as a folder deep inside, or behind a NUL.
  auto packaged = [&](const std::string& id, const std::string& more = "") { return package(dir->path(), id, more); };
  const std::string marker(kDeveloperMarker);
  const std::string marker_refused =
      "dashboard extension archive must not contain the developer marker '" + marker + "'";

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
      {"shared", [&] { return packaged("shared"); }, "shared", {},
       "dashboard extension validation failed: extension id 'shared' is reserved for the application's own files"},
      {"bridge", [&] { return packaged("bridge"); }, "bridge", {},
       "dashboard extension validation failed: extension id 'bridge' is reserved for the application's own files"},
      {"marker-root", [&] { return packaged("evil", entry("pkg/" + marker, "/")); }, "evil", {}, marker_refused},
      {"marker-own-folder",
       [&] {
         return packaged("sticky",
                         entry("pkg/sub/index.html", "<p>") + entry("pkg/" + marker, (root / "sticky/sub").string()));
       },
       "sticky", {}, marker_refused},
      {"marker-other-manifest",
       [&] {
         return packaged("evil", entry("pkg/sub/extension.json", kVictim) + entry("pkg/sub/index.html", "<p>") +
                                   entry("pkg/sub/run.sh", "#!/bin/sh") +
                                   entry("pkg/" + marker, (root / "evil/sub").string()));
       },
       "evil", {}, marker_refused},
      {"marker-deep-folder",
       [&] { return packaged("evil", R"(,{"name":"pkg/assets/)" + marker + R"(/","type":"dir"})"); }, "evil", {},
       marker_refused},
      {"marker-behind-nul",
       [&] {
         return packaged("evil", R"(,{"name":"pkg/decoy","data":"/","pax_path":"pkg/)" + marker + R"(\u0000x"})");
       },
       "evil", {}, "failed to read archive entry path: the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto installed = install(manager, c.id, c.payload(), c.limits);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error) << c.name << ": " << installed.error();
    EXPECT_TRUE(fs::is_empty(root)) << c.name;  // no staging folder, no extension
  }

  // The root stays usable: an unrelated package installs, and refreshes pass.
  auto installed = install(manager, "good", package(dir->path(), "good"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->install_type, "installed");
  EXPECT_TRUE(refresh_extensions_internal(manager));
}

TEST(HostilePackages, AMarkerAmongAFoldersFilesIsNeverAMount) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "marker-content");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path root = dir->path() / "extensions";
  const std::string marker(kDeveloperMarker);
  // Folders as the three marked packages would have left them.
  testing::make_extension(root / "evil", "evil", "Evil");
  testing::write_file(root / "evil" / marker, "/");
  testing::make_extension(root / "sticky", "sticky", "Sticky");
  testing::write_file(root / "sticky/sub/index.html", "<p>");
  testing::write_file(root / "sticky" / marker, (root / "sticky/sub").string());
  testing::make_extension(root / "decoy", "decoy", "Decoy");
  testing::write_file(root / "decoy/sub/extension.json", kVictim);
  testing::write_file(root / "decoy/sub/index.html", "<p>");
  testing::write_file(root / "decoy/sub/run.sh", "#!/bin/sh\n");
  testing::write_file(root / "decoy" / marker, (root / "decoy/sub").string());
  // Developer mounts as the developer install makes them: one sound, one
  // whose source has gone; and folders that are no extension.
  testing::make_extension(dir->path() / "dev-src", "dev", "Dev");
  ASSERT_TRUE(create_developer_mount(dir->path() / "dev-src", root / "dev"));
  fs::create_directories(dir->path() / "moved-src");
  const fs::path moved_src = fs::canonical(dir->path() / "moved-src");
  ASSERT_TRUE(create_developer_mount(moved_src, root / "moved"));
  fs::remove(moved_src);
  testing::write_file(root / "shared/x.css", "");
  fs::create_directories(root / "notes");

  auto manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
  ASSERT_TRUE(start_extensions(root, manager));
  {
    auto registry = manager->read();
    std::map<std::string, std::string> types;
    for (const auto& [id, e] : registry->extensions) types[id] = loaded_extension_info(e).install_type;
    const std::map<std::string, std::string> expected{
        {"decoy", "installed"}, {"dev", "developer"}, {"evil", "installed"}, {"sticky", "installed"}};
    EXPECT_EQ(types, expected);
    EXPECT_EQ(registry->extensions.at("decoy").installed_path, root / "decoy");
  }
  // Served from their own folders only (a page address without an extension
  // gets the folder's own index); the developer mount from its source.
  struct Served {
    const char* target;
    unsigned status;
    std::string body;
  };
  const Served served[] = {
      {"/evil/etc/ld.so.conf", 404, "not found"},
      {"/evil/etc/passwd", 200, testing::read_all(root / "evil/index.html")},
      {"/dev/", 200, testing::read_all(dir->path() / "dev-src/index.html")},
  };
  for (const Served& c : served) {
    auto r = answer_request(root, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    std::string body;
    if (auto* text = std::get_if<std::string>(&r.body)) body = *text;
    if (auto* file = std::get_if<http_server::FileBody>(&r.body)) {
      body.resize(file->size);
      ASSERT_EQ(::pread(file->fd.get(), body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
    }
    EXPECT_EQ(body, c.body) << c.target;
  }

  // The broken mount fails every refresh until it is uninstalled by its name.
  auto refreshed = refresh_extensions_internal(manager);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(),
            "developer extension source path is not a directory: " + moved_src.string());
  ASSERT_TRUE(uninstall_extension_internal(manager, "moved"));
  EXPECT_FALSE(fs::exists(root / "moved"));
  EXPECT_TRUE(refresh_extensions_internal(manager));
  // Names that are no extension entry are not found, and stay.
  for (const std::string id : {"shared", "notes", "../extensions", "nothing-here"}) {
    auto gone = uninstall_extension_internal(manager, id);
    ASSERT_FALSE(gone) << id;
    EXPECT_EQ(gone.error(), "extension not found: " + id);
  }
  EXPECT_TRUE(fs::exists(root / "shared/x.css"));
  EXPECT_TRUE(fs::exists(root / "notes"));

  // A dashboard update replaces the marked folder; uninstall removes one.
  auto updated = install(manager, "sticky", package(dir->path(), "sticky"));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->install_type, "installed");
  EXPECT_FALSE(fs::exists(root / "sticky" / marker));
  ASSERT_TRUE(uninstall_extension_internal(manager, "evil"));
  EXPECT_FALSE(fs::exists(root / "evil"));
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

/*
 * Runs the archive download and unpacking against a local test server, with archives built in
 * memory. Each test gets a sandbox whose destination lies two levels down, serves an archive or
 * leaves one in place, and then inspects the disk both inside and outside the destination. Tar and
 * zip follow different rules: a tar keeps its top folder and is refused as a whole over an
 * escaping entry, while a zip loses its top folder and has such entries skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "olv-model-server/src/server/toolchain/extract.h"
#include "olv-model-server/src/server/toolchain/zip.h"
#include "olv-model-server/tests/archive_fixture.h"
#include "tools/testing/log_capture.h"
#include "olv-model-server/tests/toolchain_support.h"
#include "platform/http/testing/server.h"

namespace {

using namespace olv::model_server;
using namespace olv::model_server::testing;
using olv::test::LogCapture;
using olv::http::testing::Reply;
using olv::http::testing::ServerRequest;
using olv::http::testing::TestServer;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Uses lstat so that a link reports its own mode, and a mask that keeps the set-user-id bit
// visible to the checks.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A destination folder inside a sandbox folder, so that anything escaping it
// can be looked for next to it.
struct Sandbox {
  // Has to be declared before dest, whose initializer uses it, because members are initialized in
  // declaration order.
  olv::test::TempDir dir = *olv::test::TempDir::create(OLV_TEST_TMP, "extract");
  fs::path dest = dir / "box" / "dest";
  Sandbox() { fs::create_directories(dest); }
};

// Serves one archive and fetches it with the right pin.
std::expected<void, ModelServerError> fetch(const Sandbox& box, TestServer& server, const std::string& path,
                                            const std::string& bytes, const std::string& name = "archive") {
  // The bytes are captured by value because the handler stays registered with the server after
  // this function returns.
  server.on("GET", path, [bytes](const ServerRequest&) { return Reply::text(bytes); });
  // The pin is computed from the served bytes, so a failure seen through this helper is not a hash
  // mismatch.
  return download_and_extract_zip(server.url(path), box.dest, name, sha256_hex(bytes));
}

TEST(TarExtraction, KeepsTopFolderAndMasksModes) {
  Sandbox box;
  TestServer server;
  // `./` names the destination itself, and `./top/bin/run` has no entry for its `bin` folder, so
  // the missing parent must be created. The symlink target is relative to the link's own folder,
  // the hard link target to the archive root.
  std::string bytes = make_archive(ArchiveKind::tar_gz, {
                                                            {"./", "", 0755, Entry::Type::folder},
                                                            {"top/", "", 0755, Entry::Type::folder},
                                                            {"./top/bin/run", "x", 04755},
                                                            {"top/lib.so", "y", 0644},
                                                            {"top/link", "lib.so", 0777, Entry::Type::symlink},
                                                            {"top/hard", "top/lib.so", 0644, Entry::Type::hardlink},
                                                        });
  auto result = fetch(box, server, "/r.tar.gz", bytes);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(read_file(box.dest / "top/bin/run"), "x");
  EXPECT_EQ(mode_of(box.dest / "top/bin/run"), 0755u);  // no set-user-id
  EXPECT_EQ(fs::read_symlink(box.dest / "top/link"), "lib.so");
  EXPECT_EQ(read_file(box.dest / "top/hard"), "y");
  // The download is stored as the given name plus `.zip`, even when it is a tarball.
  EXPECT_FALSE(fs::exists(box.dest / "archive.zip"));  // the archive file is gone
}

TEST(TarExtraction, RefusesEntriesOutsideTheDestination) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    // Where the entry would land if nothing stopped it. Rows that write no file outside use
    // `nothing`, a name that no entry creates, and rest on the error check.
    fs::path escaped;  // relative to the sandbox folder
  };
  // Supplies an absolute path for the table before the sandbox of each case exists.
  Sandbox probe;
  fs::path absolute = probe.dir / "abs-target";
  // In the symlink row, `top/out` sits in box/dest/top, so `../../..` climbs through dest and box
  // to the sandbox root, and `top/out/e3` would land there as `e3`. That row has to be stopped
  // although no entry name contains `..`.
  const Case cases[] = {
      {"dot-dot", {{"../e", "escaped"}}, "box/e"},
      {"nested dot-dot", {{"top/../../e2", "escaped"}}, "box/e2"},
      {"absolute", {{absolute.string(), "escaped"}}, "abs-target"},
      {"escaping symlink", {{"top/out", "../../..", 0777, Entry::Type::symlink}, {"top/out/e3", "escaped"}}, "e3"},
      {"absolute symlink", {{"top/out", probe.dir.path().string(), 0777, Entry::Type::symlink}}, "nothing"},
      {"escaping hard link", {{"top/h", "../outside", 0644, Entry::Type::hardlink}}, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    TestServer server;
    std::string bytes = make_archive(ArchiveKind::tar_gz, c.entries);
    auto result = fetch(box, server, "/bad.tar.gz", bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "unpack tar archive failed for '" + (box.dest / "archive.zip").string() + "'");
    EXPECT_FALSE(fs::exists(box.dir / c.escaped));
    EXPECT_FALSE(fs::exists(absolute));
  }
}

TEST(ZipExtraction, DropsTopFolderSkipsUnenclosedAndKeepsModes) {
  Sandbox box;
  TestServer server;
  // Names are resolved before they are judged: `project-1/../../e2` ends above the root and is
  // skipped, while `project-1/../single` ends inside as `single`.
  std::string bytes = make_archive(ArchiveKind::zip, {
                                                         {"project-1/", "", 0755, Entry::Type::folder},
                                                         {"project-1/tools/server/README.md", "readme", 0644},
                                                         {"project-1/bin/run", "x", 04755},
                                                         {"../e", "escaped"},
                                                         {"/abs-zip-entry", "escaped"},
                                                         {"project-1/../../e2", "escaped"},
                                                         {"project-1/../single", "kept"},
                                                     });
  auto result = fetch(box, server, "/src.zip", bytes, "llama_cpp_repo");
  // Three entries point outside the destination, yet the call as a whole succeeds.
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(read_file(box.dest / "tools/server/README.md"), "readme");
  EXPECT_EQ(mode_of(box.dest / "bin/run"), 0755u);
  EXPECT_TRUE(fs::is_directory(box.dest / "project-1"));  // the top folder's own entry
  EXPECT_EQ(read_file(box.dest / "single"), "kept");     // resolves to one component, kept whole
  EXPECT_FALSE(fs::exists(box.dir / "box" / "e"));
  EXPECT_FALSE(fs::exists(box.dir / "box" / "e2"));
  EXPECT_FALSE(fs::exists(box.dest / "e2"));
  EXPECT_FALSE(fs::exists("/abs-zip-entry"));
  EXPECT_FALSE(fs::exists(box.dest / "llama_cpp_repo.zip"));
}

TEST(ZipExtraction, KeptArchiveIsReusedBrokenOneFetchedAgain) {
  LogCapture log({"olv_model_server::server::toolchain::zip"});
  std::string bytes = make_archive(ArchiveKind::zip, {{"p/a.txt", "a"}});
  {
    Sandbox box;
    TestServer server;
    // The name must be the one the downloader would choose for `src`, or the archive would not be
    // recognized as already fetched.
    write_file(box.dest / "src.zip", bytes);
    // Called directly rather than through fetch, so no route is registered and a cached archive is
    // the only way to succeed.
    auto result = download_and_extract_zip(server.url("/src.zip"), box.dest, "src", sha256_hex(bytes));
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(box.dest / "a.txt"), "a");
  }
  {
    Sandbox box;
    TestServer server;
    // A zip keeps its directory at the end, so half of the file has lost it, and its hash differs
    // as well.
    write_file(box.dest / "src.zip", bytes.substr(0, bytes.size() / 2));
    auto result = fetch(box, server, "/src.zip", bytes, "src");
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(log.count("Cached archive " + (box.dest / "src.zip").string() +
                        " is corrupted or incomplete; redownloading"),
              1u);
  }
}

TEST(DownloadRefusals, NothingIsFetchedOrUnpacked) {
  Sandbox box;
  TestServer server;
  std::string bytes = make_archive(ArchiveKind::tar_gz, {{"top/run", "x", 0755}});
  server.on("GET", "/r.tar.gz", [&](const ServerRequest&) { return Reply::text(bytes); });

  // The server answers with a valid archive; it is the comparison after the download that fails.
  auto wrong = download_and_extract_zip(server.url("/r.tar.gz"), box.dest, "a", sha256_hex("something else"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "download failed: SHA-256 mismatch for " + server.url("/r.tar.gz") +
                                           ": expected " + sha256_hex("something else") + ", got " + sha256_hex(bytes));
  // Neither the rejected archive nor anything from inside it may remain.
  EXPECT_TRUE(fs::is_empty(box.dest));

  // Names under `.invalid` never resolve, so an attempted connection would give a different error
  // text.
  auto plain = download_and_extract_zip("http://mirror.example.invalid/r.tar.gz", box.dest, "a", sha256_hex(bytes));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().to_string(),
            "download failed: refusing plain http address http://mirror.example.invalid/r.tar.gz: use https");

  auto unpinned = download_and_extract_zip(server.url("/r.tar.gz"), box.dest, "a", "");
  ASSERT_FALSE(unpinned.has_value());
  EXPECT_THAT(unpinned.error().to_string(), HasSubstr("no pinned SHA-256 for " + server.url("/r.tar.gz")));
  EXPECT_EQ(server.requests().size(), 1u);  // only the mismatching download
  EXPECT_TRUE(fs::is_empty(box.dest));

  // The threadsafe style starts the test program afresh for the dying child instead of merely
  // forking, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An unsupported scheme ends the process rather than returning an error, unlike the refusals
  // above.
  EXPECT_DEATH((void)download_and_extract_zip("ftp://x/r.zip", box.dest, "a", sha256_hex(bytes)),
               "download_zip expects an http/https URL");
}

}  // namespace

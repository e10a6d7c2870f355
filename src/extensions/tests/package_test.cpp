// Package building blocks: the distribution manifest from a loopback host,
// archive extraction with its type, path and size rules, the root search, the
// copy and the manifest load.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "src/extensions/package.h"
#include "src/extensions/tests/archive_fixtures.h"
#include "src/extensions/tests/fixtures.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;
using testing::make_tar_xz;
using testing::write_file;

// Drives the package steps one at a time on real input: a loopback server for the manifest fetch,
// a generated archive for extraction, and small folder trees for the root search, the copy and the
// manifest load. The fixture gives each test a temporary folder with an empty out_ inside, and
// extract() packs a JSON layout and unpacks it there. Nothing clears out_ between two extractions,
// so a test that unpacks several archives empties it itself. Failures are compared by their text,
// in places only by its start.
const std::string kDigest = std::string(64, 'a');

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-package");
    // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so tests may
    // use dir_ unchecked.
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
    out_ = dir_->path() / "out";
    fs::create_directories(out_);
  }

  // Builds the archive and extracts it into out_; the error text or "".
  std::string extract(const std::string& layout) {
    // The name is the same for each call, so a later archive replaces the earlier one.
    const fs::path archive = dir_->path() / "payload.tar.xz";
    make_tar_xz(archive, layout);
    auto err = extract_dashboard_extension_archive(archive, out_);
    // The extraction returns an error or nothing, so "" stands for success.
    return err.value_or("");
  }

  std::optional<test::TempDir> dir_;
  fs::path out_;
};

TEST_F(Package, PreviewFetchesOneManifestWithNoCache) {
  TestServer server;
  server.on("GET", "/pkg/extension.json", [](const ServerRequest&) {
    return Reply::text(R"({"id":"x","name":"X","version":"1","payloadSha256":")" + kDigest + R"(","extra":1})");
  });
  // The spaces around the address and its trailing slashes must both go, or the path requested
  // below would not be /pkg/extension.json.
  auto got = fetch_dashboard_extension_distribution_manifest_from_package_url("  " + server.url("/pkg//") + "  ");
  ASSERT_TRUE(got) << got.error();
  // Writing the manifest back shows what was kept: the unknown "extra" is dropped, and the absent
  // author and description come out as null.
  EXPECT_EQ(json::dump(write_json(*got)),
            R"({"id":"x","name":"X","version":"1","author":null,"description":null,"payloadSha256":")" + kDigest +
                R"("})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pkg/extension.json");
  EXPECT_EQ(requests[0].headers.get("Cache-Control").value_or(""), "no-cache");
}

TEST_F(Package, PreviewFailures) {
  TestServer server;
  auto manifest = [](const std::string& name, const std::string& digest) {
    // Captures by value: the handler runs long after the strings behind name and digest,
    // temporaries in the calls below, are gone.
    return [=](const ServerRequest&) {
      return Reply::text(R"({"id":"x","name":")" + name + R"(","version":"1","payloadSha256":")" + digest + "\"}");
    };
  };
  server.on("GET", "/short/extension.json", manifest("X", std::string(63, 'a')));
  // 64 characters, so the length is right and only the last one, not a hex digit, is at fault.
  server.on("GET", "/g/extension.json", manifest("X", std::string(63, 'a') + "g"));
  server.on("GET", "/blank/extension.json", manifest("   ", kDigest));
  server.on("GET", "/upper/extension.json", manifest("X", "  " + std::string(64, 'F') + " "));
  server.on("GET", "/bad/extension.json", [](const ServerRequest&) { return Reply::text("{\"id\":1}"); });
  // A manifest holds at most 1 MiB, whatever the host sends.
  server.on("GET", "/huge/extension.json",
            [](const ServerRequest&) { return Reply::text("{\"id\":\"" + std::string(std::size_t{1} << 20, 'x') + "\"}"); });

  struct Case {
    std::string url;
    // Compared as a prefix, so a case can leave out a tail it does not want to pin, as the last
    // one does.
    std::string error;
  } cases[] = {
      {" /// ", "Extension package URL is required."},
      {"   ", "Extension package URL is required."},
      {server.url("/missing"), "failed to load extension metadata with status: 404 Not Found"},
      {server.url("/short"), "Extension metadata payloadSha256 is invalid."},
      {server.url("/g"), "Extension metadata payloadSha256 is invalid."},
      {server.url("/blank"), "Extension metadata is missing required fields."},
      {server.url("/bad"), "failed to parse extension metadata: invalid type"},
      {server.url("/huge"), "failed to load extension metadata: response body larger than 1 MiB"},
      {"not a url", "failed to load extension metadata: "},
  };
  const auto before = server.requests().size();
  for (const auto& c : cases) {
    auto got = fetch_dashboard_extension_distribution_manifest_from_package_url(c.url);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().substr(0, c.error.size()), c.error) << c.url << " gave " << got.error();
  }
  // Nine cases less the two blank addresses and "not a url" leave six requests; /missing counts
  // too, although it has no handler.
  EXPECT_EQ(server.requests().size(), before + 6);  // the blank addresses send nothing

  // Capital hex digits and surrounding spaces pass the digest check. The stored value keeps them,
  // so code that compares digests has to allow for both. Fetched after the request count above,
  // which it would otherwise change.
  auto upper = fetch_dashboard_extension_distribution_manifest_from_package_url(server.url("/upper"));
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->payload_sha256, "  " + std::string(64, 'F') + " ");  // unchanged
}

TEST_F(Package, ExtractsFilesFoldersModesAndTimes) {
  // JSON has no octal numbers, so modes are decimal: 511 is 0777 and 1974 is 03666. The "." parts
  // vanish from the paths, ext/bin is created without an entry of its own, and the second a.txt
  // replaces the first.
  ASSERT_EQ(extract(R"([{"name":"./ext/","type":"dir"},{"name":"ext/./bin/run","data":"#!/bin/sh\n","mode":511},
                       {"name":"ext/a.txt","data":"old"},{"name":"ext/a.txt","data":"new","mode":1974}])"),
            "");
  struct stat st{};
  ASSERT_EQ(::stat((out_ / "ext/bin/run").c_str(), &st), 0);
  // The 07777 mask includes the setuid, setgid and sticky bits, so one that survived would show up
  // here.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // execute kept, group/other write dropped
  // A file just written would carry the current time, so a fixed value means the extraction sets
  // it.
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_EQ(::stat((out_ / "ext/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // 03666 loses the special bits and group/other write
  std::ifstream in(out_ / "ext/a.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new");
}

TEST_F(Package, RefusedArchives) {
  const std::string p = "dashboard extension archive ";
  struct Case {
    std::string layout;
    std::string error;
  } cases[] = {
      {R"([{"name":"l","type":"symlink"}])", p + "must not contain links"},
      {R"([{"name":"l","type":"hardlink"}])", p + "must not contain links"},
      {R"([{"name":"f","type":"fifo"}])", p + "contains an unsupported entry type"},
      {R"([{"name":"c","type":"contiguous","data":"x"}])", p + "contains an unsupported entry type"},
      {R"([{"name":"s","type":"sparse","data":"x"}])", p + "contains an unsupported entry type"},
      {R"([{"name":"pax_global_header","type":"global","data":"9 a=b\n"}])", p + "contains an unsupported entry type"},
      {R"([{"name":"../x","data":"x"}])", p + "path traversal blocked"},
      {R"([{"name":"a/../b","data":"x"}])", p + "path traversal blocked"},
      {R"([{"name":"/abs","data":"x"}])", p + "path traversal blocked"},
      {R"([{"name":"./","type":"dir"}])", p + "contains an empty path"},
      {R"([{"name":".","type":"dir"}])", p + "contains an empty path"},
      {R"([{"name":"h","type":"huge","size":536870913}])", p + "is too large"},
  };
  // Starts each case from an empty folder, so that whatever is found afterwards was written by the
  // refused archive itself.
  for (const auto& c : cases) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    EXPECT_EQ(extract(c.layout), c.error) << c.layout;
    EXPECT_TRUE(fs::is_empty(out_)) << c.layout;
  }
  // "../x" would have landed beside out_, where the emptiness check above cannot see it.
  EXPECT_FALSE(fs::exists(dir_->path() / "x"));
}

TEST_F(Package, EntryAndSizeLimits) {
  // Exactly at the entry limit, which is still accepted.
  EXPECT_EQ(extract(R"([{"name":"e/f","count":20000}])"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "e"), {}), 20000);
  fs::remove_all(out_);
  fs::create_directories(out_);
  EXPECT_EQ(extract(R"([{"name":"e/f","count":20001}])"), "dashboard extension archive contains too many entries");
  // Entries are counted while they are unpacked, so the refusal comes at number 20001 and the
  // first 20000 files stay. A refused archive can therefore leave a partly filled folder behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "e"), {}), 20000);

  // Header sizes add up to the limit exactly: the declared sizes count, so a
  // truncated last file still shows the limit is not what stops it.
  fs::remove_all(out_);
  fs::create_directories(out_);
  // 536870912 bytes is 512 MiB; with the one byte of "a" the sum is 536870913, one over the limit.
  // The total is checked before the file is created, so "h" never appears.
  EXPECT_EQ(extract(R"([{"name":"a","data":"x"},{"name":"h","type":"huge","size":536870912}])"),
            "dashboard extension archive is too large");
  EXPECT_FALSE(fs::exists(out_ / "h"));
}

TEST_F(Package, BrokenArchiveFiles) {
  EXPECT_EQ(extract_dashboard_extension_archive(dir_->path() / "none.tar.xz", out_).value_or("").substr(0, 44),
            "failed to open dashboard extension archive: ");
  // The file opens without trouble; the wrong format only shows when the first entry is read,
  // hence the different error.
  write_file(dir_->path() / "plain.tar.xz", std::string(1024, 'z'));
  EXPECT_EQ(extract_dashboard_extension_archive(dir_->path() / "plain.tar.xz", out_).value_or(""),
            "failed to read archive entry: xz: file format not recognized");
}

TEST_F(Package, FindsTheSingleRoot) {
  // Turns path and error alike into text, so each case is one comparison.
  auto root_of = [&](const fs::path& dir) {
    auto r = find_single_extension_root(dir);
    return r ? r->string() : r.error();
  };
  write_file(out_ / "top/extension.json", "{}");
  write_file(out_ / "top/sub/extension.json", "{}");
  write_file(out_ / "top/other/extension.json", "{}");
  // A manifest in the folder itself wins at once; the two in its subfolders do not make it
  // ambiguous.
  EXPECT_EQ(root_of(out_ / "top"), (out_ / "top").string());
  // The path comes back as it was given, with its ".." unresolved.
  EXPECT_EQ(root_of(out_ / "top/sub/.."), (out_ / "top/sub/..").string());
  fs::remove(out_ / "top/extension.json");
  EXPECT_EQ(root_of(out_ / "top"), "dashboard extension payload contains multiple extension roots");
  write_file(out_ / "deep/a/b/extension.json", "{}");
  // Only the folder and its direct children are searched: deep/a/b lies two levels down and is not
  // found.
  EXPECT_EQ(root_of(out_ / "deep"), "dashboard extension payload does not contain extension.json");
  write_file(out_ / "one/ext/extension.json", "{}");
  write_file(out_ / "one/readme", "");
  // A plain file next to the one candidate does not disturb the search.
  EXPECT_EQ(root_of(out_ / "one"), (out_ / "one/ext").string());
}

TEST_F(Package, CopySkipsDanglingLinksAndKeepsModes) {
  const fs::path src = dir_->path() / "src";
  write_file(src / "a/b.txt", "b");
  write_file(src / "run", "x");
  fs::permissions(src / "run", fs::perms(0755));
  fs::create_symlink(dir_->path() / "gone", src / "dangling");
  ASSERT_EQ(copy_dir_recursive(src, out_).value_or(""), "");
  EXPECT_TRUE(fs::is_regular_file(out_ / "a/b.txt"));
  EXPECT_EQ(fs::status(out_ / "run").permissions(), fs::perms(0755));
  // symlink_status looks at the link itself. A plain exists() follows links and would be false for
  // a copied dangling link as well, proving nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out_ / "dangling")));
  EXPECT_EQ(copy_dir_recursive(dir_->path() / "none", out_).value_or("").substr(0, 16), "read_dir failed:");
}

TEST_F(Package, LoadManifest) {
  testing::make_extension(out_ / "ok", "ok", "Ok");
  auto ok = load_manifest(out_ / "ok");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, "ok");
  write_file(out_ / "noentry/extension.json", R"({"id":"a","name":"A","version":"1"})");
  auto noentry = load_manifest(out_ / "noentry");
  ASSERT_FALSE(noentry);
  // The cut falls inside the field name: 54 characters end at "`ent", enough to tell entry from
  // the other fields.
  EXPECT_EQ(noentry.error().substr(0, 54), "failed to parse extension manifest: missing field `ent");
  auto missing = load_manifest(out_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to read extension manifest: No such file or directory");
  write_file(out_ / "blank/extension.json", R"({"id":" ","name":"A","version":"1","entry":"i"})");
  // No required field is missing here, so the refusal comes from what the values hold, not from
  // the parse.
  EXPECT_FALSE(load_manifest(out_ / "blank"));
}

}  // namespace
}  // namespace olv::extensions

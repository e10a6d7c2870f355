// Scanning the extensions root: installed folders, developer mounts by link
// and by marker, all-or-nothing failures, and the list order.
#include <gtest/gtest.h>

#include "platform/json/write.h"
#include "src/extensions/discovery.h"
#include "src/extensions/tests/fixtures.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using testing::make_extension;
using testing::write_file;

// Gives each test a temporary folder of its own with the scanned root as a sub-folder, so that
// developer sources and link targets can lie beside the root without being scanned themselves.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-discovery");
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
    root_ = dir_->path() / "extensions";
    fs::create_directories(root_);
  }

  // Expects the strict scan to fail and returns its text. On an unexpected success it records the
  // failure and returns an empty text, so the caller's comparison goes on without reading an error
  // that is not there.
  std::string scan_error() {
    auto r = discover_extensions(root_);
    EXPECT_FALSE(r) << "the scan should fail";
    return r ? "" : r.error();
  }

  // Optional because the folder is created in SetUp, where a failure can be reported, and not when
  // the fixture is constructed.
  std::optional<test::TempDir> dir_;
  fs::path root_;
};

TEST_F(Discovery, MissingOrEmptyRootGivesNothing) {
  // A root that does not exist counts as one without extensions, not as a read error.
  auto missing = discover_extensions(dir_->path() / "nowhere");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
  auto empty = discover_extensions(root_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(Discovery, LoadsByManifestIdAndSkipsWhatIsNoExtension) {
  // Folder name and id differ on purpose: finding the entry under "real-id" shows that the map's
  // key comes from the manifest.
  make_extension(root_ / "folder-name", "real-id", "Real");
  write_file(root_ / "stray.txt", "x");
  fs::create_directories(root_ / "shared");
  write_file(root_ / "shared" / "common.css", "");
  // The link's target is never created. A link that leads nowhere is passed over, whereas one to
  // an existing folder without a manifest fails the scan, as a case further down shows.
  fs::create_symlink(dir_->path() / "gone", root_ / "dangling");

  auto found = discover_extensions(root_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  const LoadedExtension& e = found->at("real-id");
  EXPECT_EQ(e.install_type, ExtensionInstallType::Installed);
  EXPECT_EQ(e.installed_path, root_ / "folder-name");
  EXPECT_EQ(e.mount_path, root_ / "folder-name");
}

TEST_F(Discovery, ListsByNameInByteOrder) {
  // By bytes "B" (0x42) comes before "a" (0x61), and "a" before the longer "ab". Sorting by id
  // instead would give ab, b, a, B, so the expected list can only come from the names.
  make_extension(root_ / "one", "one", "b");
  make_extension(root_ / "two", "two", "B");
  make_extension(root_ / "three", "three", "a");
  make_extension(root_ / "four", "four", "ab");
  ExtensionManager manager;
  auto found = discover_extensions(root_);
  ASSERT_TRUE(found) << found.error();
  manager.extensions = std::move(*found);
  std::vector<std::string> names;
  for (const auto& info : manager.list_extensions()) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST_F(Discovery, DeveloperMountsByLinkAndByMarker) {
  const fs::path linked_source = dir_->path() / "src-linked";
  const fs::path marked_source = dir_->path() / "src-marked";
  make_extension(linked_source, "linked", "Linked");
  make_extension(marked_source, "marked", "Marked");
  fs::create_symlink(linked_source, root_ / "linked");
  // Marker text is trimmed; the source may be given through a link too.
  fs::create_symlink(marked_source, dir_->path() / "alias");
  // The mount folder holds nothing but the marker, so the manifest has to come from the source it
  // names.
  write_file(root_ / "marked" / ".olv-dev-source", "  " + (dir_->path() / "alias").string() + "\n");

  auto found = discover_extensions(root_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  // Developer paths are reported with links resolved, and the temporary folder may itself lie
  // behind one. For "marked" the expected "src-marked" is reached only when "alias" is resolved as
  // well.
  const auto canonical_dir = fs::canonical(dir_->path());
  for (const auto& [id, source] : {std::pair{"linked", "src-linked"}, std::pair{"marked", "src-marked"}}) {
    auto info = loaded_extension_info(found->at(id));
    EXPECT_EQ(info.install_type, "developer") << id;
    EXPECT_EQ(info.installed_path, (canonical_dir / source).string()) << id;
    // The mount path stays the entry inside the root, even though the files are in the source
    // folder.
    EXPECT_EQ(found->at(id).mount_path, root_ / id);
  }
}

TEST_F(Discovery, OneBrokenExtensionFailsTheWholeScan) {
  // The expected text is a function because it may hold paths that are known only once the
  // temporary folder exists.
  struct Case {
    std::string name;
    std::function<void(const fs::path& root, const fs::path& dir)> arrange;
    std::function<std::string(const fs::path& root, const fs::path& dir)> error;
  };
  const std::vector<Case> cases = {
      {"duplicate id",
       [](const fs::path& root, const fs::path&) {
         make_extension(root / "first", "x", "First");
         make_extension(root / "second", "x", "Second");
       },
       [](const fs::path&, const fs::path&) { return "duplicate extension id discovered: x"; }},
      {"marker naming a missing folder",
       [](const fs::path& root, const fs::path& dir) {
         // The marker's target is never created. In the next case the marker is blank, so trimming
         // leaves no path and the message ends right after its colon and space.
         write_file(root / "dev" / ".olv-dev-source", (dir / "moved-away").string());
       },
       [](const fs::path&, const fs::path& dir) {
         return "developer extension source path is not a directory: " + (dir / "moved-away").string();
       }},
      {"empty marker",
       [](const fs::path& root, const fs::path&) { write_file(root / "dev" / ".olv-dev-source", " \n"); },
       [](const fs::path&, const fs::path&) { return "developer extension source path is not a directory: "; }},
      {"link to a folder without a manifest",
       [](const fs::path& root, const fs::path& dir) {
         fs::create_directories(dir / "empty-source");
         fs::create_symlink(dir / "empty-source", root / "dev");
       },
       [](const fs::path&, const fs::path& dir) {
         // The message names the manifest under the link's resolved target, not under "dev" in the
         // root.
         return "read extension manifest failed: " + (fs::canonical(dir) / "empty-source" / "extension.json").string() +
                ": No such file or directory";
       }},
      {"native section without the permission",
       [](const fs::path& root, const fs::path&) {
         // The manifest has a native section but no "permissions" key, so this is refused by a
         // rule on its content, not by the parser.
         make_extension(root / "n", "n", "N", R"("native":{"binaries":[{"id":"t","path":"t","functions":["f"]}]})");
       },
       [](const fs::path&, const fs::path&) {
         return "extension manifest includes native binaries but is missing 'native_code' permission";
       }},
      {"repeated key",
       [](const fs::path& root, const fs::path&) {
         write_file(root / "r" / "extension.json", R"({"id":"r","id":"r"})");
       },
       [](const fs::path& root, const fs::path&) {
         // Column 14 is the closing quote of the second "id": the brace is column 1, the first
         // pair takes 2 to 9, the comma 10 and the repeated key 11 to 14.
         return "parse extension manifest failed: " + (root / "r" / "extension.json").string() +
                ": duplicate field `id` at line 1 column 14";
       }},
  };
  for (const auto& c : cases) {
    // Several cases reuse the name "dev", so the root must be emptied before each one. Removing a
    // link leaves its target, which lies outside the root.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // A sound extension stands beside each broken one, which shows that the strict scan returns an
    // error and not a partial result.
    make_extension(root_ / "good", "good", "Good");
    c.arrange(root_, dir_->path());
    EXPECT_EQ(scan_error(), c.error(root_, dir_->path())) << c.name;
  }
}

TEST_F(Discovery, SkippingModeLeavesBrokenEntriesOut) {
  make_extension(root_ / "good", "good", "Good");
  // One entry fails at its source folder and the other at its JSON text. Both go to the callback,
  // once each, and the scan still succeeds with the sound one.
  write_file(root_ / "dev" / ".olv-dev-source", (dir_->path() / "moved-away").string());
  write_file(root_ / "bad" / "extension.json", "{");
  std::vector<std::string> skipped;
  auto found = discover_extensions_skipping_broken(root_, [&](const std::string& t) { skipped.push_back(t); });
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 1u);
  EXPECT_TRUE(found->contains("good"));
  EXPECT_EQ(skipped.size(), 2u);
}

TEST(ExtensionInfo, KeysInOrderAndNativeCodeFromTheSection) {
  // hasNativeCode follows the section, not the permission.
  auto manifest = parse_manifest(testing::manifest_json("n", "N", R"("native":{"binaries":[{"id":"t","path":"t","functions":["f","g"]}]})"));
  ASSERT_TRUE(manifest);
  // Built by hand because a scan would refuse this manifest: it has native binaries without the
  // permission.
  LoadedExtension e{*manifest, "/x/n", "/x/n", ExtensionInstallType::Installed};
  // Keys absent from the manifest still appear, author and description as empty strings and
  // permissions as an empty list. The mount path is not part of the output.
  EXPECT_EQ(json::dump(json::to_ordered(loaded_extension_info(e))),
            R"({"id":"n","name":"N","version":"1.0","author":"","description":"","entry":"index.html",)"
            R"("permissions":[],"hasNativeCode":true,"nativeFunctions":["f","g"],"installedPath":"/x/n",)"
            R"("installType":"installed"})");
}

}  // namespace
}  // namespace olv::extensions

// Installing, updating, uninstalling and developer mounts against a loopback
// package host, with payloads made by python3's tarfile; and the native
// program runner with small shell programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "src/extensions/developer_mount.h"
#include "src/extensions/management.h"
#include "src/extensions/native_runner.h"
#include "src/extensions/native_target.h"
#include "src/extensions/tests/archive_fixtures.h"
#include "src/extensions/tests/fixtures.h"
#include "src/logstore/logstore.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;
using testing::make_tar_xz;
using testing::write_file;

using testing::escaped;
using testing::read_all;

// Sorted because directory_iterator gives entries in no fixed order. Hidden names are listed too,
// so a leftover working folder would show up in a comparison. The iterator throws when the
// directory is missing, so names_in(root_).empty() also demands that the root exists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own temporary folder, manager and loopback server. The members are destroyed
// in reverse order, so the server goes first and the folder last. Tests serve a payload, build a
// request with its digest, and then look at the root folder and at the manager's registry, which
// must agree.
class Management : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-manage");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use dir_ without
    // checking it.
    ASSERT_TRUE(d) << d.error();
    dir_.emplace(std::move(*d));
    root_ = dir_->path() / "extensions";
    manager_ = std::make_shared<runtime::RwLock<ExtensionManager>>();
    // Only the root path is set. The folder itself is not created here, and the registry starts
    // empty until an install or a refresh fills it.
    manager_->write()->root = root_;
  }

  // Serves a payload holding one extension folder with the given files; the
  // payload's digest.
  std::string serve_payload(const std::string& path, const std::string& id, const std::string& files_json = "") {
    // The archive is named after the id alone, so a second payload for the same id uses the same
    // file. The earlier URL still serves its first version, since its handler holds its own copy
    // of the bytes.
    const fs::path archive = dir_->path() / (id + "-payload.tar.xz");
    // The manifest is JSON carried inside a JSON string, hence the escaping. files_json is pasted
    // behind the second entry, so it must be empty or begin with a comma. Everything sits under
    // pkg/, a level that must not show up in the installed folder: pkg/index.html ends up directly
    // below the id's folder.
    std::string layout = R"([{"name":"pkg/extension.json","data":")" + escaped(testing::manifest_json(id, "Name " + id)) +
                       R"("},{"name":"pkg/index.html","data":"<p>"})" + files_json + "]";
    make_tar_xz(archive, layout);
    std::string bytes = read_all(archive);
    // Captured by value because the handler runs long after this function's locals are gone.
    server_.on("GET", path, [bytes](const ServerRequest&) { return Reply::text(bytes, 200, "application/x-xz"); });
    return crypto::to_hex(crypto::sha256(bytes));
  }

  // Positional initialisation, so the values must stay in the order of the struct's fields. No
  // handler is registered for /pkg, which means an install can succeed only from what the payload
  // itself contains.
  DashboardExtensionInstallRequest request(const std::string& id, const std::string& path, const std::string& digest) {
    return {"dash-" + id, id, "Name " + id, "1.0", server_.url("/pkg"), server_.url(path), digest};
  }

  std::optional<test::TempDir> dir_;
  fs::path root_;
  state::ExtensionManagerSlot manager_;
  TestServer server_;
};

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so the char goes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(Management, InstallsAndUpdatesAsAWhole) {
  const auto v1 = serve_payload("/v1.tar.xz", "a", R"(,{"name":"pkg/old-only.txt","data":"o"})");
  // The digest goes in upper case with blanks around it and must still match, so the comparison
  // has to trim it and ignore letter case.
  auto info = install_dashboard_extension_internal(manager_, request("a", "/v1.tar.xz", "  " + upper(v1) + " "));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->id, "a");
  EXPECT_EQ(info->install_type, "installed");
  EXPECT_EQ(info->installed_path, (root_ / "a").string());
  EXPECT_TRUE(fs::exists(root_ / "a/old-only.txt"));

  // Both versions hold a file the other lacks. Unpacking v2 over v1 would leave old-only.txt
  // behind, so its absence shows that the folder was replaced and not merged.
  const auto v2 = serve_payload("/v2.tar.xz", "a", R"(,{"name":"pkg/new.txt","data":"n"})");
  ASSERT_TRUE(install_dashboard_extension_internal(manager_, request("a", "/v2.tar.xz", v2)));
  EXPECT_FALSE(fs::exists(root_ / "a/old-only.txt"));
  EXPECT_TRUE(fs::exists(root_ / "a/new.txt"));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"a"});  // no staging, no previous-install
  // The update replaced the registry entry of the same id instead of adding a second one.
  EXPECT_EQ(manager_->read()->extensions.size(), 1u);
}

// A refresh that fails after the swap (another extension in the root is
// broken) undoes the installation: the earlier version is back, a new one gone.
TEST_F(Management, AFailedRefreshLeavesTheRootAsItWas) {
  const auto v1 = serve_payload("/v1.tar.xz", "a", R"(,{"name":"pkg/old-only.txt","data":"o"})");
  ASSERT_TRUE(install_dashboard_extension_internal(manager_, request("a", "/v1.tar.xz", v1)));
  // The truncated manifest is written only after the first install, which would otherwise fail as
  // well. A refresh reads each folder in the root, so from here on installing any id runs into zz.
  write_file(root_ / "zz" / "extension.json", "{");
  // Only this beginning is compared, because the JSON parser's own wording follows the path.
  const std::string broken = "parse extension manifest failed: " + (root_ / "zz" / "extension.json").string() + ": ";

  const auto v2 = serve_payload("/v2.tar.xz", "a", R"(,{"name":"pkg/new.txt","data":"n"})");
  const auto b = serve_payload("/b.tar.xz", "b");
  // The two rounds need different undo steps. For "a" the previous folder has to come back with
  // its old files; for "b" there was none, so the new folder has to disappear.
  for (auto [id, path, digest] : {std::tuple{"a", "/v2.tar.xz", v2}, std::tuple{"b", "/b.tar.xz", b}}) {
    auto failed = install_dashboard_extension_internal(manager_, request(id, path, digest));
    ASSERT_FALSE(failed) << id;
    EXPECT_EQ(failed.error().substr(0, broken.size()), broken) << failed.error();
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"a", "zz"})) << id;
    EXPECT_TRUE(fs::exists(root_ / "a/old-only.txt")) << id;
    EXPECT_FALSE(fs::exists(root_ / "a/new.txt")) << id;
  }
  // The one entry is "a" from the first install: a failed refresh must not leave a partly rebuilt
  // registry.
  EXPECT_EQ(manager_->read()->extensions.size(), 1u);
}

TEST_F(Management, RefusedInstalls) {
  const auto good = serve_payload("/b.tar.xz", "b");
  // Sixty-four hex digits pass the format check, so this request gets as far as comparing the
  // digest with that of the downloaded bytes.
  const std::string wrong(64, '0');
  auto mismatch = install_dashboard_extension_internal(manager_, request("b", "/b.tar.xz", wrong));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "dashboard extension payload SHA-256 mismatch: expected " + wrong + ", got " + good);
  EXPECT_TRUE(names_in(root_).empty());
  // The separate manifest address must not have been asked for when the payload is refused.
  for (const auto& r : server_.requests()) EXPECT_NE(r.path, "/pkg/extension.json");

  // The digest is right this time, so the refusal comes from the id in the payload's own manifest,
  // which has to equal the requested one.
  auto other_id = install_dashboard_extension_internal(manager_, request("a", "/b.tar.xz", good));
  ASSERT_FALSE(other_id);
  EXPECT_EQ(other_id.error(), "dashboard extension manifest id mismatch: expected a, got b");
  EXPECT_TRUE(names_in(root_).empty());

  auto bad_digest = install_dashboard_extension_internal(manager_, request("b", "/b.tar.xz", "xyz"));
  ASSERT_FALSE(bad_digest);
  EXPECT_EQ(bad_digest.error(), "payloadSha256 must be a 64-character hex SHA-256 digest");

  auto missing = install_dashboard_extension_internal(manager_, request("b", "/nothing.tar.xz", good));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "dashboard extension payload download failed with status: 404 Not Found");
  EXPECT_TRUE(names_in(root_).empty());

  // Done last, because without a root the cases above would all stop at this error.
  manager_->write()->root.reset();
  auto no_root = install_dashboard_extension_internal(manager_, request("b", "/b.tar.xz", good));
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error(), "extension manager root is not initialized");
}

TEST_F(Management, DeveloperMounts) {
  const fs::path source = dir_->path() / "dev-src";
  testing::make_extension(source, "a", "Dev A");
  write_file(dir_->path() / "file.txt", "x");

  auto not_dir = install_developer_extension_from_path(manager_, (dir_->path() / "file.txt").string());
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "source path is not a directory: " + (dir_->path() / "file.txt").string());

  const auto digest = serve_payload("/a.tar.xz", "a");
  // The id is installed from a payload first, so the mount below has to replace an ordinary
  // installation and not just fill an empty place.
  ASSERT_TRUE(install_dashboard_extension_internal(manager_, request("a", "/a.tar.xz", digest)));
  auto dev = install_developer_extension_from_path(manager_, source.string());
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(dev->install_type, "developer");
  // For a mount the reported path is the source folder, not the one in the root. The path is
  // canonical, so the expected value must be too, or a symlink in the temporary path would make
  // them differ.
  EXPECT_EQ(dev->installed_path, fs::canonical(source).string());
  // This marker file in the root records where the source lives, and the folder counts as a
  // developer mount while it is there.
  EXPECT_EQ(read_all(root_ / "a/.olv-dev-source"), fs::canonical(source).string());

  // The same request succeeded before the mount. Replacing in this direction is refused, so a
  // developer has to uninstall first.
  auto over = install_dashboard_extension_internal(manager_, request("a", "/a.tar.xz", digest));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "refusing to overwrite developer extension install: a");
  EXPECT_TRUE(fs::exists(root_ / "a/.olv-dev-source"));

  // Uninstalling removes the mount in the root and must not follow it to the developer's own
  // files.
  ASSERT_TRUE(uninstall_extension_internal(manager_, "a"));
  EXPECT_FALSE(fs::exists(root_ / "a"));
  EXPECT_TRUE(fs::exists(source / "extension.json"));
  EXPECT_TRUE(manager_->read()->extensions.empty());

  // A source inside the folder its mount would replace stays untouched.
  const fs::path inner = root_ / "b" / "src";
  // The mount for "b" would go to root_/b, which here contains the source. Clearing that place
  // first would delete the files about to be mounted, so the call has to fail before it removes
  // anything.
  testing::make_extension(inner, "b", "Inner");
  auto inside = install_developer_extension_from_path(manager_, inner.string());
  ASSERT_FALSE(inside);
  EXPECT_TRUE(fs::exists(inner / "extension.json"));
  auto itself = install_developer_extension_from_path(manager_, (root_ / "b").string());
  EXPECT_FALSE(itself);
}

// What a native call accepted earlier is checked against when its turn comes:
// a refresh keeps the extension the installation it was, installing the id
// again makes it another one, and an uninstall ends it.
TEST_F(Management, AWaitingNativeCallIsCheckedAgainstTheRegistryOfItsTurn) {
  // No targets are given, so the binary applies on any platform.
  const std::string native =
      R"("permissions":["native_code"],"native":{"binaries":[{"id":"bin","path":"run.sh","functions":["f"]}]})";
  const fs::path source = dir_->path() / "dev-src";
  testing::make_extension(source, "a", "Dev A", native);
  write_file(source / "run.sh", "#!/bin/sh\n");
  // Plays the moment a call is accepted: it looks the function up without an installation to
  // compare and keeps the number found. The 0 is returned only after the EXPECT has already
  // failed.
  auto accepted = [&] {
    auto target = native_target(*manager_->read(), "a", "f");
    EXPECT_TRUE(target) << target.error();
    return target ? target->installation : 0;
  };
  // Plays the moment the call's turn comes, passing the number kept earlier. Binary id and error
  // text share one string, so a single comparison covers both outcomes.
  auto at_turn = [&](std::uint64_t installation) {
    auto target = native_target(*manager_->read(), "a", "f", installation);
    return target ? target->binary.id : target.error();
  };

  ASSERT_TRUE(install_developer_extension_from_path(manager_, source.string()));
  const auto first = accepted();
  ASSERT_TRUE(refresh_extensions_internal(manager_));
  EXPECT_EQ(at_turn(first), "bin");
  // Same id and same source path, yet a new installation, so the number kept from before no longer
  // fits.
  ASSERT_TRUE(install_developer_extension_from_path(manager_, source.string()));
  EXPECT_EQ(at_turn(first), "extension 'a' was replaced");

  const auto second = accepted();
  // Rewrites the manifest without its native section. The refresh keeps the installation number,
  // so the call fails on the permission and not as replaced.
  testing::make_extension(source, "a", "Dev A");
  ASSERT_TRUE(refresh_extensions_internal(manager_));
  EXPECT_EQ(at_turn(second), "extension 'a' does not have 'native_code' permission");
  ASSERT_TRUE(uninstall_extension_internal(manager_, "a"));
  EXPECT_EQ(at_turn(second), "extension 'a' was uninstalled");
  // serve_payload runs while the arguments are evaluated, so the URL is ready before the install
  // asks for it. With the id present again, the old call now reads as replaced and no longer as
  // uninstalled.
  ASSERT_TRUE(install_dashboard_extension_internal(manager_, request("a", "/a.tar.xz", serve_payload("/a.tar.xz", "a"))));
  EXPECT_EQ(at_turn(second), "extension 'a' was replaced");
}

// Clearing the mount path: only a missing entry counts as nothing there; one
// that cannot be examined is an error, not a silent success.
TEST_F(Management, ClearingTheMountPath) {
  write_file(dir_->path() / "file.txt", "x");
  fs::create_directories(dir_->path() / "folder/inner");
  fs::create_directory_symlink(dir_->path() / "folder", dir_->path() / "link");
  struct Case {
    fs::path path;
    std::string error;  // empty: clears
  };
  // A path below a plain file counts as missing, since nothing can exist there. The link comes
  // before its folder, so it is removed while its target still exists. A name of 300 characters
  // exceeds the 255 that Linux file systems commonly allow, which makes the lookup itself fail.
  const Case cases[] = {
      {dir_->path() / "missing", ""},
      {dir_->path() / "file.txt" / "below", ""},
      {dir_->path() / "link", ""},
      {dir_->path() / "folder", ""},
      {dir_->path() / std::string(300, 'n'), "failed to replace existing extension: File name too long"},
  };
  for (const Case& c : cases) {
    auto cleared = remove_existing_extension_mount(c.path);
    EXPECT_EQ(cleared ? std::string() : cleared.error(), c.error) << c.path;
    // symlink_status looks at the link itself, so a link left dangling would still be noticed. The
    // failing case is skipped because symlink_status would throw on the overlong name.
    if (c.error.empty()) EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << c.path;
  }
  EXPECT_TRUE(fs::exists(dir_->path() / "file.txt"));
}

TEST_F(Management, UninstallAsksTheNativeProgramToStop) {
  const fs::path ext = root_ / "x";
  testing::make_extension(ext, "x", "X",
                          R"("permissions":["native_code"],"native":{"binaries":[{"id":"bin","path":"stop.sh",)"
                          R"("targets":["linux"],"functions":["olvdp.stop_server"]}]})");
  // The script saves its standard input next to itself, so the exact request can be read
  // afterwards, then writes to standard error and fails with status 3.
  write_file(ext / "stop.sh", "#!/bin/sh\ncat > \"$0.request\"\necho boom >&2\nexit 3\n");
  fs::permissions(ext / "stop.sh", fs::perms(0755));
  // The folder was written by hand, so the manager knows nothing of it until a refresh.
  ASSERT_TRUE(refresh_extensions_internal(manager_));

  // A failing stop program blocks the uninstall, and the extension's files must remain. The error
  // combines the exit status with what the program wrote to standard error.
  auto failed = uninstall_extension_internal(manager_, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "failed to stop native process before uninstall for extension 'x': native process exited with status "
            "exit status: 3: boom");
  EXPECT_TRUE(fs::exists(ext / "extension.json"));
  // The whole text is compared, so the request must be compact JSON with its keys in this order
  // and no newline at the end.
  EXPECT_EQ(read_all(ext / "stop.sh.request"),
            R"({"args":{"source":"uninstall_extension"},"function":"olvdp.stop_server","protocol":"stdio-json-v1"})");
  const std::string log = logstore::LOGSTORE()->get_all();
  EXPECT_NE(log.find("] boom\n"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("nativeBinaryId":"bin","side":"native","stream":"stderr","success":false)"), std::string::npos)
      << log;
  // The invocation is logged as completed even though it ended with success false.
  EXPECT_NE(log.find("native process invocation completed"), std::string::npos);

  auto unknown = uninstall_extension_internal(manager_, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "extension not found: nope");

  // Deleted without a refresh, so the registry still lists "x" and the uninstall still tries to
  // run its stop program.
  fs::remove_all(ext);
  auto gone = uninstall_extension_internal(manager_, "x");
  ASSERT_FALSE(gone);  // the stop program is gone too
}

TEST_F(Management, NativeReplies) {
  const fs::path ext = dir_->path() / "native";
  // An object with "ok" is an envelope: only its result or its error comes out, and a missing
  // result becomes null. JSON without "ok", such as [1,2], is handed back whole. Two documents in
  // one output are not valid JSON.
  struct Case {
    std::string script;
    std::string result;  // JSON, or the error text's beginning after "!"
  } cases[] = {
      {R"(echo '{"ok":false,"error":"boom"}')", "!boom"},
      {R"(echo '{"ok":false,"error":1}')", "!native function returned an unknown error"},
      {R"(echo '{"ok":true}')", "null"},
      {R"(echo '{"ok":true,"result":{"a":1}}')", R"({"a":1})"},
      {"echo '[1,2]'", "[1,2]"},
      {"echo '{}'; echo '{}'", "!native response is not valid JSON ("},
      {"exit 2", "!native process exited with status exit status: 2"},
  };
  ExtensionNativeBinary binary;
  binary.id = "bin";
  binary.path = "run.sh";
  for (const auto& c : cases) {
    // The script reads the request to its end before replying, so the sender does not write into a
    // closed pipe.
    write_file(ext / "run.sh", "#!/bin/sh\ncat > /dev/null\n" + c.script + "\n");
    fs::permissions(ext / "run.sh", fs::perms(0755));
    auto got = invoke_native_binary("x", ext, binary, "f", json::Value::object());
    if (c.result.front() == '!') {
      ASSERT_FALSE(got) << c.script;
      // For "!boom" the size is 5, so the first 4 characters of the error are compared with
      // "boom".
      EXPECT_EQ(got.error().substr(0, c.result.size() - 1), c.result.substr(1)) << got.error();
    } else {
      ASSERT_TRUE(got) << c.script << ": " << got.error();
      EXPECT_EQ(json::dump(*got), c.result);
    }
  }

  // The name "out" contains no "..", so only following the link reveals that the program lies
  // outside the extension's folder.
  fs::create_symlink("/bin/sh", ext / "out");
  binary.path = "out";
  auto outside = invoke_native_binary("x", ext, binary, "f", nullptr);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "native binary path traversal blocked");
  binary.path = "missing";
  auto missing = invoke_native_binary("x", ext, binary, "f", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "native binary does not exist: " + (ext / "missing").string());
}

}  // namespace
}  // namespace olv::extensions

#include "src/extensions/dashboard_selection.h"

namespace olv::extensions {
namespace {

// These small structs are declared after the header is included, so the functions under test must
// be templates that rely on member names alone: workspaces, groups, extensions, id and
// auto_install. Renaming a member here breaks the build.
struct Ext {
  std::string id;
  bool auto_install = true;
};
struct Group {
  std::vector<Ext> extensions;
};
struct Workspace {
  std::vector<Group> groups;
};
struct Snapshot {
  std::vector<Workspace> workspaces;
};

// The ids are gathered over all groups of all workspaces into a set, so "d1", listed in two
// groups, counts once.
TEST(DashboardSelection, AccessibleIdsAndChoice) {
  struct Case {
    const char* name;
    Snapshot snapshot;
    std::set<std::string> ids;
  } cases[] = {
      {"no workspaces", {}, {}},
      {"workspace without groups", {{Workspace{}}}, {}},
      {"empty group", {{Workspace{{Group{}}}}}, {}},
      {"one id in two groups", {{Workspace{{Group{{{"d1"}, {"d2"}}}, Group{{{"d1"}}}}}, Workspace{{Group{{{"d3"}}}}}}},
       {"d1", "d2", "d3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(accessible_dashboard_extension_ids(c.snapshot), c.ids) << c.name;

  const std::set<std::string> accessible{"d1"};
  // Selection needs both the extension's own flag and its id in the accessible set. Each of the
  // following lines takes away one of the two.
  EXPECT_TRUE(selected_for_auto_install(Ext{"d1", true}, accessible));
  EXPECT_FALSE(selected_for_auto_install(Ext{"d1", false}, accessible));
  EXPECT_FALSE(selected_for_auto_install(Ext{"d2", true}, accessible));
  EXPECT_FALSE(selected_for_auto_install(Ext{"d1", true}, {}));
}

}  // namespace
}  // namespace olv::extensions

// Reading and validating extension manifests, the native section's rules and
// the native asset check.
#include <gtest/gtest.h>

#include <fstream>

#include "src/extensions/manifest.h"
#include "src/extensions/native_assets.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;

// The four required fields without the surrounding braces, so that a test can append more of them.
const std::string kBase = R"("id":"demo","name":"Demo","version":"1","entry":"index.html")";

// extra is a bare list of fields without a leading comma. It must not repeat a field of kBase,
// since a duplicate field is a reading error.
std::string manifest_with(const std::string& extra) { return "{" + kBase + (extra.empty() ? "" : "," + extra) + "}"; }

// A native section with one binary per (id, targets, functions) triple.
std::string native_section(const std::vector<std::tuple<std::string, std::string, std::string>>& binaries) {
  // The permission comes along because native binaries without it do not validate. Targets and
  // functions are pasted as raw JSON arrays: {"one", "[]", "[\"run\"]"} becomes a binary with id
  // "one", path "bin/one", no targets and one function.
  std::string out = R"("permissions":["native_code"],"native":{"binaries":[)";
  for (std::size_t i = 0; i < binaries.size(); ++i) {
    const auto& [id, targets, functions] = binaries[i];
    if (i) out += ",";
    out += R"({"id":")" + id + R"(","path":"bin/)" + id + R"(","targets":)" + targets + R"(,"functions":)" + functions + "}";
  }
  return out + "]}";
}

TEST(Manifest, MinimalManifestReadsWithDefaults) {
  // Unknown fields are skipped, and null counts as absent for native and checksum. That does not
  // hold for text fields: a null author is a reading error.
  auto m = parse_manifest(manifest_with(R"("unknown":{"x":[1,2]},"native":null,"checksum":null)"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->id, "demo");
  EXPECT_EQ(m->author, "");
  EXPECT_EQ(m->description, "");
  EXPECT_TRUE(m->permissions.empty());
  EXPECT_FALSE(m->native);
  EXPECT_FALSE(m->checksum);
  // validate() returns the first broken rule as text or nothing at all, so false means that the
  // manifest is valid.
  EXPECT_FALSE(m->validate());
}

// Only id, path and functions are given. The protocol falls back to the one supported value, and
// the empty target list stands for every platform.
TEST(Manifest, BinaryDefaults) {
  auto m = parse_manifest(manifest_with(R"("permissions":["native_code"],"native":{"binaries":[{"id":"t","path":"bin/t","functions":["run"]}]})"));
  ASSERT_TRUE(m) << m.error().message();
  const auto& b = m->native->binaries.at(0);
  EXPECT_EQ(b.protocol, "stdio-json-v1");
  EXPECT_TRUE(b.targets.empty());
  EXPECT_TRUE(b.args.empty());
  EXPECT_FALSE(m->validate());
}

// Errors of structure, such as a missing, duplicate or wrongly typed field, stop parse_manifest
// itself, so validate() is never reached. This holds inside the native section too.
TEST(Manifest, ReadingFailures) {
  struct Case {
    std::string text;
    std::string starts_with;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","id":"b","name":"n","version":"1","entry":"e"})", "duplicate field `id`"},
      {R"({"id":"a","name":"n","version":"1"})", "missing field `entry`"},
      {manifest_with(R"("author":null)"), "invalid type: null, expected a string"},
      {manifest_with(R"("permissions":"native_code")"), "invalid type: string \"native_code\", expected a sequence"},
      {manifest_with(R"("native":{"binaries":[{"id":"x"}]})"), "missing field `path`"},
      {"{", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    // Only the beginning is compared, which leaves the rest of the parser's message free.
    EXPECT_TRUE(m.error().message().starts_with(c.starts_with)) << c.text << " -> " << m.error().message();
  }
}

TEST(Manifest, RulesInOrder) {
  const std::string id_chars = "extension id may only contain lowercase ascii letters, numbers, '-' and '_'";
  struct Case {
    std::string fields;  // a whole manifest body
    std::optional<std::string> error;
  };
  // The values are pasted in unescaped, so a backslash in them acts as a JSON escape: the entry
  // written as \t in a raw string is read as a tab.
  auto body = [](std::string id, std::string name, std::string entry, std::string extra = "") {
    return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"version\":\"1\",\"entry\":\"" + entry + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
  };
  // The case with id "Bad" and empty name and entry reports the id, which fixes the order of the
  // rules. The id is not trimmed, so a blank one fails on its characters. Name and entry are
  // trimmed before the test for emptiness, and that includes the wide space U+3000. An absolute
  // entry is accepted, unlike an absolute native path.
  const std::vector<Case> cases = {
      {body("", "N", "e"), "extension id must not be empty"},
      {body(" ", "N", "e"), id_chars},
      {body("Bad", "", ""), id_chars},
      {body("caf\u00e9", "N", "e"), id_chars},
      {body("a.b", "N", "e"), id_chars},
      {body("ok-id_9", "\u3000", "e"), "extension name must not be empty"},
      {body("ok", "N", R"( \t)"), "extension entry must not be empty"},
      {body("ok", "N", "pages/../x.html"), "extension entry may not contain '..'"},
      {body("ok", "N", "/abs/index.html"), std::nullopt},
      {body("ok", "N", "e", R"("permissions":["native_code"])"),
       "extension manifest includes 'native_code' permission but no native configuration"},
      {body("ok", "N", "e", R"("permissions":["native_code"],"native":{})"), "native.binaries must not be empty"},
      {body("ok", "N", "e", R"("native":{"binaries":[{"id":"t","path":"t","functions":["f"]}]})"),
       "extension manifest includes native binaries but is missing 'native_code' permission"},
      {body("ok", "N", "e", R"("permissions":["Native_code"],"native":{"binaries":[{"id":"t","path":"t","functions":["f"]}]})"),
       "extension manifest includes native binaries but is missing 'native_code' permission"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.fields);
    // Each text here must parse, so that the verdict comes from validate() alone.
    ASSERT_TRUE(m) << c.fields << ": " << m.error().message();
    EXPECT_EQ(m->validate(), c.error) << c.fields;
  }
}

TEST(Manifest, NativeRules) {
  // fields holds whole objects with their own braces, so one case can pass two binaries separated
  // by a comma.
  auto binary = [](std::string fields) {
    return manifest_with(R"("permissions":["native_code"],"native":{"binaries":[)" + fields + "]}");
  };
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  // A blank binary id counts as empty, unlike a blank extension id. The path is tested as written,
  // so a space before the slash makes it pass as relative, while a leading backslash is refused
  // like a slash. Function names may contain a dot but no hyphen. An id may not repeat even when
  // the targets are disjoint, and a function listed twice in one binary overlaps with itself.
  const std::vector<Case> cases = {
      {binary(R"({"id":" ","path":"t","functions":["f"]})"), "native binary id must not be empty"},
      {binary(R"({"id":"a.b","path":"t","functions":["f"]})"),
       "native binary id may only contain lowercase ascii letters, numbers, '-' and '_'"},
      {binary(R"({"id":"t","path":"","functions":["f"]})"), "native binary path must not be empty"},
      {binary(R"({"id":"t","path":"bin/../t","functions":["f"]})"), "native binary path may not contain '..'"},
      {binary(R"({"id":"t","path":"/bin/t","functions":["f"]})"), "native binary path must be relative to the extension root"},
      {binary(R"({"id":"t","path":"\\bin\\t","functions":["f"]})"), "native binary path must be relative to the extension root"},
      {binary(R"({"id":"t","path":" /bin/t","functions":["f"]})"), std::nullopt},
      {binary(R"({"id":"t","path":"t"})"), "native binary 't' must expose at least one function"},
      {binary(R"({"id":"t","path":"t","functions":["ok"," "]})"), "native binary 't' contains an empty function name"},
      {binary(R"({"id":"t","path":"t","functions":["a-b"]})"), "native function 'a-b' contains unsupported characters"},
      {binary(R"({"id":"t","path":"t","functions":["olvdp.stop_server"]})"), std::nullopt},
      {binary(R"({"id":"t","path":"t","functions":["f"],"protocol":"STDIO-JSON-V1"})"),
       "native binary 't' uses unsupported protocol 'STDIO-JSON-V1'"},
      {binary(R"({"id":"t","path":"t","functions":["f"],"protocol":" stdio-json-v1"})"),
       "native binary 't' uses unsupported protocol ' stdio-json-v1'"},
      {binary(R"({"id":"t","path":"t","functions":["f"],"targets":["linux"]},{"id":"t","path":"u","functions":["g"],"targets":["macos"]})"),
       "duplicate native binary id 't'"},
      {binary(R"({"id":"t","path":"t","functions":["f","f"],"targets":["linux-x86_64"]})"),
       "native function 'f' is declared for overlapping targets in 't' and 't'"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error().message();
    EXPECT_EQ(m->validate(), c.error) << c.text;
  }
}

TEST(Manifest, TargetOverlap) {
  struct Case {
    std::string first_targets;
    std::string second_targets;
    bool overlap;
  };
  // A bare system name covers each of its architectures, and an empty list covers everything. Two
  // architectures of one system do not meet, and in longer lists a single common target is enough.
  const std::vector<Case> cases = {
      {R"(["linux"])", R"(["linux-x86_64"])", true},
      {R"(["linux-x86_64"])", R"(["linux-aarch64"])", false},
      {R"(["linux-x86_64"])", R"(["linux-x86_64"])", true},
      {R"(["linux"])", R"(["macos"])", false},
      {R"([])", R"(["linux-aarch64"])", true},
      {R"(["macos-aarch64","linux-aarch64"])", R"(["linux-x86_64","linux-aarch64"])", true},
  };
  for (const auto& c : cases) {
    // Only "run" is in both binaries, and at different positions, so "a" and "b" can never cause
    // the conflict and the search has to compare every pair of functions.
    auto m = parse_manifest(manifest_with(native_section({{"one", c.first_targets, R"(["run","a"])"},
                                                          {"two", c.second_targets, R"(["b","run"])"}})));
    ASSERT_TRUE(m) << m.error().message();
    if (c.overlap)
      EXPECT_EQ(m->validate(), "native function 'run' is declared for overlapping targets in 'one' and 'two'")
          << c.first_targets << " " << c.second_targets;
    else
      EXPECT_FALSE(m->validate()) << c.first_targets << " " << c.second_targets;
  }
}

TEST(Manifest, QueriesOnAManifest) {
  auto m = parse_manifest(manifest_with(native_section(
      {{"one", R"(["linux-x86_64"])", R"(["a","b"])"}, {"two", R"(["linux-aarch64"])", R"(["b","c"])"}})));
  ASSERT_TRUE(m) << m.error().message();
  // "b" is declared by both binaries, which is allowed because their targets differ, but it is
  // listed once.
  EXPECT_EQ(m->native_function_names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(m->has_permission("native_code"));
  // Permissions are compared exactly: neither another letter case nor a trailing blank is
  // accepted.
  EXPECT_FALSE(m->has_permission("Native_code"));
  EXPECT_FALSE(m->has_permission("native_code "));
  EXPECT_TRUE(parse_manifest(manifest_with(""))->native_function_names().empty());
  EXPECT_EQ(default_native_protocol(), "stdio-json-v1");
}

TEST(NativeAssets, PicksTheFirstBinaryForThisPlatform) {
  auto m = parse_manifest(manifest_with(native_section({{"other", R"(["linux-aarch64"])", R"(["run"])"},
                                                        {"bare", R"(["linux"])", R"(["stop"])"},
                                                        {"any", R"([])", R"(["run"])"}})));
  ASSERT_TRUE(m) << m.error().message();
  // On x86_64 Linux "other" offers the function first but is built for aarch64, so the search goes
  // on to "any", whose empty target list fits everywhere. The expected ids depend on the machine:
  // on aarch64 Linux "other" would match.
  EXPECT_EQ(pick_native_binary(m->native->binaries, "run")->id, "any");
  EXPECT_EQ(pick_native_binary(m->native->binaries, "stop")->id, "bare");
  // A function that no binary offers gives an empty result, so callers must test it before use.
  EXPECT_FALSE(pick_native_binary(m->native->binaries, "missing"));
}

TEST(NativeAssets, ChecksOnlyThisPlatformsFiles) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "native-assets");
  ASSERT_TRUE(dir) << dir.error();
  fs::create_directories(dir->path() / "bin" / "folder");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // check. It is never made executable and still passes, since the check asks only for an existing
  // regular file.
  std::ofstream(dir->path() / "bin" / "present") << "#!/bin/sh\n";
  // The link exists but its target does not. It has to be reported as a missing file, so the check
  // must follow links.
  fs::create_symlink("missing-target", dir->path() / "bin" / "dangling");
  auto m = parse_manifest(manifest_with(
      R"("permissions":["native_code"],"native":{"binaries":[)"
      R"({"id":"tool","path":"bin/tool","targets":["linux"],"functions":["a"]},)"
      R"({"id":"mac","path":"bin/mac","targets":["macos"],"functions":["a"]},)"
      R"({"id":"present","path":"bin/present","functions":["b"]},)"
      R"({"id":"folder","path":"bin/folder","targets":["linux-x86_64"],"functions":["c"]},)"
      R"({"id":"dangling","path":"bin/dangling","targets":["linux-x86_64"],"functions":["d"]}]})"));
  ASSERT_TRUE(m) << m.error().message();
  // Messages come in the order of the binaries. "mac" has no file either, but it is left out
  // because its target is another system, while "present" has no targets and is therefore checked
  // on every platform.
  EXPECT_EQ(validate_native_assets(dir->path(), *m),
            (std::vector<std::string>{"native binary 'tool' file does not exist at 'bin/tool'",
                                      "native binary 'folder' path is not a file: 'bin/folder'",
                                      "native binary 'dangling' file does not exist at 'bin/dangling'"}));
  // A manifest without a native section has nothing to check and gives an empty list.
  EXPECT_TRUE(validate_native_assets(dir->path(), *parse_manifest(manifest_with(""))).empty());
}

}  // namespace
}  // namespace olv::extensions

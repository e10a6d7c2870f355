/*
 * Checks how paths written by an extension turn into workspace paths and back, along with the
 * small helpers for names, required arguments and tokens. An extension sees its files under
 * /extension, while the workspace stores them under /extensions/ plus its id; the tests use the id
 * "x" throughout. Most tests call plain functions with literal input and need neither harness nor
 * dashboard. Failures come back as text in the error half of the result, and the exact wording is
 * compared. The last test covers the description of ill-formed UTF-8.
 */
#include "src/extensions/commands/filesystem/workspace_paths.h"

#include <gtest/gtest.h>

#include "platform/url/utf8.h"

namespace olv::extensions::filesystem {
namespace {

// The backslash is escaped for C++; the message itself shows a single one.
constexpr std::string_view kSegmentError = "workspace file paths cannot contain '.', '..', or '\\' segments";

TEST(WorkspacePaths, LookupPathsOfExtensionX) {
  struct Case {
    std::string path;
    std::string expected;  // the lookup path, or the error text
  };
  // Outer blanks are trimmed, and empty or blank segments vanish, so "/extension//notes/ /a.txt"
  // becomes notes/a.txt. Only segments that are exactly "." or ".." are refused: ".config" and
  // "..." are ordinary names. The prefix is case-sensitive and must end at a slash, so
  // "/extensionfoo" fails. The bare root and the bare folder each have an error of their own.
  const Case cases[] = {
      {"  /extension/notes/a.txt  ", "/extensions/x/notes/a.txt"},
      {"/extension//notes/ /a.txt", "/extensions/x/notes/a.txt"},
      {"/extension/.config", "/extensions/x/.config"},
      {"/extension/a.b/...", "/extensions/x/a.b/..."},
      {"extension/a.txt", "filesystem paths must be absolute and start with /extension"},
      {"/Extension/a.txt", "extension filesystem paths must start with /extension/"},
      {"/extensions/x/a", "extension filesystem paths must start with /extension/"},
      {"/extensionfoo", "extension filesystem paths must start with /extension/"},
      {"/", "filesystem root cannot be used as a file path"},
      {" /extension ", "/extension is a directory, not a file path"},
      {"", "filesystem path is required"},
      {"   ", "filesystem path is required"},
      {"/extension/", "workspace file path is required"},
      {"/extension/ / ", "workspace file path is required"},
      {"/extension/a/../b", std::string(kSegmentError)},
      {"/extension/./b", std::string(kSegmentError)},
      {"/extension/a\\b", std::string(kSegmentError)},
  };
  for (const auto& c : cases) {
    auto got = normalize_extension_workspace_lookup_path("x", c.path);
    // Folds both outcomes into one string, so a case that succeeds where an error was expected
    // fails with the path it produced.
    EXPECT_EQ(got ? *got : got.error(), c.expected) << c.path;
  }
}

TEST(WorkspacePaths, SegmentsAndFallbackName) {
  auto plain = normalize_extension_workspace_segments("x", "  /extension/notes/a.txt  ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->segments, (std::vector<std::string>{"extensions", "x", "notes", "a.txt"}));
  EXPECT_EQ(plain->file_name, "a.txt");

  // When the path names no file, the fallback supplies the name. Without a fallback, the same
  // three inputs are errors in the lookup test above.
  for (std::string path : {"", "   ", "/extension/"}) {
    auto got = normalize_extension_workspace_segments("x", path, std::string("report.txt"));
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->segments, (std::vector<std::string>{"extensions", "x", "report.txt"})) << path;
  }
  // A fallback holding "/" is read as a path below the folder; the fallback
  // alone after "/extension/" is kept whole.
  auto nested = normalize_extension_workspace_segments("x", "", std::string("a/b.txt"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->segments, (std::vector<std::string>{"extensions", "x", "a", "b.txt"}));
  auto slashed = normalize_extension_workspace_segments("x", "/extension/", std::string("a/b"));
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->segments, (std::vector<std::string>{"extensions", "x", "a/b"}));
  // The fallback goes through the segment rules too, so it can't bring in a backslash that a path
  // may not hold.
  EXPECT_EQ(normalize_extension_workspace_segments("x", "", std::string("a\\b")).error(), kSegmentError);
}

TEST(WorkspacePaths, FolderPathsAndTheWayBack) {
  EXPECT_EQ(*normalize_extension_workspace_dir_path("x", " /extension "), "/extensions/x");
  EXPECT_EQ(*normalize_extension_workspace_dir_path("x", "/extension/docs/"), "/extensions/x/docs");
  // A trailing slash is fine after a folder name but not after the bare alias: "/extension" means
  // the extension's root, while "/extension/" promises a segment that isn't there.
  EXPECT_EQ(normalize_extension_workspace_dir_path("x", "/extension/").error(), "workspace file path is required");

  EXPECT_EQ(persisted_extension_path_to_alias("x", "/extensions/x"), "/extension");
  EXPECT_EQ(persisted_extension_path_to_alias("x", "/extensions/x/"), "/extension/");
  EXPECT_EQ(persisted_extension_path_to_alias("x", "/extensions/x/a/b"), "/extension/a/b");
  // The stored prefix matches only at a segment boundary. "/extensions/xy" belongs to another id,
  // so the path comes back unchanged, as does one outside /extensions.
  EXPECT_EQ(persisted_extension_path_to_alias("x", "/extensions/xy/a"), "/extensions/xy/a");
  EXPECT_EQ(persisted_extension_path_to_alias("x", "/shared/a"), "/shared/a");
}

TEST(WorkspacePaths, FileNamesAndArguments) {
  // Here a backslash separates segments, unlike in the path functions above, which refuse it.
  EXPECT_EQ(get_filename_from_workspace_path("dir\\report.txt "), "report.txt");
  EXPECT_EQ(get_filename_from_workspace_path("/a/b/"), "b");
  // Blank segments are passed over from the end, so the name is the last segment with visible
  // text.
  EXPECT_EQ(get_filename_from_workspace_path("/a/ /"), "a");
  EXPECT_EQ(get_filename_from_workspace_path("/"), std::nullopt);
  EXPECT_EQ(get_filename_from_workspace_path(""), std::nullopt);

  EXPECT_EQ(*required_trimmed(" w ", "workspaceId"), "w");
  EXPECT_EQ(required_trimmed(" \t", "workspaceId").error(), "workspaceId is required");
  EXPECT_EQ(normalize_optional_string(std::string("  ")), std::nullopt);
  EXPECT_EQ(normalize_optional_string(std::string(" a ")), "a");
  // The token ends in a no-break space, so trimming has to cover Unicode white space and not just
  // ASCII.
  EXPECT_EQ(*require_dashboard_token(std::string(" tok\u00a0"), "send_email"), "tok");
  EXPECT_EQ(require_dashboard_token(std::nullopt, "filesystem_get_file").error(),
            "Dashboard session token is unavailable; log in again before filesystem_get_file can sync workspace "
            "files.");
}

TEST(Utf8, FirstIllFormedSequenceIsDescribed) {
  EXPECT_EQ(url::utf8_error("h\xC3\xA9llo \xF0\x9F\x98\x80"), std::nullopt);
  EXPECT_EQ(url::utf8_error("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  // The first two bytes begin a valid three-byte sequence and the "x" breaks it, so both are
  // counted as invalid. In the next case the same two bytes stand at the end of the input, where
  // more could follow, and are called incomplete.
  EXPECT_EQ(url::utf8_error("\xE2\x82x"), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(url::utf8_error("a\xE2\x82"), "incomplete utf-8 byte sequence from index 1");
  // After ED the second byte may not exceed 9F, so A0 already breaks the sequence and only the
  // lead byte is counted.
  EXPECT_EQ(url::utf8_error("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // a surrogate
  EXPECT_EQ(url::utf8_error("\xC0\xAF"), "invalid utf-8 sequence of 1 bytes from index 0");      // overlong
}

}  // namespace
}  // namespace olv::extensions::filesystem

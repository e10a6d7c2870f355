/*
 * Pins down the exact error texts, the number and duration formatting behind them, and the path
 * checks of ValidDir and ValidFile. The text tests are plain tables of input and expected output.
 * The path tests each build a small tree in a fresh temporary folder, run one operation on it, and
 * compare both the result and the operation name carried by the error, since that name tells which
 * check refused the path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "olv-model-server/src/error.h"
#include "olv-model-server/src/server/types/duration.h"
#include "olv-model-server/src/server/types/file.h"
#include "olv-model-server/src/server/types/number.h"
#include "tools/testing/temp_dir.h"

namespace {

using namespace olv::model_server;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Turns a failed creation into an exception, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
olv::test::TempDir temp_dir() {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "model-server-files");
  if (!dir) throw std::runtime_error(dir.error());
  return std::move(*dir);
}

// The stream is a temporary that closes at the end of its statement, so the content is written out
// before a test looks at the file.
void touch(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

TEST(ModelServerError, Texts) {
  struct Case {
    ModelServerError error;
    std::string text;
  };
  // Each wrapper adds its own prefix to the inner text: a spawn failure holding `No such file`
  // reads `failed to spawn process: No such file`. The file-system row at the end differs, as it
  // shows the operation and path but not the I/O error.
  const Case cases[] = {
      {ProcessError::termination_timeout("force-kill", seconds(1), {4211}),
       "force-kill exceeded 1s; PIDs still running: [4211]"},
      {ProcessError::termination_timeout("force-kill", milliseconds(1500), {1, 2}),
       "force-kill exceeded 1.5s; PIDs still running: [1, 2]"},
      {ProcessError::command_failed("spawn", IoError::of_kind(IoKind::not_found, "No such file")),
       "failed to spawn process: No such file"},
      {ProcessError::permission_denied("send SIGTERM", IoError::of_kind(IoKind::permission_denied, "operation not permitted")),
       "insufficient privilege to send SIGTERM: operation not permitted"},
      {ProcessError::no_such_process("llama"), "no matching server process found for llama"},
      {ClientError::timeout_after(seconds(180)), "timed out after 180s"},
      {ClientError::remote(404, "HTTP 404"), "remote error 404: HTTP 404"},
      {ClientError::setup("bad URI: x"), "client setup error: bad URI: x"},
      {ClientError::serialization("missing field `tokens`"), "serialization error: missing field `tokens`"},
      {ClientError::from_io(IoError::of_kind(IoKind::other, "refused")), "I/O error: refused"},
      {ModelServerError::InvalidConfig{"fail_limit", "must be greater than zero"},
       "invalid fail_limit: must be greater than zero"},
      {ModelServerError::BackendUnavailable{"CUDA", "linux", "x86_64", "why"}, "CUDA is unavailable on linux/x86_64: why"},
      {ModelServerError::BuildFailed{"b"}, "build failed: b"},
      {ModelServerError::ServerLaunch{"s"}, "server launch failed: s"},
      {ModelServerError::DownloadFailed{"d"}, "download failed: d"},
      {ModelServerError::Internal{"i"}, "internal error: i"},
      {ModelServerError::Fingerprint{"f"}, "fingerprint mismatch: f"},
      {ModelServerError::file_system("open lock file", "/a/b", IoError::from_errno(ENOENT)), "open lock file failed for '/a/b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);

  // The wrapped error's source is the wrapper's; a file-system error keeps its I/O error out of the text.
  ModelServerError wrapped = ProcessError::command_failed("spawn", IoError::from_errno(ENOENT));
  ASSERT_TRUE(wrapped.cause().has_value());
  EXPECT_EQ(wrapped.cause()->kind, IoKind::not_found);
  // An error that wraps nothing has no cause, so callers must test for one before reading it.
  EXPECT_FALSE(ModelServerError(ModelServerError::BuildFailed{"x"}).cause().has_value());
}

TEST(DurationDebug, Units) {
  EXPECT_EQ(duration_debug(seconds(30)), "30s");
  EXPECT_EQ(duration_debug(milliseconds(1500)), "1.5s");
  // The largest unit that gives at least 1 is chosen and trailing zeros are dropped: 12,040,000 ns
  // is 12.04 ms, not 0.01204 s.
  EXPECT_EQ(duration_debug(nanoseconds(12'040'000)), "12.04ms");
  EXPECT_EQ(duration_debug(nanoseconds(1'500)), "1.5\u00b5s");
  EXPECT_EQ(duration_debug(nanoseconds(7)), "7ns");
  EXPECT_EQ(duration_debug(nanoseconds(0)), "0ns");
  // No rounding takes place: one nanosecond over two seconds keeps all nine decimals.
  EXPECT_EQ(duration_debug(nanoseconds(2'000'000'001)), "2.000000001s");
}

// The reason reported is the first one met when reading from the left, and callers build their
// messages from it, so the order of the checks is part of the contract.
TEST(ParseUnsigned, ReasonsInOrder) {
  EXPECT_EQ(parse_unsigned<std::uint16_t>("8080"), 8080);
  EXPECT_EQ(parse_unsigned<std::uint16_t>("65536"), std::unexpected(ParseIntError::too_large));
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // One above the maximum. Read digit by digit, 18446744073709551610 still fits and adding the
  // last 6 overflows; in the next input the multiplication by ten already does.
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551616"), std::unexpected(ParseIntError::too_large));
  EXPECT_EQ(parse_unsigned<std::uint64_t>("99999999999999999999"), std::unexpected(ParseIntError::too_large));
  EXPECT_EQ(parse_unsigned<std::uint16_t>("+65535"), 65535);
  EXPECT_EQ(parse_unsigned<std::uint16_t>(""), std::unexpected(ParseIntError::empty));
  // A sign without digits is an invalid digit, not an empty input, and a minus is refused even
  // though a plus is accepted.
  EXPECT_EQ(parse_unsigned<std::uint16_t>("+"), std::unexpected(ParseIntError::invalid_digit));
  EXPECT_EQ(parse_unsigned<std::uint16_t>("-1"), std::unexpected(ParseIntError::invalid_digit));
  EXPECT_EQ(parse_unsigned<std::uint16_t>("70000"), std::unexpected(ParseIntError::too_large));
  // The value passes 65535 at the fifth digit, before the `x` is reached, so the size is reported.
  // In `7x` below, the bad character comes first.
  EXPECT_EQ(parse_unsigned<std::uint16_t>("70000x"), std::unexpected(ParseIntError::too_large));
  EXPECT_EQ(parse_unsigned<std::uint16_t>("7x"), std::unexpected(ParseIntError::invalid_digit));
  EXPECT_EQ(parse_unsigned<std::uint32_t>("4294967296"), std::unexpected(ParseIntError::too_large));
}

TEST(ValidDir, CreatesMissingLevelsAndResolvesLinks) {
  auto dir = temp_dir();
  auto made = ValidDir::create(dir / "a" / "b" / "c");
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // The stored path is the canonical one, which is what lets two spellings of one folder compare
  // equal below.
  EXPECT_EQ(made->path(), fs::canonical(dir / "a/b/c"));

  fs::create_directory_symlink(dir / "a", dir / "link");
  // Reaches the same folder through a link and a `.` component; both must vanish from the stored
  // path.
  auto linked = ValidDir::create(dir / "link" / "b" / "." / "c");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->path(), made->path());
}

TEST(ValidDir, RegularFileAndRemoval) {
  auto dir = temp_dir();
  touch(dir / "file");
  auto refused = ValidDir::create(dir / "file");
  ASSERT_FALSE(refused.has_value());
  // The operation name itself ends in `failed` and the formatter appends ` failed for`, which
  // gives the doubled word.
  EXPECT_EQ(refused.error().to_string(), "ValidDir is_dir failed failed for '" + (dir / "file").string() + "'");
  EXPECT_EQ(refused.error().cause()->kind, IoKind::not_a_directory);

  auto folder = ValidDir::create(dir / "gone");
  ASSERT_TRUE(folder.has_value());
  touch(dir / "gone" / "inner" / "f");
  ASSERT_TRUE(folder->remove().has_value());
  EXPECT_FALSE(fs::exists(dir / "gone"));
  // The object keeps its path after the folder is gone, so a second removal is an error rather
  // than a silent success, and reset can still recreate the folder.
  auto again = folder->remove();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().get<ModelServerError::FileSystem>()->operation, "ValidDir remove dir");
  // reset brings a missing folder back, empty.
  ASSERT_TRUE(folder->reset().has_value());
  EXPECT_TRUE(fs::is_directory(dir / "gone"));
  // Without a file in it, the next reset could pass by doing nothing.
  touch(dir / "gone" / "x");
  ASSERT_TRUE(folder->reset().has_value());
  EXPECT_TRUE(fs::is_empty(dir / "gone"));
}

TEST(ValidFile, EntriesAndLinks) {
  auto dir = temp_dir();
  touch(dir / "file");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "to-file");
  fs::create_symlink(dir / "folder", dir / "to-folder");
  fs::create_symlink(dir / "missing", dir / "dangling");

  auto link = ValidFile::create(dir / "to-file");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->path(), dir / "to-file");  // the link itself, unresolved

  struct Case {
    fs::path path;
    std::string_view operation;
  };
  // Every row stops at a different check. Nothing exists at `missing`, so even the link's own
  // metadata cannot be read; `dangling` does exist as a link and fails once it is followed.
  const Case failures[] = {
      {dir / "missing", "fetch symlink metadata failed"},
      {dir / "to-folder", "ValidFile is_symlink failed"},
      {dir / "dangling", "fetch path metadata"},
      {dir / "folder", "ValidFile is_dir failed"},
  };
  for (const auto& c : failures) {
    auto result = ValidFile::create(c.path);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().to_string(), std::string(c.operation) + " failed for '" + c.path.string() + "'");
  }

  // A relative name joins the working directory, unresolved.
  auto cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the assertions,
  // which could otherwise leave the test early and affect later ones.
  fs::current_path(dir.path());
  auto relative = ValidFile::create("to-file");
  fs::current_path(cwd);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->path(), dir.path() / "to-file");

  ::chmod((dir / "file").c_str(), 0600);
  auto file = ValidFile::create(dir / "file");
  ASSERT_TRUE(file->make_executable().has_value());
  struct stat st {};
  ::stat((dir / "file").c_str(), &st);
  // Adding just the execute bits to 0600 would give 0711; 0755 shows that group and others gain
  // read access too. The mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(FindSpecificFile, DepthFirstExactNameAndLinkCycles) {
  auto dir = temp_dir();
  auto top = ValidDir::create(dir / "top");
  fs::create_directories(dir / "top" / "a" / "llama-server");  // a folder of that name is searched, not matched
  // Differs from the wanted name in case alone, so it must not match.
  touch(dir / "top" / "a" / "llama-server" / "Llama-Server");
  fs::create_directory_symlink(dir / "top", dir / "top" / "a" / "loop");  // a ring must not trap the search

  // At this point the tree holds a folder of the right name, a file of the wrong case and a ring,
  // and the search has to end with an error. The text names the folder searched; the wanted name
  // is found in the cause.
  auto missing = ValidFile::find_specific_file(*top, "llama-server");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "ValidDir find_specific_file failed failed for '" + top->path().string() + "'");
  EXPECT_EQ(missing.error().cause()->message,
            "Could not find `llama-server` in `" + top->path().string() + "`");

  // Lies below the folder that shares its name, so it is found only if that folder is entered.
  touch(dir / "top" / "a" / "llama-server" / "deep" / "llama-server");
  auto found = ValidFile::find_specific_file(*top, "llama-server");
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_EQ(found->path().filename(), "llama-server");
  // The name alone proves little here, since the folder above is called the same.
  EXPECT_TRUE(fs::is_regular_file(found->path()));
}

}  // namespace

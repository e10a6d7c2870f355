// read_file_bytes: a local file's name, bytes and size, regular files only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/read_file_bytes.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "tools/testing/temp_dir.h"

namespace olv::dashboard_commands {
namespace {

namespace fs = std::filesystem;

class ReadFileBytes : public ::testing::Test {
 protected:
  ReadFileBytes() {
    auto dir = test::TempDir::create(fs::path(OLV_TEST_TMP), "read_file_bytes");
    if (!dir) throw std::runtime_error(dir.error());
    dir_.emplace(std::move(*dir));
  }
  command_bindings::Answer read(const std::string& path) { return h.call("read_file_bytes", {{"filePath", path}}); }
  std::string rejection(const std::string& path) {
    auto a = read(path);
    EXPECT_FALSE(a) << path;
    return a ? std::string("resolved") : a.error().get<std::string>();
  }

  testing::CommandHarness h{{command_bindings::register_dashboard_commands}};
  std::optional<test::TempDir> dir_;
};

TEST_F(ReadFileBytes, AnswersNameBytesAndSize) {
  {
    std::ofstream(*dir_ / "a.bin", std::ios::binary) << std::string("\x01\x02\x03", 3);
    std::ofstream(*dir_ / "empty", std::ios::binary);
    std::ofstream(*dir_ / "high", std::ios::binary) << std::string("\x00\xff\x80", 3);
  }
  fs::create_symlink(*dir_ / "a.bin", *dir_ / "link");
  struct Case {
    fs::path path;
    const char* answer;
  } cases[] = {
      {*dir_ / "a.bin", R"({"filename":"a.bin","content":[1,2,3],"size":3})"},
      {*dir_ / "empty", R"({"filename":"empty","content":[],"size":0})"},
      {*dir_ / "high", R"({"filename":"high","content":[0,255,128],"size":3})"},
      {*dir_ / "link", R"({"filename":"link","content":[1,2,3],"size":3})"},
      {dir_->path() / "." / "a.bin", R"({"filename":"a.bin","content":[1,2,3],"size":3})"},
  };
  for (const auto& c : cases) {
    auto a = read(c.path.string());
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(json::dump(*a), c.answer) << c.path;
  }
}

TEST_F(ReadFileBytes, FilesThatReportNoSizeAreReadToTheirEnd) {
  auto a = read("/proc/self/status");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["filename"], "status");
  EXPECT_GT((*a)["size"].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*a)["size"].get<std::uint64_t>(), (*a)["content"].get_binary().size());
}

TEST_F(ReadFileBytes, Failures) {
  fs::create_symlink(*dir_ / "nowhere", *dir_ / "broken");
  const fs::path fifo = *dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = *dir_ / "huge";
  { std::ofstream(huge, std::ios::binary); }
  fs::resize_file(huge, kReadFileBytesLimit + 1);

  EXPECT_EQ(rejection("x/y"), "File does not exist: x/y");
  EXPECT_EQ(rejection(""), "File does not exist: ");
  EXPECT_EQ(rejection((*dir_ / "broken").string()), "File does not exist: " + (*dir_ / "broken").string());
  EXPECT_EQ(rejection("/"), "Failed to read file: Is a directory (os error 21)");
  EXPECT_EQ(rejection(dir_->path().string()), "Failed to read file: Is a directory (os error 21)");
  // Neither waits for a writer nor reads without end.
  EXPECT_EQ(rejection(fifo.string()), "Failed to read file: not a regular file");
  EXPECT_EQ(rejection("/dev/zero"), "Failed to read file: not a regular file");
  EXPECT_EQ(rejection(huge.string()), "Failed to read file: file is larger than 268435456 bytes");
  if (::geteuid() != 0) {
    const fs::path locked = *dir_ / "locked";
    { std::ofstream(locked) << "x"; }
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(rejection(locked.string()), "Failed to read file: Permission denied (os error 13)");
  }
}

TEST_F(ReadFileBytes, FinalComponent) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"a.bin", "a.bin"}, {"/x/y/a.bin", "a.bin"}, {"x/y/", "y"},     {"x/./", "x"},
      {"/", "unknown"},   {".", "unknown"},        {"x/..", "unknown"}, {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(final_component(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace olv::dashboard_commands

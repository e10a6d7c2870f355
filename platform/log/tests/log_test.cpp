/*
 * Checks directive parsing by calling parse_filter directly, and the written output by running the
 * logger in forked children. Logging state is process-wide and built once from the environment, so
 * each child starts with fresh state and its own variables. child_output captures the raw text,
 * and events reduces it to target and message for the tests that don't look at the time stamp,
 * level or colour codes.
 */
#include "platform/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using olv::log::parse_filter;
using testing::ElementsAre;
namespace level = spdlog::level;

TEST(LogFilter, Directives) {
  struct Case {
    const char* directives;
    level::level_enum fallback;  // level of a logger no directive names
    level::level_enum db;        // level of logger "db"
  };
  const Case cases[] = {
      {"", level::err, level::err},
      {"info", level::info, level::info},
      {" INFO ", level::info, level::info},
      {"warning", level::warn, level::warn},
      {"db=debug", level::err, level::debug},
      {"info,db=debug", level::info, level::debug},
      {"db = warn , debug", level::debug, level::warn},
      // Nothing finer than debug exists.
      {"trace", level::debug, level::debug},
      {"db=trace", level::err, level::debug},
      // Unusable directives are skipped, the rest still apply.
      {"verbose", level::err, level::err},
      {"db=loud,info", level::info, level::info},
      {"=debug,,warn", level::warn, level::warn},
      {"db=info,db=warn", level::err, level::warn},
      {"off", level::off, level::off},
  };
  // "other" is named by no row, so it shows the default level, while "db" shows the named one or
  // falls back to that default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directives);
    auto f = parse_filter(c.directives);
    EXPECT_EQ(f.level_for("other"), c.fallback);
    EXPECT_EQ(f.level_for("db"), c.db);
  }
}

// Runs init() and a few log calls in a child process with the given
// environment, and returns what it wrote to standard output.
std::string child_output(std::optional<std::string> spdlog_level, std::optional<std::string> no_color) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Text still buffered here would be copied into the child by fork and flushed into the pipe
  // along with the log lines.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    // nullopt removes the variable, which differs from setting it to an empty string. Both are
    // settled before init() reads them.
    if (spdlog_level) setenv("SPDLOG_LEVEL", spdlog_level->c_str(), 1); else unsetenv("SPDLOG_LEVEL");
    if (no_color) setenv("NO_COLOR", no_color->c_str(), 1); else unsetenv("NO_COLOR");
    olv::log::init();
    for (const char* target : {"alpha", "beta"}) {
      olv::log::debug(target, "debug {}", 1);
      olv::log::info(target, "info {}", 2);
      olv::log::warn(target, "warn {}", 3);
      olv::log::error(target, "error {}", 4);
    }
    std::fflush(stdout);
    // Leaves without running exit handlers or returning into the test runner. _exit does not flush
    // stdio, hence the flush before it.
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or read would never report end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after reading to the end; a child blocked on a full pipe would otherwise never
  // exit.
  waitpid(pid, &status, 0);
  return out;
}

// "<target>: <message>" of each line, escape codes removed.
std::vector<std::string> events(const std::string& out) {
  static const std::regex escape("\x1b\\[[0-9;]*m");
  std::vector<std::string> result;
  std::istringstream lines(std::regex_replace(out, escape, ""));
  std::string line;
  while (std::getline(lines, line)) {
    // The colons in the time stamp are followed by digits, so the first ": " ends the target. The
    // last space before it starts the target: "...Z ERROR alpha: error 4" becomes "alpha: error
    // 4".
    auto colon = line.find(": ");
    auto space = line.rfind(' ', colon);
    result.push_back(line.substr(space + 1));
  }
  return result;
}

TEST(LogOutput, UnsetFilterPassesOnlyErrors) {
  EXPECT_THAT(events(child_output(std::nullopt, "1")), ElementsAre("alpha: error 4", "beta: error 4"));
  // A directive that names no level leaves the default in place, the same as an unset variable.
  EXPECT_THAT(events(child_output("nonsense", "1")), ElementsAre("alpha: error 4", "beta: error 4"));
}

TEST(LogOutput, LevelDirectiveAppliesToEveryLogger) {
  EXPECT_THAT(events(child_output("info", "1")),
              ElementsAre("alpha: info 2", "alpha: warn 3", "alpha: error 4", "beta: info 2",
                          "beta: warn 3", "beta: error 4"));
}

TEST(LogOutput, NamedDirectiveAppliesToThatLoggerOnly) {
  EXPECT_THAT(events(child_output("alpha=debug", "1")),
              ElementsAre("alpha: debug 1", "alpha: info 2", "alpha: warn 3", "alpha: error 4",
                          "beta: error 4"));
  // The named level overrides the default in the more detailed direction too, and trace lets the
  // debug line through.
  EXPECT_THAT(events(child_output("warn,beta=trace", "1")),
              ElementsAre("alpha: warn 3", "alpha: error 4", "beta: debug 1", "beta: info 2",
                          "beta: warn 3", "beta: error 4"));
}

TEST(LogOutput, LineCarriesUtcTimeLevelTargetAndMessage) {
  std::string out = child_output("info", "1");
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> levels;
  // regex_match must cover the whole line, so a stray escape code or extra field fails. The level
  // group includes the padding blank.
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (DEBUG| INFO| WARN|ERROR) (alpha|beta): \w+ \d)");
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    levels.push_back(m[1]);
  }
  EXPECT_THAT(levels, ElementsAre(" INFO", " WARN", "ERROR", " INFO", " WARN", "ERROR"));
}

TEST(LogOutput, NoColorRemovesEveryEscapeByte) {
  struct Case {
    std::optional<std::string> no_color;
    bool colored;
  };
  // "0" turns colour off like any other non-empty value.
  const Case cases[] = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"yes please", false},
      // A value that is not valid UTF-8 does not count as set.
      {"\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color.value_or("(unset)"));
    std::string out = child_output("debug", c.no_color);
    // Two targets with four levels each give eight lines. Checking this first keeps empty output
    // from passing as uncoloured.
    ASSERT_EQ(events(out).size(), 8u);
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colored);
  }
}

}  // namespace

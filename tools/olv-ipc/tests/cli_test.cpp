#include "tools/olv-ipc/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

using namespace olv::ipc_cli;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> args, std::string input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run_cli(args, in, out, err);
  return {status, out.str(), err.str()};
}

TEST(OlvIpcCli, ParsesTheThreeForms) {
  auto call = parse_args({"--data-dir", "/tmp/d", "call", "get_logs", R"({"a": [1, 2]})"});
  ASSERT_TRUE(call.has_value()) << call.error();
  const auto& inv = std::get<Invocation>(*call);
  EXPECT_EQ(inv.data_dir, "/tmp/d");
  EXPECT_EQ(inv.mode, Mode::call);
  EXPECT_EQ(inv.call.name, "get_logs");
  EXPECT_EQ(inv.call.args, nlohmann::json::parse(R"({"a":[1,2]})"));

  auto run_mode = parse_args({"--data-dir=/x y", "run"});
  ASSERT_TRUE(run_mode.has_value()) << run_mode.error();
  EXPECT_EQ(std::get<Invocation>(*run_mode).mode, Mode::run);
  EXPECT_EQ(std::get<Invocation>(*run_mode).data_dir, "/x y");

  auto list = parse_args({"--data-dir", "d", "list"});
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(std::get<Invocation>(*list).mode, Mode::list);
}

TEST(OlvIpcCli, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "--data-dir DIR is required"},
      {{"list"}, "--data-dir DIR is required"},
      {{"--data-dir"}, "--data-dir needs a folder"},
      {{"--data-dir="}, "--data-dir needs a folder"},
      {{"--data-dir", "d"}, "missing command"},
      {{"--data-dir", "d", "--verbose", "list"}, "unknown option --verbose"},
      {{"--data-dir", "d", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"--data-dir", "d", "list", "extra"}, "list takes no arguments"},
      {{"--data-dir", "d", "run", "x"}, "run takes no arguments"},
      {{"--data-dir", "d", "call"}, "call takes a command name and a JSON object"},
      {{"--data-dir", "d", "call", "get_logs"}, "call takes a command name and a JSON object"},
      {{"--data-dir", "d", "call", "a", "{}", "{}"}, "call takes a command name and a JSON object"},
      {{"--data-dir", "d", "call", "get_logs", "{"}, "not valid JSON"},
      {{"--data-dir", "d", "call", "get_logs", "[1]"}, "must be a JSON object"},
      {{"--data-dir", "d", "call", "get_logs", "null"}, "must be a JSON object"},
      {{"--data-dir", "d", "call", "two words", "{}"}, "invalid command name"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    auto o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("usage: olv-ipc"), std::string::npos);
    EXPECT_EQ(o.out, "");
  }
}

TEST(OlvIpcCli, HelpGoesToStandardOutput) {
  auto o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, usage);
  EXPECT_EQ(o.err, "");
}

TEST(OlvIpcCli, ListPrintsTheTableInRegistrationOrder) {
  auto o = run({"--data-dir", "unused", "list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  std::istringstream lines(o.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  ASSERT_EQ(names.size(), 153u);
  EXPECT_EQ(names.front(), "add_log");
  EXPECT_EQ(names[61], "add_agent");
  EXPECT_EQ(names[110], "accept_invite");
  EXPECT_EQ(names.back(), "extension_invoke_native");
  // Listing starts nothing, so the folder is never created.
  EXPECT_FALSE(std::filesystem::exists("unused"));
}

TEST(OlvIpcCli, CallPrintsTheAnswerLine) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const std::string d = dir->path().string();
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"call", "Login", "{}"}, "err \"Command Login not found\"\n"},
      {{"call", "purge_persist_folder", R"({"persist_folder":"model"})"},
       "err \"invalid args `persistFolder` for command `purge_persist_folder`: command purge_persist_folder "
       "missing required key persistFolder\"\n"},
      {{"call", "detect_language", R"({"text":5})"},
       "err \"invalid args `text` for command `detect_language`: invalid type: integer `5`, expected a string\"\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--data-dir", d};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = run(args);
    EXPECT_EQ(o.status, 0) << c.args[1];
    EXPECT_EQ(o.out, c.out);
  }
  // The core started on the folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir->path() / "backend"));
}

TEST(OlvIpcCli, RunAnswersEveryLineAndReportsBadOnes) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto o = run({"--data-dir", dir->path().string(), "run"}, "Login {}\n\nnot_json {\nlogin {}\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out,
            "err \"Command Login not found\"\n"
            "err \"invalid args `loginObj` for command `login`: command login missing required key loginObj\"\n");
  EXPECT_NE(o.err.find("line 3: "), std::string::npos) << o.err;
}

TEST(OlvIpcCli, RequestLines) {
  auto ok = parse_request_line("  add_log \t{\"message\": \"a b\"}\r");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->name, "add_log");
  EXPECT_EQ(ok->args["message"], "a b");

  struct Bad {
    const char* line;
    const char* message;
  };
  for (auto [line, message] : {Bad{"", "empty line"}, Bad{"   ", "empty line"},
                               Bad{"get_logs", "missing JSON object after 'get_logs'"},
                               Bad{"get_logs   ", "missing JSON object"},
                               Bad{"get_logs {", "not valid JSON"},
                               Bad{"get_logs \"x\"", "must be a JSON object"},
                               Bad{"get_logs {} trailing", "not valid JSON"}}) {
    auto r = parse_request_line(line);
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_NE(r.error().find(message), std::string::npos) << line << ": " << r.error();
  }
}

TEST(OlvIpcCli, ProgramExitStatus) {
  std::string bin = std::string(OLV_BINARY_DIR) + "/bin/olv-ipc";
  auto usage_error = olv::test::run_command({.argv = {bin, "--data-dir", "d", "call", "x", "{"}});
  ASSERT_TRUE(usage_error.has_value()) << usage_error.error();
  EXPECT_EQ(usage_error->exit_code, 2);
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto answered = olv::test::run_command({.argv = {bin, "--data-dir", dir->path().string(), "call", "Login", "{}"}});
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->exit_code, 0);
  EXPECT_EQ(answered->output, "err \"Command Login not found\"\n");
}

}  // namespace

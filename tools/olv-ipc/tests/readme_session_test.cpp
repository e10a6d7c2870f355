// The worked session of README.md, read from the README itself and piped into
// olv-ipc as printed there, with the tiny model on the real llama-server: its
// answers must be the ones printed, its events those printed, in their order.
// And the README's upload to a new workspace, run as printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/json/parse.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv {
namespace readme_session {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// What the README says of the session, with its two folders as it names them.
constexpr std::string_view kCommandLine = "$ build/bin/olv-ipc --data-dir /tmp/olv-try run --concurrent";
constexpr std::string_view kDataDir = "/tmp/olv-try";
constexpr std::string_view kModel = "/tmp/tiny.gguf";
constexpr std::string_view kEnd = "(end of input: Ctrl-D)";
constexpr std::string_view kTokens = "...";

struct Session {
  Lines input;     // the "> " lines, without it
  Lines expected;  // the output lines, "..." among them
};

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The indented block that starts with the session's command line.
std::expected<Session, std::string> read_session(const fs::path& readme, const fs::path& data, const fs::path& model) {
  std::ifstream in(readme);
  if (!in) return std::unexpected("cannot read " + readme.string());
  Session session;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("    ")) {
      if (inside) break;
      continue;
    }
    std::string text = line.substr(4);
    if (!inside) {
      inside = text == kCommandLine;
      continue;
    }
    if (text == kEnd) return session;
    text = replace_all(replace_all(std::move(text), kDataDir, data.string()), kModel, model.string());
    if (text.starts_with("> ")) {
      session.input.push_back(text.substr(2));
    } else {
      session.expected.push_back(std::move(text));
    }
  }
  return std::unexpected(inside ? "the session does not end with " + std::string(kEnd)
                                : "no session starts with " + std::string(kCommandLine));
}

bool is_answer(const std::string& line) { return line.starts_with("ok ") || line.starts_with("err "); }

// A streamed piece of an answer: its text is the model's, so only its form is
// compared.
bool is_token(const std::string& line) {
  if (!line.starts_with("event ")) return false;
  const auto space = line.find(' ', 6);
  if (space == std::string::npos) return false;
  auto payload = json::parse(std::string_view(line).substr(space + 1));
  return payload && (*payload)["role"] == "assistant" && (*payload)["content"]["type"] == "text";
}

std::string event_name(const std::string& line) { return line.substr(6, line.find(' ', 6) - 6); }

// The events in order, each run of token events of one name as one entry
// "NAME x N"; "..." in the expected lines stands for any number of tokens.
struct EventRun {
  std::string line;  // the event line, or the name of a run of tokens
  std::size_t tokens = 0;
  bool more = false;  // expected: "..." let the run be longer
};

std::vector<EventRun> event_runs(const Lines& lines) {
  std::vector<EventRun> runs;
  for (const auto& line : lines) {
    if (line == kTokens) {
      if (!runs.empty() && runs.back().tokens > 0) runs.back().more = true;
      continue;
    }
    if (!line.starts_with("event ")) continue;
    if (is_token(line)) {
      if (!runs.empty() && runs.back().tokens > 0 && runs.back().line == event_name(line)) {
        ++runs.back().tokens;
      } else {
        runs.push_back({event_name(line), 1});
      }
    } else {
      runs.push_back({line});
    }
  }
  return runs;
}

std::string show(const std::vector<EventRun>& runs) {
  std::ostringstream out;
  for (const auto& r : runs) {
    out << r.line;
    if (r.tokens) out << " x " << r.tokens << (r.more ? " or more" : "");
    out << "\n";
  }
  return out.str();
}

Lines read_lines(const fs::path& path) {
  std::ifstream in(path);
  Lines out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(OlvIpcReadme, TheWorkedSessionGivesTheAnswersItShows) {
  model_server::testing::ToolchainHome home("olv-ipc-readme");
  const fs::path root = fs::canonical(home.path());
  auto model = test::install_launcher_with_tiny_model(root / "tiny.gguf");
  ASSERT_TRUE(model) << model.error();
  const fs::path data = root / "data";
  auto session = read_session(fs::path(OLV_SOURCE_DIR) / "README.md", data, *model);
  ASSERT_TRUE(session) << session.error();
  ASSERT_FALSE(session->input.empty());

  const fs::path input = root / "input.txt", output = root / "output.txt";
  {
    std::ofstream lines(input);
    for (const auto& line : session->input) lines << line << "\n";
  }
  auto process = test::Process::start(
      {.argv = {"bash", "-c", "exec \"$0\" --data-dir \"$1\" run --concurrent < \"$2\" > \"$3\" 2> \"$3.err\"",
                std::string(OLV_BINARY_DIR) + "/bin/olv-ipc", data.string(), input.string(), output.string()},
       .env = {{"LLAMA_ARG_THREADS", "2"}}});
  ASSERT_TRUE(process) << process.error();
  const auto status = process->wait_for(300s);
  const Lines actual = read_lines(output);
  std::string log;
  for (const auto& line : actual) log += line.substr(0, 200) + "\n";
  log += "--- standard error, last lines\n";
  const Lines err = read_lines(output.string() + ".err");
  for (std::size_t i = err.size() > 20 ? err.size() - 20 : 0; i < err.size(); ++i) log += err[i] + "\n";
  EXPECT_EQ(status, std::optional<int>(0)) << log;
  for (const auto& line : err) EXPECT_FALSE(line.starts_with("olv-ipc: line ")) << line;

  // The answers, each exactly as printed.
  Lines want_answers, got_answers;
  std::copy_if(session->expected.begin(), session->expected.end(), std::back_inserter(want_answers), is_answer);
  std::copy_if(actual.begin(), actual.end(), std::back_inserter(got_answers), is_answer);
  std::sort(want_answers.begin(), want_answers.end());
  std::sort(got_answers.begin(), got_answers.end());
  EXPECT_EQ(got_answers, want_answers) << log;

  // The events in their order; a run of tokens at least as long as printed.
  const auto want = event_runs(session->expected), got = event_runs(actual);
  bool events_match = want.size() == got.size();
  for (std::size_t i = 0; events_match && i < want.size(); ++i) {
    events_match = want[i].line == got[i].line &&
                   (want[i].more ? got[i].tokens >= want[i].tokens : got[i].tokens == want[i].tokens);
  }
  EXPECT_TRUE(events_match) << "printed:\n" << show(want) << "given:\n" << show(got) << log;

  // Each answer comes after every event printed before it; lines of
  // commands that run at the same time may otherwise interleave.
  for (std::size_t i = 0; i < session->expected.size(); ++i) {
    const std::string& answer = session->expected[i];
    if (!is_answer(answer)) continue;
    const auto at = std::find(actual.begin(), actual.end(), answer);
    if (at == actual.end()) continue;  // reported above
    const Lines before(actual.begin(), at);
    const Lines printed_before(session->expected.begin(), session->expected.begin() + static_cast<long>(i));
    const auto tokens = [](const Lines& l) { return std::count_if(l.begin(), l.end(), is_token); };
    EXPECT_GE(tokens(before), tokens(printed_before)) << answer << "\n" << log;
    for (const auto& line : printed_before) {
      if (!line.starts_with("event ") || is_token(line)) continue;
      EXPECT_NE(std::find(before.begin(), before.end(), line), before.end())
          << line << " before " << answer << "\n" << log;
    }
  }
}

// The README's upload to a new workspace, run by bash as it is printed there,
// on a data folder of the test's: it ends in the upload's answer and its last
// progress event.
TEST(OlvIpcReadme, TheUploadToANewWorkspaceWorksAsPrinted) {
  constexpr std::string_view kUploadStart = "D=/tmp/olv-upload;";
  auto dir = test::TempDir::create(OLV_TEST_TMP, "olv-ipc-readme-upload");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path root = fs::canonical(dir->path());
  std::ifstream in(fs::path(OLV_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(in);
  std::string script;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside && !(line.starts_with("    ") && line.substr(4).starts_with(kUploadStart))) continue;
    if (!line.starts_with("    ")) break;
    inside = true;
    script += replace_all(replace_all(line.substr(4), "/tmp/olv-upload", (root / "data").string()),
                          "build/bin/olv-ipc", std::string(OLV_BINARY_DIR) + "/bin/olv-ipc") + "\n";
  }
  ASSERT_TRUE(inside) << "no block starts with " << kUploadStart;
  script = replace_all(std::move(script), "/tmp/notes.txt", (root / "notes.txt").string());
  const fs::path file = root / "upload.sh";
  std::ofstream(file) << script;
  auto run = test::run_command({.argv = {"bash", file.string()}, .env = {{"HOME", root.string()}, {"NO_COLOR", "1"}}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->output;
  std::istringstream lines(run->output);
  Lines out;
  for (std::string line; std::getline(lines, line);) {
    if (is_answer(line) || line.starts_with("event ")) out.push_back(line);
  }
  ASSERT_EQ(out.size(), 4u) << run->output;
  EXPECT_EQ(out[0], R"(ok {"success":"all"})");
  EXPECT_TRUE(out[1].starts_with(R"(ok {"createdId":")")) << out[1];
  EXPECT_TRUE(out[2].starts_with("ok {") && out[2].find(R"("is_complete":true)") != std::string::npos) << out[2];
  EXPECT_EQ(out[3], "event onUploadProgress_u1 100");
}

}  // namespace readme_session
}  // namespace olv

/*
 * Drives the olv-ipc command line and checks what it prints and how it exits. Most tests call
 * run_cli in this process with string streams; those about the process itself, its environment or
 * its processor start the built program instead. Output is read as lines: "event" lines, and "ok"
 * or "err" answers that carry their input line's number in the concurrent form. Tests that start
 * the core give it a folder under a fresh temporary one, and local servers stand in for the model
 * peer and the hub. A usage error or a bad input line exits with 2 and a failed single call with
 * 1, while an "err" answer within run leaves the status at 0.
 */
#include "tools/olv-ipc/cli.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/http/testing/server.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/vector_db/tests/embedding_fixture.h"
#include "tools/fake_openai/fake_openai.h"
#include "tools/testing/free_port.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

using namespace olv::ipc_cli;

// Standard output and error are kept apart so that a test can require one of them to be empty;
// answers and events belong on the first, reports on the second.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Blocks until run_cli returns. The streams live just as long as this call, so whatever the
// command prints must be out by then; a later event would not be in the outcome. With the default
// empty input, a command that reads lines meets the end of input at once.
Outcome run(std::vector<std::string> args, std::string input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run_cli(args, in, out, err);
  return {status, out.str(), err.str()};
}

// parse_args gives either an error text or one of several alternatives. std::get throws when the
// result holds something other than an Invocation, so a wrong kind of result fails the test as
// well.
TEST(OlvIpcCli, ParsesTheThreeForms) {
  auto call = parse_args({"--data-dir", "/tmp/d", "call", "get_logs", R"({"a": [1, 2]})"});
  ASSERT_TRUE(call.has_value()) << call.error();
  const auto& inv = std::get<Invocation>(*call);
  EXPECT_EQ(inv.data_dir, "/tmp/d");
  EXPECT_EQ(inv.mode, Mode::call);
  EXPECT_EQ(inv.call.name, "get_logs");
  // Compared as parsed JSON, so the blanks in the argument's text make no difference.
  EXPECT_EQ(inv.call.args, nlohmann::json::parse(R"({"a":[1,2]})"));

  // The folder may also be joined to the option with "=". What follows the sign is taken whole,
  // blank included: "--data-dir=/x y" gives "/x y".
  auto run_mode = parse_args({"--data-dir=/x y", "run"});
  ASSERT_TRUE(run_mode.has_value()) << run_mode.error();
  EXPECT_EQ(std::get<Invocation>(*run_mode).mode, Mode::run);
  EXPECT_EQ(std::get<Invocation>(*run_mode).data_dir, "/x y");

  auto list = parse_args({"--data-dir", "d", "list"});
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(std::get<Invocation>(*list).mode, Mode::list);

  // The flag follows the word run and leaves the mode as it is; the last check of this group makes
  // sure that a plain run does not have it set.
  auto concurrent = parse_args({"--data-dir", "d", "run", "--concurrent"});
  ASSERT_TRUE(concurrent.has_value()) << concurrent.error();
  EXPECT_EQ(std::get<Invocation>(*concurrent).mode, Mode::run);
  EXPECT_TRUE(std::get<Invocation>(*concurrent).concurrent);
  EXPECT_FALSE(std::get<Invocation>(*run_mode).concurrent);

  // Listing and describing need no data folder.
  auto bare_list = parse_args({"list"});
  ASSERT_TRUE(bare_list.has_value()) << bare_list.error();
  // An empty data_dir stands for "none given". For call and run the same omission is a usage
  // error, as the next test shows.
  EXPECT_TRUE(std::get<Invocation>(*bare_list).data_dir.empty());
  auto describe = parse_args({"describe", "login"});
  ASSERT_TRUE(describe.has_value()) << describe.error();
  EXPECT_EQ(std::get<Invocation>(*describe).mode, Mode::describe);
  EXPECT_EQ(std::get<Invocation>(*describe).command, "login");
}

// Each row is a command line that must be refused before any work is done, with its reason and the
// usage text on standard error and nothing on standard output, where a reader expects answers.
TEST(OlvIpcCli, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    // A part of the expected text, looked for anywhere in standard error, so details added after
    // it (where the JSON went wrong, say) do not break the row.
    const char* message;
  };
  // The rows also fix which complaint wins. A folder without a command is "missing command", and
  // run without a folder complains of the folder even when --concurrent is right. "{" is not JSON
  // at all, while "[1]" and "null" are JSON of the wrong kind and get a different message.
  const Case cases[] = {
      {{}, "missing command"},
      {{"call", "get_logs", "{}"}, "--data-dir DIR is required for call"},
      {{"run"}, "--data-dir DIR is required for run"},
      {{"run", "--concurrent"}, "--data-dir DIR is required for run"},
      {{"--data-dir"}, "--data-dir needs a folder"},
      {{"--data-dir="}, "--data-dir needs a folder"},
      {{"--data-dir", "d"}, "missing command"},
      {{"--data-dir", "d", "--verbose", "list"}, "unknown option --verbose"},
      {{"--data-dir", "d", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"--data-dir", "d", "list", "extra"}, "list takes no arguments"},
      {{"--data-dir", "d", "run", "x"}, "run takes no arguments but --concurrent"},
      {{"--data-dir", "d", "run", "--concurrent", "x"}, "run takes no arguments but --concurrent"},
      {{"describe"}, "describe takes a command name"},
      {{"describe", "a", "b"}, "describe takes a command name"},
      {{"describe", "-x"}, "invalid command name '-x'"},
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
    // The brackets keep the words apart in the trace: "[call][two words][{}]" shows that the name
    // holds a blank, which a plain join would hide. The row without arguments gives an empty
    // trace.
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    auto o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("usage: olv-ipc"), std::string::npos);
    EXPECT_EQ(o.out, "");
  }
}

// Help that was asked for is a result: status 0, the exact usage text on standard output and
// nothing on standard error. The usage errors above print it on the other stream.
TEST(OlvIpcCli, HelpGoesToStandardOutput) {
  auto o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, usage);
  EXPECT_EQ(o.err, "");
}

// Pins the order as well as the names. The positions sampled below shift when a command is
// registered before them, so such a change has to update the count and the indexes together.
TEST(OlvIpcCli, ListPrintsTheTableInRegistrationOrder) {
  auto o = run({"--data-dir", "unused", "list"});
  // A folder given to list is accepted and changes nothing in what is printed.
  EXPECT_EQ(run({"list"}).out, o.out);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  std::istringstream lines(o.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  // This has to stop the test when it fails: the lines below index up to names[110], which would
  // read past the end of a shorter list.
  ASSERT_EQ(names.size(), 153u);
  EXPECT_EQ(names.front(), "add_log");
  EXPECT_EQ(names[61], "add_agent");
  EXPECT_EQ(names[110], "accept_invite");
  EXPECT_EQ(names.back(), "extension_invoke_native");
  // Listing starts nothing, so the folder is never created.
  EXPECT_FALSE(std::filesystem::exists("unused"));
}

// A call prints its answer as one line. The failing rows show that names are matched by case
// ("Login" is unknown, login exists), that keys must be spelt in camel case (persist_folder does
// not count as persistFolder), and that a value of the wrong type is named in the message.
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
    // The folder goes in front of the row's own words. All rows share one folder, so each call
    // also starts on what the one before it left there.
    std::vector<std::string> args{"--data-dir", d};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = run(args);
    // An answer "err" is a failure of the call.
    EXPECT_EQ(o.status, 1) << c.args[1];
    // Compared whole, so an event or any further line would fail the row too.
    EXPECT_EQ(o.out, c.out);
  }
  auto answered = run({"--data-dir", d, "call", "detect_language", R"({"text":"the cat sat on the mat"})"});
  EXPECT_EQ(answered.status, 0);
  // Just the word "ok" is pinned, not the language found, so the test does not depend on the
  // detector's choice.
  EXPECT_TRUE(answered.out.starts_with("ok ")) << answered.out;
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

TEST(OlvIpcCli, CallPrintsEventsBeforeTheAnswer) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const std::string missing = (dir->path() / "missing.csv").string();
  // The data folder is a subfolder that does not exist yet, and the document's path lies beside
  // it, so the core's own files cannot be taken for the document. The path is pasted into the JSON
  // unescaped, which needs a temporary path without quotes or backslashes.
  auto o = run({"--data-dir", (dir->path() / "data").string(), "call", "ingest_document",
                R"({"docPath":")" + missing + R"(","maxChunkSize":100,"mode":"text_only"})"});
  EXPECT_EQ(o.status, 1);
  std::istringstream in(o.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // At least one event and the answer. The check below for the last event reads lines.size() - 2,
  // which would wrap around to a huge index with fewer lines.
  ASSERT_GE(lines.size(), 2u) << o.out;
  // Every line but the last is an event; the last is the answer.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("event ")) << lines[i];
  EXPECT_TRUE(lines.back().starts_with("err {\"error\":\"Error inserting document: ")) << lines.back();
  EXPECT_TRUE(lines[0].starts_with(R"(event document_ingestion_stage {"fileName":"missing.csv","stage":"queued_fast")"))
      << lines[0];
  EXPECT_TRUE(lines[lines.size() - 2].starts_with(R"(event document_ingestion_failed {"fileName":"missing.csv")"))
      << o.out;
}

// Answers may come in another order than their commands, so each carries the number of its input
// line. Blank and bad lines are counted too: of the six lines here, 2 is blank and 3 is bad, which
// leaves answers for 1, 4, 5 and 6.
TEST(OlvIpcCli, ConcurrentRunNumbersAnswersByInputLine) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const std::string missing = (dir->path() / "gone.txt").string();
  auto o = run({"--data-dir", dir->path().string(), "run", "--concurrent"},
               "detect_language {\"text\": \"the cat sat on the mat\"}\n"
               "\n"
               "not_json {\n"
               "ingest_document {\"docPath\": \"" + missing + "\", \"maxChunkSize\": 100, \"mode\": \"text_only\"}\n"
               "Login {}\n"
               "get_models_folder_path {}\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("line 3: "), std::string::npos) << o.err;
  std::istringstream in(o.out);
  std::vector<std::string> answers, events;
  // Positions among all output lines, events included; -1 means that none was seen.
  int ingest_answer = -1, last_ingest_event = -1, index = 0;
  for (std::string line; std::getline(in, line); ++index) {
    if (line.starts_with("event ")) {
      events.push_back(line);
      // Overwritten by each later event that names the file, so it ends at the last one. Events
      // without this file name are left out of the comparison.
      if (line.find("\"fileName\":\"gone.txt\"") != std::string::npos) last_ingest_event = index;
    } else {
      // Cuts the line before its second blank, leaving the word and the number: err 5 "Command
      // Login not found" becomes "err 5". Blanks inside the payload come later and do not matter.
      answers.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
      if (line.starts_with("err 4 ")) ingest_answer = index;
    }
  }
  // The order in which the commands finish is not fixed, so the answers are compared as a sorted
  // set. The sort is by text, which puts "err 4" before "ok 1".
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"err 4", "err 5", "ok 1", "ok 6"})) << o.out;
  EXPECT_NE(o.out.find("err 5 \"Command Login not found\"\n"), std::string::npos) << o.out;
  // A command's events are printed before its answer.
  EXPECT_GE(last_ingest_event, 0) << o.out;
  // If the ingestion's answer never came, ingest_answer is still -1 and this fails as well, since
  // the event's position cannot be below it.
  EXPECT_LT(last_ingest_event, ingest_answer) << o.out;
}

TEST(OlvIpcCli, DescribeShowsArgumentsAnswerAndRecords) {
  auto o = run({"describe", "stream_chat_command"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // Each piece just has to occur; their order is not checked. A leading newline ties a piece to
  // the start of a line, so "\nThreadData: " finds the record's own section and not the argument
  // line "  thread: ThreadData".
  for (const char* line : {"stream_chat_command: core command, async\n",
                           "arguments (one JSON object with these keys):\n",
                           "  modelId: text\n",
                           "  extraOptions: JSON, optional (leave it out or pass null)\n",
                           "  thread: ThreadData\n",
                           "  withDocuments: DocumentRetrievalSettings, optional (leave it out or pass null)\n",
                           "answer: StatusAnswer\n",
                           "error: JSON\n",
                           "\nThreadData: ",
                           "\nDocumentRetrievalSettings: an object\n  The documents the user tagged for one prompt.\n"
                           "  maxChunks: u8, may be left out\n  taggedFiles: list of text, may be left out\n"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
  // Only what the caller writes is marked: the same record in an answer is
  // written whole.
  EXPECT_NE(run({"describe", "update_thread"}).out.find("  agentName: nullable text, may be left out\n"),
            std::string::npos);
  const auto answered = run({"describe", "get_full_thread_object"}).out;
  EXPECT_NE(answered.find("  agentName: nullable text\n"), std::string::npos) << answered;
  EXPECT_EQ(answered.find("may be left out"), std::string::npos) << answered;

  struct Case {
    const char* command;
    std::vector<const char*> lines;
  };
  // Between them the rows show the ways an answer or a type is written: nothing, plain text, a
  // record or null, a record reached through a list (UsersList, then UserResult), an object keyed
  // by the name of one variant, and a fixed set of texts.
  const Case cases[] = {
      {"get_logs", {"get_logs: core command, sync\n  Get all logs as a formatted string\n", "arguments: none (pass {})\n",
                    "answer: text\n", "error: text\n"}},
      {"detect_language", {"answer: text\n", "error: none once the arguments are read\n"}},
      {"get_full_thread_object", {"answer: ThreadData or null\n"}},
      {"add_log", {"answer: nothing\n"}},
      {"search_user", {"  username: text, optional", "answer: UsersList\n",
                       "\nUsersList: an object\n  users: list of UserResult\n\nUserResult: an object\n  id: text\n"}},
      {"login", {"  loginObj: LoginObj\n", "answer: text\n", "\nLoginObj: an object\n  username: nullable text\n"
                 "  email: nullable text\n  password: text\n"}},
      {"register", {"\nRegisterUserObj: an object\n  username: text\n  password: text\n  fullName: text\n"}},
      {"update_artifact_endpoint",
       {"  payload: UpdateArtifactEndpointPayload\n", "\nUpdateArtifactEndpointPayload: an object"}},
      {"check_model_downloaded",
       {"\nModelDownloadEntry: an object with one key, the name of one of these variants, holding the variant's keys\n"
        "  Describes one step in a model download recipe.\n\n  The variants cover",
        "  \"localFile\":\n    path: text\n    mmprojPath: nullable text\n"}},
      {"list_active_downloads",
       {"\nDownloadStateEvent: an object\n  Snapshot of a download session that can be sent to the UI.\n"
        "  downloadId: text\n  kind: DownloadKind\n",
        "\nDownloadStatus: one of the texts \"queued\", \"running\", \"paused\", \"completed\", \"cancelled\", "
        "\"failed\"\n"}},
  };
  for (const auto& c : cases) {
    auto d = run({"describe", c.command});
    EXPECT_EQ(d.status, 0) << c.command << ": " << d.err;
    for (const char* line : c.lines) EXPECT_NE(d.out.find(line), std::string::npos) << line << "\n" << d.out;
  }

  auto unknown = run({"describe", "Login"});
  // "Login" is well formed as a name but not known, so this is a failure with status 1 and no
  // usage text. A name that cannot be one, such as "-x", is a usage error with status 2.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "olv-ipc: Command Login not found\n");
}

// Every answer that is a record names its fields, in each family; only the
// free-form answers say "any JSON".
TEST(OlvIpcCli, DescribeNamesTheFieldsOfEveryAnswer) {
  std::vector<std::string> free_form;
  // The names come from list itself, so a newly registered command is checked here without being
  // added to the test.
  std::istringstream names(run({"list"}).out);
  for (std::string name; std::getline(names, name);) {
    auto d = run({"describe", name});
    ASSERT_EQ(d.status, 0) << name << ": " << d.err;
    EXPECT_EQ(d.out.find("without a field list"), std::string::npos) << d.out;
    // Matches an answer described as bare "JSON", which no command may have. The accepted wording
    // "answer: any JSON" does not match, since "any" stands between the two words.
    EXPECT_EQ(d.out.find("answer: JSON"), std::string::npos) << d.out;
    if (d.out.find("\nanswer: any JSON\n") != std::string::npos) free_form.push_back(name);
  }
  // In the order of the list. A command that starts to answer with free-form JSON has to be added
  // here on purpose.
  EXPECT_EQ(free_form, (std::vector<std::string>{"get_settings", "extension_invoke", "extension_invoke_native"}));

  // A few in each family: the answer line, then the answer's record.
  struct Case {
    const char* command;
    const char* answer;
    const char* record;
  };
  // Where a command answers with one of two records, the answer line names both and both sections
  // follow in the same order. The extension_invoke row has no record to show, so its last column
  // holds the line of an argument instead.
  const Case cases[] = {
      {"prepare_local_gguf_model", "answer: ImportedModelFile\n",
       "\nImportedModelFile: an object\n  The imported model file where it now is, with its size in bytes.\n"
       "  filename: text\n  path: text\n  size: u64\n  status: text\n"},
      {"pause_download", "answer: StatusAnswer, or DownloadRefusal\n",
       "\nStatusAnswer: an object\n  How the command went, in one word (\"done\", \"ok\", \"summarization_started\", "
       "...).\n  status: text\n\nDownloadRefusal: an object\n"
       "  Why the download could not be paused, resumed, retried, cancelled or stopped.\n  message: text\n"
       "  status: text\n"},
      {"extract_n_ctx_train_from_gguf_command", "answer: NCtxTrainFound, or NCtxTrainMissing\n",
       "\nNCtxTrainFound: an object\n  The training context the GGUF file declares.\n  n_ctx_train: u32\n"
       "  success: bool\n\nNCtxTrainMissing: an object\n  Why the GGUF file gave no training context.\n"
       "  error: text\n  success: bool\n"},
      {"create_workspace_folder", "answer: CreatedFolderAnswer\n",
       "\nCreatedFolderAnswer: an object\n  The new folder's id, with the dashboard's result.\n"
       "  createdId: text\n  result: text\n  status: text\n"},
      {"upload_file_from_path", "answer: ArtifactUploadAnswer\n",
       "  artifact_id: text\n  bytes_received: u64\n  download_url: text\n"},
      {"list_workspace_files", "answer: WorkspaceFilesAnswer\n",
       "  files: list of WorkspaceFileObject\n  status: text\n\nWorkspaceFileObject: an object\n  id: text\n"
       "  workspaceId: text\n"},
      {"add_agent", "answer: CreatedAgentAnswer\n",
       "\nCreatedAgentAnswer: an object\n  The id of the agent the dashboard created.\n  id: text\n  status: text\n"},
      {"delete_agent", "answer: ReplyAnswer\n", "\nReplyAnswer: an object\n"},
      {"list_artifact_endpoints", "answer: ArtifactEndpointsAnswer\n",
       "  endpoints: list of ArtifactEndpointEntry\n  status: text\n\nArtifactEndpointEntry: an object\n"},
      {"install_dashboard_extension", "answer: ExtensionInfo\n", "\nExtensionInfo: an object\n"},
      {"extension_invoke", "answer: any JSON\n", "  args: JSON\n"},
  };
  for (const auto& c : cases) {
    auto d = run({"describe", c.command});
    EXPECT_NE(d.out.find(c.answer), std::string::npos) << c.answer << "\n" << d.out;
    EXPECT_NE(d.out.find(c.record), std::string::npos) << c.record << "\n" << d.out;
  }
}

// Blanks before the name, a tab after it and a carriage return at the end are all accepted, so
// input with Windows line ends works.
TEST(OlvIpcCli, RequestLines) {
  auto ok = parse_request_line("  add_log \t{\"message\": \"a b\"}\r");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->name, "add_log");
  EXPECT_EQ(ok->args["message"], "a b");

  struct Bad {
    const char* line;
    const char* message;
  };
  // The name ends at the first blank and all that follows must be one JSON object, which is why
  // "{} trailing" is not valid JSON. In "> get_logs {}" the name is therefore ">" and in
  // ">get_logs {}" it is ">get_logs"; both get the hint about the copied prompt sign. Blanks alone
  // after a name count as a missing object.
  for (auto [line, message] : {Bad{"", "empty line"}, Bad{"   ", "empty line"},
                               Bad{"get_logs", "missing JSON object after 'get_logs'"},
                               Bad{"get_logs   ", "missing JSON object"},
                               Bad{"get_logs {", "not valid JSON"},
                               Bad{"get_logs \"x\"", "must be a JSON object"},
                               Bad{"get_logs {} trailing", "not valid JSON"},
                               Bad{"> get_logs {}", "invalid command name '>': leave out the \"> \" that marks input in the README"},
                               Bad{">get_logs {}", "invalid command name '>get_logs': leave out the \"> \""}}) {
    auto r = parse_request_line(line);
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_NE(r.error().find(message), std::string::npos) << line << ": " << r.error();
  }
}

// parse_wait_line answers on two levels. An empty optional means that the line is no wait at all
// and is to be read as a request; a filled one holds either the Wait or the error text of a wait
// that is written wrongly.
TEST(OlvIpcCli, WaitLines) {
  using For = Wait::For;
  struct Case {
    const char* line;
    std::optional<Wait> wait;  // none: the line is refused
  };
  // Line numbers and counts start at 1 and must be whole words of digits, so "0", "-1" and "3x"
  // are refused. 99999999999 is more than a 32-bit integer holds and must be refused too, not
  // wrapped to some other line. An event without a count is compared with a Wait whose count is
  // left at its default.
  const Case cases[] = {
      {"wait", Wait{}},
      {"  wait\t3\r", Wait{.what = For::line, .line = 3}},
      {"wait event onMessageToken:c1", Wait{.what = For::event, .event = "onMessageToken:c1"}},
      {"wait event onMessageToken:c1 40", Wait{.what = For::event, .event = "onMessageToken:c1", .count = 40}},
      {"wait 0", std::nullopt},
      {"wait -1", std::nullopt},
      {"wait 3x", std::nullopt},
      {"wait 1 2", std::nullopt},
      {"wait 99999999999", std::nullopt},
      {"wait event", std::nullopt},
      {"wait event a 0", std::nullopt},
      {"wait event a b", std::nullopt},
      {"wait event a 1 2", std::nullopt},
      {"wait {}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_wait_line(c.line);
    ASSERT_TRUE(parsed.has_value());
    if (c.wait) {
      ASSERT_TRUE(parsed->has_value()) << parsed->error();
      // The first star opens the optional, the second the parse result inside it.
      EXPECT_EQ(**parsed, *c.wait);
    } else {
      ASSERT_FALSE(parsed->has_value());
      EXPECT_EQ(parsed->error(), "wait takes nothing, a line number, or event NAME [COUNT]");
    }
  }
  // "waiting" begins with the same letters but is another word, so it must be left to the request
  // parser, as must blank lines.
  for (const char* other : {"waiting {}", "get_logs {}", "", "  "})
    EXPECT_FALSE(parse_wait_line(other).has_value()) << other;
}

// Line 3 starts only once line 1 has answered; waits that cannot hold are
// reported with their line and the rest still runs, in both forms of run.
TEST(OlvIpcCli, WaitsHoldTheNextLinesBack) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-wait");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const std::string missing = (dir->path() / "gone.csv").string();
  const std::string input =
      "ingest_document {\"docPath\": \"" + missing + "\", \"maxChunkSize\": 100, \"mode\": \"text_only\"}\n"
      "wait 1\n"
      "detect_language {\"text\": \"the cat sat on the mat\"}\n"
      "wait 2\n"
      "wait 9\n"
      "wait event document_ingestion_failed\n"
      "wait event document_ingestion_failed 2\n"
      "wait event\n"
      "wait\n"
      "Login {}\n";
  const std::vector<std::string> reports = {
      "olv-ipc: line 4: line 2 started no command\n",
      "olv-ipc: line 5: line 9 started no command\n",
      "olv-ipc: line 7: no command runs, and the event document_ingestion_failed came 1 of 2 times\n",
      "olv-ipc: line 8: wait takes nothing, a line number, or event NAME [COUNT]\n",
  };
  for (const bool concurrent : {true, false}) {
    SCOPED_TRACE(concurrent ? "run --concurrent" : "run");
    // Each form gets a folder of its own, so neither starts on what the other has ingested.
    std::vector<std::string> args{"--data-dir", (dir->path() / (concurrent ? "c" : "s")).string(), "run"};
    if (concurrent) args.push_back("--concurrent");
    auto o = run(args, input);
    EXPECT_EQ(o.status, 2);
    std::string joined;
    for (const auto& r : reports) joined += r;
    EXPECT_EQ(o.err, joined);
    // The answers numbered by their line in the concurrent form only.
    const auto answer = [&](std::string_view word, int line) {
      return std::string(word) + (concurrent ? " " + std::to_string(line) : std::string()) + " ";
    };
    const std::string ingest = answer("err", 1) + "{\"error\":\"Error inserting document: ";
    // The leading newline ties the match to the start of a line. It can be required because the
    // ingestion's output must already stand before this answer.
    const std::string language = "\n" + answer("ok", 3) + "\"";
    const std::string login = answer("err", 10) + "\"Command Login not found\"\n";
    const auto at_ingest = o.out.find(ingest), at_language = o.out.find(language), at_login = o.out.find(login);
    ASSERT_NE(at_ingest, std::string::npos) << o.out;
    ASSERT_NE(at_language, std::string::npos) << o.out;
    ASSERT_NE(at_login, std::string::npos) << o.out;
    // In the concurrent form these two checks rest on the waits: "wait 1" puts the ingestion's
    // answer before the language, and the bare wait puts the language before the last line.
    EXPECT_LT(at_ingest, at_language) << o.out;
    EXPECT_LT(at_language, at_login) << o.out;
  }
}

// The other tests see the value run_cli returns; this one makes sure that the built program passes
// it on as its exit code, 2 for a usage error and 1 for a call answered with "err".
TEST(OlvIpcCli, ProgramExitStatus) {
  std::string bin = std::string(OLV_BINARY_DIR) + "/bin/olv-ipc";
  auto usage_error = olv::test::run_command({.argv = {bin, "--data-dir", "d", "call", "x", "{"}});
  ASSERT_TRUE(usage_error.has_value()) << usage_error.error();
  EXPECT_EQ(usage_error->exit_code, 2);
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto answered = olv::test::run_command({.argv = {bin, "--data-dir", dir->path().string(), "call", "Login", "{}"}});
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->exit_code, 1);
  EXPECT_EQ(answered->output, "err \"Command Login not found\"\n");

  // Listing and describing on a machine without a data folder leave none.
  auto home = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-home");
  ASSERT_TRUE(home.has_value()) << home.error();
  // HOME points to a new, empty folder, so anything the program leaves below its home is caught by
  // the is_empty check at the end.
  const std::map<std::string, std::string> fresh{
      {"HOME", home->path().string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}};
  auto list = olv::test::run_command({.argv = {bin, "list"}, .env = fresh});
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->exit_code, 0) << list->output;
  EXPECT_TRUE(list->output.starts_with("add_log\ncancel_download\n")) << list->output.substr(0, 500);
  auto describe = olv::test::run_command({.argv = {bin, "describe", "stream_chat_command"}, .env = fresh});
  ASSERT_TRUE(describe.has_value()) << describe.error();
  EXPECT_EQ(describe->exit_code, 0) << describe->output;
  EXPECT_TRUE(describe->output.starts_with("stream_chat_command: core command, async\n")) << describe->output;
  EXPECT_TRUE(std::filesystem::is_empty(home->path()));
}

// A model's status changes reach the output through a relay, a moment after
// the command that made them answered; the run still prints them, those of
// its last command too, and waits for them, in both forms of run.
TEST(OlvIpcCli, TheLastAnswerComesWithTheStatusEventsItsCommandCaused) {
  olv::test::FakeOpenAiServer peer;
  // The bare wait lets init_model_status answer before the model is set. The wait for an event
  // holds the unload until the registration's status has been printed; without it the concurrent
  // form could start the unload while the registration is still under way.
  const std::string input =
      "init_model_status {}\n"
      "wait\n"
      "set_model_command " +
      olv::json::dump(olv::json::Value{
          {"modelId", "peer"},
          {"modelRef",
           {{"openAICompatibleAPI", {{"apiKey", "k"}, {"model", "m"}, {"baseUrl", peer.base_url() + "/v1"}}}}},
          {"autoload", false}}) +
      "\nwait event onModelStatus\nunload_model_command {\"modelId\": \"peer\"}\n";
  const std::string unloaded = R"(event onModelStatus {"modelId":"peer","status":"unloaded"})";
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-status");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The events come a moment after the answer, so a lost one may show in some runs and not in
  // others; hence the rounds. Both forms of a round use the same folder, so the second starts on
  // what the first left and must still print two events.
  for (int i = 0; i < 10; ++i) {
    for (const bool concurrent : {false, true}) {
      SCOPED_TRACE((concurrent ? "run --concurrent, " : "run, ") + std::to_string(i));
      std::vector<std::string> args{"--data-dir", (dir->path() / std::to_string(i)).string(), "run"};
      if (concurrent) args.push_back("--concurrent");
      auto o = run(args, input);
      EXPECT_EQ(o.status, 0) << o.err;
      // One for the model's registration, one for its unload.
      std::size_t count = 0;
      for (auto at = o.out.find(unloaded); at != std::string::npos; at = o.out.find(unloaded, at + 1)) ++count;
      EXPECT_EQ(count, 2u) << o.out;
      // Printed in order, the unload's event follows the last answer.
      if (!concurrent) EXPECT_TRUE(o.out.ends_with("ok {\"status\":\"done\"}\n" + unloaded + "\n")) << o.out;
    }
  }
}

// How a remote answer ends, as olv-ipc shows it: only a stream that reached
// its end (a finish_reason or "[DONE]") is an answer; one cut before its end
// keeps its text and fails with the stream error, and an error page reaches
// the answer only by its start.
TEST(OlvIpcCli, ARemoteAnswerCutBeforeItsEndFails) {
  using olv::test::FakeReply;
  const std::string finish = R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}]})";
  // Far longer than the 4 KiB of an error page that are passed on. The 4096 bytes expected below
  // are the 12 of "<html><body>" and 4084 times the letter x; the closing tags never reach the
  // answer.
  const std::string page = "<html><body>" + std::string(200'000, 'x') + "</body></html>";
  struct Case {
    const char* what;
    FakeReply reply;
    std::string answer;
    bool tokens;  // the two pieces of text came before the answer ended
  };
  // Builds the expected line with the program's own JSON writer, so key order and escapes, such as
  // those in the error page, agree without being spelt out.
  const auto failed = [](const std::string& cause) {
    return "err " + olv::json::dump(olv::json::Value{{"error", "stream error: CompletionError: " + cause},
                                                      {"message", "Generate token error"}});
  };
  // The first two rows send the same two pieces of text and differ in where the stream stops:
  // within a half-written data line, or between two events. The message has to tell them apart.
  // The third shows that a finish_reason is enough without "[DONE]".
  const Case cases[] = {
      {"cut inside an event", FakeReply().content("Hel").content("lo").bytes(R"(data: {"choi)").cut(),
       failed("ResponseError: the stream ended inside an event"), true},
      {"no finish_reason and no [DONE]", FakeReply().content("Hel").content("lo").cut(),
       failed("ResponseError: the stream ended without a finish_reason or [DONE]"), true},
      {"a finish_reason without [DONE]", FakeReply().content("Hel").content("lo").raw(finish).cut(),
       R"(ok {"status":"done"})", true},
      {"the whole answer", FakeReply().content("Hel").content("lo"), R"(ok {"status":"done"})", true},
      {"an error page of 200 KB", FakeReply::status(500, page),
       failed("ProviderError: 500 Internal Server Error: " + page.substr(0, 4096) + " (cut at 4 KiB)"), false},
  };
  olv::test::FakeOpenAiServer peer;
  std::vector<FakeReply> replies;
  std::string input = "set_model_command " +
                      olv::json::dump(olv::json::Value{
                          {"modelId", "peer"},
                          {"modelRef", {{"openAICompatibleAPI",
                                         {{"apiKey", "k"}, {"model", "m"}, {"baseUrl", peer.base_url() + "/v1"}}}}}}) +
                      "\n";
  // Row by row, one reply and one prompt are added together, because the peer's replies are
  // matched to the turns by order alone. A second request for one turn would throw off the rows
  // after it.
  for (const auto& c : cases) {
    replies.push_back(c.reply);
    input += "stream_chat_command " +
             olv::json::dump(olv::json::Value{{"modelId", "peer"},
                                              {"thread", {{"id", "t1"}, {"messages", olv::json::Value::array()}}},
                                              {"prompt", "hi"},
                                              {"extraOptions", {{"tokenWindow", 40000}}}}) +
             "\n";
  }
  peer.script(replies);
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-endings");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto o = run({"--data-dir", dir->path().string(), "run"}, input);
  // Three of the answers are "err", yet the status is 0: in run, a failed command is an answer
  // like the others, and the input itself had no bad line.
  EXPECT_EQ(o.status, 0) << o.err;

  // Each answer, then the events of its stream.
  std::istringstream lines(o.out);
  // One group for each answer: the answer line first, then the events up to the next answer.
  // Events before the first answer belong to no group and are dropped.
  std::vector<std::vector<std::string>> answers;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("event ")) {
      answers.push_back({line});
    } else if (!answers.empty()) {
      answers.back().push_back(line);
    }
  }
  // One more than the cases, for the answer to set_model_command. That is why the answer of case i
  // is found at i + 1 below, and why a wrong count must stop the test before the indexing.
  ASSERT_EQ(answers.size(), std::size(cases) + 1) << o.out;
  const std::string hel = R"(event onMessageToken {"content":{"content":"Hel","type":"text"},"role":"assistant"})";
  const std::string lo = R"(event onMessageToken {"content":{"content":"lo","type":"text"},"role":"assistant"})";
  const std::string done = R"(event onMessageToken {"role":"done"})";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const auto& got = answers[i + 1];
    EXPECT_EQ(got[0], c.answer);
    std::vector<std::string> events(got.begin() + 1, got.end());
    std::vector<std::string> want;
    // A stream that was cut keeps its two pieces but gets no "done" event; a finished one gets
    // both pieces and then "done"; the error page gives no events at all.
    if (c.tokens) want = {hel, lo};
    if (c.answer.starts_with("ok ")) want.push_back(done);
    EXPECT_EQ(events, want);
  }
}

// A chunk size of 0 can only fail, so it fails first: before the document
// is read and before the embedding or page-reading model is fetched, in
// every mode, leaving no download session behind. Its "failed" stage takes
// the place of all the others.
TEST(OlvIpcCli, AChunkSizeOfZeroFailsBeforeAnythingIsFetched) {
  olv::http::testing::TestServer hub;  // every request gets 404
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-chunk-size");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const auto document = dir->path() / "table.csv";
  // A small, well-formed table, so the chunk size is the one thing that can make the ingestion
  // fail. The unnamed stream closes at the end of this statement, which puts the content on disk
  // before the program starts.
  std::ofstream(document) << "a,b\n1,2\n";
  const std::string bin = std::string(OLV_BINARY_DIR) + "/bin/olv-ipc";
  const std::string data = (dir->path() / "data").string();
  // The hub's address leads to the local server, so an attempt to fetch a model would show up
  // among its requests.
  const std::map<std::string, std::string> env{{"OLV_HUB_URL", hub.base_url()}, {"NO_COLOR", "1"}};
  for (const char* mode : {"hybrid", "text_only", "ocr_only"}) {
    SCOPED_TRACE(mode);
    const std::string args = olv::json::dump(
        olv::json::Value{{"docPath", document.string()}, {"maxChunkSize", 0}, {"mode", mode}});
    auto o = olv::test::run_command({.argv = {bin, "--data-dir", data, "call", "ingest_document", args}, .env = env});
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->exit_code, 1);
    // Both events carry the same payload. The output is compared whole, so a "queued" or "running"
    // stage before the failure would be noticed.
    const std::string payload = R"({"fileName":"table.csv","stage":"failed","mode":")" + std::string(mode) +
                                R"(","message":"maxChunkSize must be greater than 0"})";
    EXPECT_EQ(o->output, "event document_ingestion_stage " + payload + "\nevent document_ingestion_failed " + payload +
                             "\nerr {\"error\":\"Error inserting document: maxChunkSize must be greater than 0\"}\n");
  }
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(hub.requests().empty()) << hub.requests().front().target;
  // Asked by a new process on the same folder, so a download session stored by one of the failed
  // runs would be listed here.
  auto sessions = olv::test::run_command({.argv = {bin, "--data-dir", data, "call", "list_active_downloads", "{}"}, .env = env});
  ASSERT_TRUE(sessions.has_value()) << sessions.error();
  EXPECT_EQ(sessions->output, "ok []\n");
}

// olv-ipc on a fresh data folder under `dir` that holds the tests' tiny
// embedding model, with `input` as its standard input.
std::expected<olv::test::CommandResult, std::string> run_with_embedding_model(
    const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
    const std::string& input, std::map<std::string, std::string> env) {
  // Both the folder and the input file are named after the form, so names under one `dir` must
  // differ. A name may hold blanks, as "run --concurrent" does, which is why the shell line below
  // quotes its arguments.
  const auto data = dir / ("data-" + name);
  const auto input_file = dir / ("input-" + name + ".txt");
  std::ofstream(input_file) << input;
  // Has to be in place before the program starts: the tests that use this give it a hub that
  // serves no files, so a missing embedding model would fail the text pass too.
  auto installed = olv::vector_db::test::install_embedding_model(data / "cache" / "vector_db");
  if (!installed) return std::unexpected(installed.error());
  // The first word after the script becomes $0, here the input file, and the rest become "$@", the
  // program with its arguments. That gives the program its standard input from a file without
  // pasting paths into the shell text, and exec puts it in the shell's place.
  std::vector<std::string> argv = {"bash", "-c", "exec \"$@\" < \"$0\"", input_file.string(),
                                   std::string(OLV_BINARY_DIR) + "/bin/olv-ipc", "--data-dir", data.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return olv::test::run_command({.argv = argv, .env = std::move(env)});
}

// A hybrid ingestion of a PDF answers once its text pass is done, while its
// page-reading pass goes on. In every form olv-ipc waits for that pass before
// it ends and prints its last stage: "failed" here, as the hub has no
// page-reading model. A wait for the pass's event holds the next line until
// it comes, though no command runs meanwhile.
TEST(OlvIpcCli, TheEndOfInputWaitsForThePageReadingPass) {
  olv::http::testing::TestServer hub;  // every request gets 404
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-page-pass");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const std::string pdf = std::string(OLV_OCR_FIXTURES) + "/letter-3.pdf";
  const std::string ingest =
      "ingest_document " + olv::json::dump(olv::json::Value{{"docPath", pdf}, {"maxChunkSize", 1200}});
  struct Form {
    const char* name;
    std::vector<std::string> args;  // after --data-dir
    std::string input;
    std::string answer;  // the ingestion's
  };
  const Form forms[] = {
      {"call", {"call", "ingest_document", ingest.substr(ingest.find(' ') + 1)}, "", "ok null"},
      {"run", {"run"}, ingest + "\n", "ok null"},
      {"run --concurrent", {"run", "--concurrent"}, ingest + "\nwait event document_ingestion_failed\nget_document_names {}\n",
       "ok 1 null"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    auto o = run_with_embedding_model(dir->path(), form.name, form.args, form.input,
                                      {{"OLV_HUB_URL", hub.base_url()}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->exit_code, 0) << o->output;

    std::vector<std::string> stages;
    // Positions among the output lines, left empty when a line never came, so that "missing"
    // cannot be mistaken for "first".
    std::optional<std::size_t> answer, failed, names;
    std::istringstream lines(o->output);
    std::size_t at = 0;
    for (std::string line; std::getline(lines, line); ++at) {
      if (line == form.answer) answer = at;
      if (line == "ok 3 [\"letter-3.pdf\"]") names = at;
      if (line.starts_with("event document_ingestion_failed ")) failed = at;
      if (!line.starts_with("event document_ingestion_stage ")) continue;
      auto payload = olv::json::parse(std::string_view(line).substr(std::string_view("event document_ingestion_stage ").size()));
      ASSERT_TRUE(payload.has_value()) << line;
      stages.push_back((*payload)["stage"].get<std::string>());
      if (stages.back() == "failed") {
        EXPECT_TRUE((*payload)["message"].get<std::string>().starts_with("could not fetch the OCR model's files ("))
            << line;
      }
    }
    // The whole sequence of both passes: the text pass gets as far as "fast_ready", then the
    // second pass is queued, runs and fails. That late failure changes neither the "ok" answer nor
    // the exit code of 0.
    EXPECT_EQ(stages, (std::vector<std::string>{"queued_fast", "running_fast", "fast_ready", "queued_hq", "running_hq",
                                                "failed"}))
        << o->output;
    ASSERT_TRUE(answer && failed) << o->output;
    if (std::string_view(form.name) == "call") {
      // The answer stays the last line.
      EXPECT_TRUE(o->output.ends_with("\nok null\n")) << o->output;
    }
    if (std::string_view(form.name) == "run --concurrent") {
      ASSERT_TRUE(names) << o->output;
      // By the time the wait is read the ingestion may have answered already. Had the wait looked
      // at running commands alone, it would have given up and let the names come before the event.
      EXPECT_LT(*failed, *names) << o->output;
      EXPECT_EQ(o->output.find("olv-ipc: line"), std::string::npos) << o->output;
    }
  }
}

// A hub that accepts connections and never answers: every request of the
// page-reading pass fails once it has heard nothing for the silence limit
// (shortened here), the pass ends "failed" naming the hub, and olv-ipc
// answers and exits, with `call` and at the end of `run`'s input alike.
TEST(OlvIpcCli, AHubThatNeverAnswersEndsThePageReadingPass) {
  auto hub = olv::test::SilentListener::open();
  ASSERT_TRUE(hub) << hub.error();
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-silent-hub");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const std::string pdf = std::string(OLV_OCR_FIXTURES) + "/letter-3.pdf";
  const std::string args = olv::json::dump(olv::json::Value{{"docPath", pdf}, {"maxChunkSize", 1200}});
  // Host and port without the scheme, the form in which the failure message names the hub.
  const std::string host = "127.0.0.1:" + std::to_string(hub->port());
  struct Form {
    const char* name;
    std::vector<std::string> args;  // after --data-dir
    std::string input;
  } forms[] = {
      {"call", {"call", "ingest_document", args}, ""},
      {"run", {"run"}, "ingest_document " + args + "\n"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // The limit is set to one second, so the failing requests do not hold the test up for the full
    // time; the "within 1 s" expected below is this value.
    auto o = run_with_embedding_model(
        dir->path(), form.name, form.args, form.input,
        {{"OLV_HUB_URL", hub->origin()}, {"OLV_REQUEST_SILENCE_SECONDS", "1"}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->exit_code, 0) << o->output;
    // Holds the message of the "failed" stage and stays empty if there was none, which the check
    // after the loop reports with the whole output.
    std::optional<std::string> failure;
    std::istringstream lines(o->output);
    for (std::string line; std::getline(lines, line);) {
      constexpr std::string_view kStage = "event document_ingestion_stage ";
      if (!line.starts_with(kStage)) continue;
      auto payload = olv::json::parse(std::string_view(line).substr(kStage.size()));
      ASSERT_TRUE(payload.has_value()) << line;
      if ((*payload)["stage"] == "failed") failure = (*payload)["message"].get<std::string>();
    }
    ASSERT_TRUE(failure) << o->output;
    EXPECT_NE(failure->find("no response from " + host + " within 1 s"), std::string::npos) << *failure;
    // With call the events come before the answer, so it must follow another line. With run it may
    // be the very first line, so no newline is asked for in front of it.
    EXPECT_NE(o->output.find(std::string_view(form.name) == "call" ? "\nok null\n" : "ok null\n"), std::string::npos)
        << o->output;
  }
}

// The answer fails while its stream still winds down on a task (the tools
// it ran, the backend's side of the stream); the program ends meanwhile. On
// one processor the two meet on nearly every other run when the end runs the
// static destructors; a sound end never meets them.
TEST(OlvIpcCli, EndsSoundlyWhileTheFailedAnswerStillWindsDown) {
  olv::test::FakeOpenAiServer peer;
  olv::test::FakeReply calls;
  // 200 calls in one reply, each with its own id and index, against a limit of 128. The chat
  // therefore fails while there is still much of the stream to wind down.
  for (int i = 0; i < 200; ++i) calls.tool_call("c" + std::to_string(i), "calculator", R"({"x":1,"y":2,"operation":"add"})", i);
  peer.script({calls});
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "olv-ipc-end");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  const auto input = dir->path() / "input.txt";
  {
    // The inner block closes the file before the program is given it as its input; an open stream
    // could still hold the last lines in its buffer.
    std::ofstream lines(input);
    lines << "set_model_command "
          << olv::json::dump(olv::json::Value{
                 {"modelId", "peer"},
                 {"modelRef", {{"openAICompatibleAPI",
                                {{"apiKey", "k"}, {"model", "m"}, {"baseUrl", peer.base_url() + "/v1"}}}}}})
          << "\nstream_chat_command "
          << olv::json::dump(olv::json::Value{{"modelId", "peer"},
                                              {"thread", {{"id", "t1"}, {"messages", olv::json::Value::array()}}},
                                              {"prompt", "hi"},
                                              {"extraOptions", {{"tokenWindow", 40000}}}})
          << "\n";
  }
  cpu_set_t own;
  // Asks which processors this process may use. Processor 0 need not be among them, for instance
  // in a container, and taskset would then fail. The search below needs a filled set to come to an
  // end, so a failure here stops the test.
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &own)) ++cpu;

  const std::string failed =
      R"(err {"error":"tool call error: a reply holds more than 128 tool calls","message":"Generate token error"})";
  // Whether the end meets the work still winding down depends on timing, so one good run proves
  // little. Each run gets a new data folder.
  for (int run = 0; run < 8; ++run) {
    const auto data = dir->path() / ("data" + std::to_string(run));
    // The words after the script are $0 to $3: processor, program, data folder and input file.
    // taskset holds all threads of the program to one processor, where they must take turns.
    auto o = olv::test::run_command(
        {.argv = {"bash", "-c", "exec taskset -c \"$0\" \"$1\" --data-dir \"$2\" run < \"$3\"", std::to_string(cpu),
                  std::string(OLV_BINARY_DIR) + "/bin/olv-ipc", data.string(), input.string()},
         .env = {{"NO_COLOR", "1"}}});
    ASSERT_TRUE(o.has_value()) << o.error();
    // Shows the last 2000 bytes at most. The min keeps the start from wrapping below zero: 5000
    // bytes are shown from 3000 on, 500 bytes from the start.
    EXPECT_EQ(o->exit_code, 0) << "run " << run << ": " << o->output.substr(o->output.size() - std::min<std::size_t>(o->output.size(), 2000));
    // This is the answer to set_model_command; the chat's own is the failure checked next. Both
    // must have been printed in full before the program ended.
    EXPECT_NE(o->output.find("ok {\"status\":\"done\"}\n"), std::string::npos) << o->output;
    EXPECT_NE(o->output.find(failed + "\n"), std::string::npos) << o->output;
    // One bad end is enough to fail the test, and further runs would add more output without
    // telling more.
    if (o->exit_code != 0) break;
  }
}

}  // namespace

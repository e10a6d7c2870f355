// The document commands through the dispatcher on a headless core: ingestion
// with its stage events and error objects, the list and the delete with their
// log entries, and the embedding model's files fetched from a loopback hub.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/download_manager/downloads.h"
#include "src/logstore/logstore.h"
#include "src/vector_db/chunking/markdown_splitter.h"
#include "src/vector_db/document_services.h"
#include "src/vector_db/model_files.h"
#include "src/vector_db/tests/embedding_fixture.h"
#include "src/vector_db/tests/test_store.h"
#include "tools/testing/free_port.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the document commands on a headless core and checks their answers, the events they send and
// the chunks they store. Two helpers compare chunk text: one counts UTF-8 code points by skipping
// continuation bytes, the other ignores white space. DocumentCommandsTest can put a store with a
// ready letter model into the core's slot, so ingestion needs no model files; EmbeddingAssetsTest
// keeps the store the core made and serves the files from a local server. A call's events come
// with its outcome, while those of the background pass are collected from the host afterwards.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Chunks are trimmed at their borders, so their joined text equals the source only once spaces,
// tabs and line ends are left out on both sides.
std::string without_space(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  }
  return out;
}

class DocumentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "document-commands");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    // Starts with the standard services; a test that needs others calls start() again, which
    // discards this core and whatever was put in its slot.
    start(app::startup_services());
  }

  // A core on the test's data folder in place of the one running.
  void start(app::StartupServices services) {
    // The old core must be gone before the new one opens the same data folder.
    core_.reset();
    auto core = app::HeadlessCore::start(dir_->path() / "data", std::move(services));
    // A failure returns from here with core_ still null.
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  // The store in the slot, on a model of letter counts that is already loaded.
  void use_letter_model() {
    // Built on the running core's own database, so what the commands store is what the tests read
    // back. The loader ignores the model folder it is given.
    vector_db::VectorDB store(core_->state().app_db, dir_->path() / "models",
                              [](const fs::path&) {
                                return std::expected<std::shared_ptr<vector_db::TextEmbeddingModel>, std::string>(
                                    std::make_shared<vector_db::test::LetterModel>());
                              });
    // Loads the model now, so a later ingestion finds it ready and fetches nothing.
    ASSERT_TRUE(store.get_or_init_model());
    *core_->state().vector_db->write() = std::move(store);
  }

  fs::path write(const fs::path& relative, std::string_view content) {
    const fs::path path = dir_->path() / relative;
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
    // statement, before a command opens the file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  app::CallOutcome call(std::string name, json::Value args) { return core_->call(std::move(name), std::move(args)); }

  app::CallOutcome ingest(const fs::path& path, std::optional<std::string> mode = "text_only", std::uint32_t max = 200) {
    json::Value args = {{"docPath", path.string()}, {"maxChunkSize", max}};
    // Without a mode the key is left out altogether, which lets the command apply its own default.
    if (mode) args["mode"] = *mode;
    return call("ingest_document", std::move(args));
  }

  static std::vector<std::string> stages(const std::vector<state::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name == "document_ingestion_stage") out.push_back(e.payload["stage"].get<std::string>());
      // The leading "!" tells a failure message from a stage label, so one list fixes both the
      // wording and the order. Events of other kinds, such as download progress, are skipped.
      if (e.name == "document_ingestion_failed") out.push_back("!" + e.payload["message"].get<std::string>());
    }
    return out;
  }

  // The call's events and those background work sends after it, until
  // `stages` lists `label` (the background pass may start before the call
  // returns, and its failed event follows its "failed" stage).
  std::vector<state::Event> wait_for_stage(const std::string& label, std::vector<state::Event> seen) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      // Events are collected before the check, so a label already present in the call's own events
      // is found on the first round.
      for (auto& e : core_->host().take_events()) seen.push_back(std::move(e));
      const auto labels = stages(seen);
      if (std::ranges::find(labels, label) != labels.end()) return seen;
      std::this_thread::sleep_for(5ms);
    }
    // After 30 seconds the events so far are returned, and the caller's comparison then shows
    // which stage is missing.
    return seen;
  }

  std::vector<vector_db::DocumentChunk> chunks(const std::string& name) {
    // The slot must hold a store here. The read guard lasts for this one lookup, and value()
    // throws if the lookup failed.
    auto guard = core_->state().vector_db->read();
    return (*guard)->get_document_chunks(name).value();
  }

  // Declared before core_, so the core is destroyed first and its folder after it.
  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
};

TEST_F(DocumentCommandsTest, CsvTextOnlyStoresFaithfulChunksAndListsTheNameOnce) {
  use_letter_model();
  std::string csv = "fruit,colour,price\n";
  // Row 12 reads "apple 12,red and green,1.2". Sixty such rows make about 1,600 characters, which
  // at 200 a chunk gives well over three chunks.
  for (int i = 0; i < 60; ++i) csv += "apple " + std::to_string(i) + ",red and green,1." + std::to_string(i % 10) + "\n";
  const fs::path first = write("a/fruit.csv", csv);

  auto out = ingest(first);
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_TRUE(out.value.is_null());
  for (const auto& e : out.events) {
    if (e.name != "document_ingestion_stage") continue;
    // The stage is copied from the event itself, since it differs from one to the next and is
    // checked below; the other fields and their order are fixed here.
    EXPECT_EQ(e.payload.dump(), json::Ordered({{"fileName", "fruit.csv"}, {"stage", e.payload["stage"]}, {"mode", "text_only"},
                                               {"message", nullptr}}).dump());
  }
  // In text_only mode the fast pass is the whole job, so no "fast_ready" or background stage
  // appears.
  EXPECT_EQ(stages(out.events), (std::vector<std::string>{"queued_fast", "running_fast", "completed"}));

  auto stored = chunks("fruit.csv");
  ASSERT_GT(stored.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Sequence numbers start at 0, have no gaps and match the order in which chunks are read back.
    EXPECT_EQ(stored[i].seq, i);
    EXPECT_LE(code_points(stored[i].content), 200u);
    EXPECT_EQ(stored[i].content, std::string(vector_db::trim_white_space(stored[i].content)));
    joined += without_space(stored[i].content);
  }
  // Equality here means that no text was lost, repeated between neighbouring chunks or moved.
  EXPECT_EQ(joined, without_space(csv));

  // The same name from another folder adds a second series.
  ASSERT_TRUE(ingest(write("b/fruit.csv", "other,file\n1,2\n")).ok);
  // A document is known by its file name without the folder, so the one chunk of the second file
  // is counted with those of the first.
  EXPECT_EQ(chunks("fruit.csv").size(), stored.size() + 1);
  auto names = call("get_document_names", json::Value::object());
  ASSERT_TRUE(names.ok);
  EXPECT_EQ(json::dump(names.value), R"(["fruit.csv"])");

  // The success log names the file by its fingerprint only.
  const std::string log = logstore::LOGSTORE()->get_all();
  // The fingerprint is eight hex digits with the file's extension kept.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(ingest_document\n  Metadata: \{"file_name":"[0-9a-f]{8}\.csv")")))
      << log;
}

TEST_F(DocumentCommandsTest, FailuresAnswerErrorObjectsAndFailedEvents) {
  use_letter_model();
  struct Case {
    fs::path path;
    std::string message;
  };
  // Files that never end or never answer are refused without being read;
  // a path holding NUL would name another file to the system.
  const fs::path fifo_csv = dir_->path() / "fifo.csv", fifo_html = dir_->path() / "fifo.html";
  // Opening a FIFO for reading waits for a writer, and there is none: code that opened these in
  // the usual way would hang the test.
  ASSERT_EQ(::mkfifo(fifo_csv.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifo_html.c_str(), 0600), 0);
  // The name and the link look ordinary; the device behind the link decides.
  fs::create_symlink("/dev/zero", dir_->path() / "zero.csv");
  fs::create_directory(dir_->path() / "folder.csv");
  const fs::path huge = write("huge.csv", "");
  // Sets the length without writing data: 1100 MiB is 1153433600 bytes, above the limit of
  // 268435456, which is 256 MiB.
  fs::resize_file(huge, std::uint64_t{1100} << 20);
  // The last case appends a NUL and ".csv" to this path. Its extension then reads as csv, while a
  // system call, which stops at the NUL, would open secret.txt.
  const std::string secret = write("secret.txt", "secret words").string();
  for (const Case& c : std::vector<Case>{{write("notes.txt", "hello"), "Extension invalid: txt"},
                                         {write("README", "hello"), "Extension (i.e. .pdf) is required!"},
                                         {write("blank.html", "  \n "), "Document extraction produced no chunks for blank.html"},
                                         {fifo_csv, "not a regular file"},
                                         {fifo_html, "not a regular file"},
                                         {dir_->path() / "zero.csv", "not a regular file"},
                                         {dir_->path() / "folder.csv", "Is a directory (os error 21)"},
                                         {huge, "file is larger than 268435456 bytes"},
                                         {secret + std::string("\0.csv", 5), "file name contained an unexpected NUL byte"}}) {
    // Hybrid fails in its fast pass just as text_only does, so no background stage may follow.
    for (const std::string mode : {"text_only", "hybrid"}) {
      auto out = ingest(c.path, mode);
      ASSERT_FALSE(out.ok) << c.path;
      EXPECT_EQ(json::dump(out.value), json::dump(json::Value{{"error", "Error inserting document: " + c.message}}));
      // The "failed" stage comes first and the event with the message second; that message lacks
      // the prefix the answer carries.
      EXPECT_EQ(stages(out.events), (std::vector<std::string>{"queued_fast", "running_fast", "failed", "!" + c.message}));
      EXPECT_EQ(out.events.back().payload["mode"], mode);
    }
  }
  // The root has no file name, which is found before the first stage, so there is an answer but no
  // event.
  auto rootless = ingest("/");
  EXPECT_EQ(json::dump(rootless.value), R"({"error":"Document path should have a filename"})");
  EXPECT_TRUE(stages(rootless.events).empty());

  // The mode is refused while the arguments are read; only the part of the message that lists the
  // accepted names is checked.
  auto bad_mode = call("ingest_document", {{"docPath", "/a.csv"}, {"maxChunkSize", 10}, {"mode", "fast"}});
  ASSERT_FALSE(bad_mode.ok);
  EXPECT_NE(json::dump(bad_mode.value).find("unknown variant `fast`, expected one of `hybrid`, `text_only`, `ocr_only`"),
            std::string::npos)
      << json::dump(bad_mode.value);

  // A chunk size of 0 fails before every stage: "failed" alone.
  for (const std::string mode : {"text_only", "hybrid", "ocr_only"}) {
    // A valid CSV, so the chunk size is the only thing left to refuse.
    auto zero = ingest(write("z.csv", "a,b"), mode, 0);
    EXPECT_EQ(json::dump(zero.value), R"({"error":"Error inserting document: maxChunkSize must be greater than 0"})");
    EXPECT_EQ(stages(zero.events), (std::vector<std::string>{"failed", "!maxChunkSize must be greater than 0"}));
  }

  *core_->state().vector_db->write() = std::nullopt;
  auto no_store = ingest(write("x.csv", "a,b"));
  // With the slot emptied, ingestion answers an object, while the list and delete commands below
  // answer the bare text.
  EXPECT_EQ(json::dump(no_store.value), R"({"error":"Vector db not initialized yet"})");
  EXPECT_TRUE(no_store.events.empty());
  EXPECT_EQ(json::dump(call("get_document_names", json::Value::object()).value), R"("Vector db not initialized yet")");
  EXPECT_EQ(json::dump(call("delete_document", {{"docPath", "/a.csv"}}).value), R"("Vector db not initialized yet")");
}

TEST_F(DocumentCommandsTest, HtmlKeepsTheParsersWordsInOrderWithoutScript) {
  use_letter_model();
  // The page mixes an entity, inline tags inside a sentence, a list and a table with style and
  // script blocks, whose content must not reach the chunks.
  const std::string html =
      "<html><body><style>p { color: red; }</style>"
      "<h1>Apples &amp; pears</h1><p>First <b>bold</b> words, then <a href='x'>a link</a>.</p>"
      "<script>var hidden = 'never shown';</script><ul><li>one item</li><li>two item</li></ul>"
      "<table><tr><td>cell a</td><td>cell b</td></tr></table></body></html>";
  const fs::path page = write("page.html", html);
  ASSERT_TRUE(ingest(page, "text_only", 1000).ok);
  std::string text;
  // The line break keeps the last word of one chunk from running into the first word of the next.
  for (const auto& c : chunks("page.html")) text += c.content + "\n";
  EXPECT_EQ(text.find("never shown"), std::string::npos) << text;
  // The word occurs in the style block alone, so finding it would mean that style text was kept.
  EXPECT_EQ(text.find("color"), std::string::npos) << text;

  // Python's own HTML parser gives the words the page shows.
  test::ProcessOptions run;
  // The reference parser counts its depth inside script and style, prints the remaining words, and
  // strips full stops, commas and ampersands from their ends so that punctuation does not affect
  // the search. The interpreter must exist at this path.
  run.argv = {"/usr/bin/python3", "-c",
              "import sys, html.parser\n"
              "class P(html.parser.HTMLParser):\n"
              "  skip = 0\n"
              "  def handle_starttag(self, t, a):\n"
              "    if t in ('script', 'style'): self.skip += 1\n"
              "  def handle_endtag(self, t):\n"
              "    if t in ('script', 'style'): self.skip -= 1\n"
              "  def handle_data(self, d):\n"
              "    if not self.skip: print(' '.join(w.strip('.,&') for w in d.split()))\n"
              "p = P(convert_charrefs=True); p.feed(open(sys.argv[1]).read())\n",
              page.string()};
  auto words = test::run_command(run);
  ASSERT_TRUE(words && words->exit_code == 0);
  std::istringstream in(words->output);
  std::size_t at = 0;
  for (std::string word; in >> word;) {
    if (word.empty()) continue;
    // The search resumes behind the previous match, so order counts: after "one", "item", "two",
    // the second "item" has to be a later one.
    const std::size_t found = text.find(word, at);
    // Ends the test at the first missing word, as there is no position to go on from.
    ASSERT_NE(found, std::string::npos) << word << " after " << at << " in\n" << text;
    at = found + word.size();
  }
}

TEST_F(DocumentCommandsTest, DeleteByAnyFolderAndLogsFingerprints) {
  use_letter_model();
  // The checks below say that the names appear nowhere in the log, so entries from before this
  // test's calls must go.
  logstore::LOGSTORE()->clear();
  ASSERT_TRUE(ingest(write("a/fruit.csv", "apple,pear\n")).ok);
  ASSERT_TRUE(ingest(write("a/veg.csv", "leek,kale\n")).ok);
  EXPECT_EQ(json::dump(call("get_document_names", json::Value::object()).value), R"(["fruit.csv","veg.csv"])");

  // The folder does not exist and the file was never there: the last part of the path alone
  // selects the document.
  auto deleted = call("delete_document", {{"docPath", "/elsewhere/fruit.csv"}});
  ASSERT_TRUE(deleted.ok) << json::dump(deleted.value);
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(json::dump(call("get_document_names", json::Value::object()).value), R"(["veg.csv"])");
  EXPECT_TRUE(call("delete_document", {{"docPath", "/never/was.csv"}}).ok);
  // A path without a file name is an error, unlike a name that is merely unknown, and the answer
  // is bare text.
  EXPECT_EQ(json::dump(call("delete_document", {{"docPath", "/"}}).value),
            R"("delete_document error: should have a filename")");

  const std::string log = logstore::LOGSTORE()->get_all();
  EXPECT_EQ(log.find("fruit.csv"), std::string::npos) << log;
  // Searched without the extension, so a name logged without it would be caught too.
  EXPECT_EQ(log.find("veg"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(delete_document\n  Metadata: \{"file_name":"[0-9a-f]{8}\.csv","source":"delete_document")")))
      << log;
  // The listing logs its names as fingerprints without an extension. Two entries match the first
  // listing, made before the delete.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"("file_names":\["[0-9a-f]{8}","[0-9a-f]{8}"\])"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(delete_document error\n  Metadata: \{"error":"should have a filename")")))
      << log;
}

// A delete that finds no chunk of the name answers null and logs as any
// delete does, but writes nothing: it even goes through while another
// writer holds the app database, where a write would wait for it and fail.
TEST_F(DocumentCommandsTest, ADeleteThatFindsNothingWritesNothing) {
  use_letter_model();
  ASSERT_TRUE(ingest(write("fruit.csv", "apple,pear\n")).ok);
  logstore::LOGSTORE()->clear();
  // The lambda ends the read guard on the slot once the transaction has begun; the transaction
  // itself stays open until it is cancelled.
  auto writer = [&] {
    auto db = core_->state().app_db->read();
    return (*db)->begin();
  }();
  ASSERT_TRUE(writer) << writer.error().message;

  auto deleted = call("delete_document", {{"docPath", "/never/was.csv"}});
  EXPECT_TRUE(deleted.ok) << json::dump(deleted.value);
  EXPECT_TRUE(deleted.value.is_null());
  // The log entry looks the same whether or not a chunk was found.
  EXPECT_TRUE(std::regex_search(logstore::LOGSTORE()->get_all(),
                                std::regex(R"(delete_document\n  Metadata: \{"file_name":"[0-9a-f]{8}\.csv")")))
      << logstore::LOGSTORE()->get_all();
  // The lock has to be released first, because the delete of fruit.csv below does write.
  ASSERT_TRUE(writer->cancel());

  EXPECT_EQ(json::dump(call("get_document_names", json::Value::object()).value), R"(["fruit.csv"])");
  EXPECT_TRUE(call("delete_document", {{"docPath", "/elsewhere/fruit.csv"}}).ok);
  EXPECT_EQ(json::dump(call("get_document_names", json::Value::object()).value), "[]");
}

// Page OCR in place of the vision model: the pages as fixed text, or a
// paused model download.
class FakeOcr final : public vector_db::PageOcr {
 public:
  // While set, every read fails with this; unset, reads succeed. A test can change it between
  // ingestions.
  std::optional<vector_db::PageOcrError> error;
  std::expected<std::string, vector_db::PageOcrError> read_document(const vector_db::PageOcrRequest& r) override {
    if (error) return std::unexpected(*error);
    // Naming the file in the text lets a stored chunk prove which document was read.
    return "## Page 1\n\nread by ocr from " + r.document.filename().string();
  }
};

TEST_F(DocumentCommandsTest, HybridPdfReplacesTheTextPassInTheBackground) {
  // The test and the core's services share this object, so an error set later reaches the next OCR
  // pass.
  auto ocr = std::make_shared<FakeOcr>();
  // Assigned further down, after the core has started; the service refers to this variable and
  // looks it up at each call.
  vector_db::ConvertFile convert_document;
  app::StartupServices startup = app::startup_services();
  startup.document_services = [&] {
    vector_db::DocumentServices services;
    services.convert_pdf = [](const fs::path&) -> std::expected<std::string, std::string> {
      return std::string("The converted text of the report, long enough.");
    };
    services.convert_document = [&](const fs::path& path) { return convert_document(path); };
    services.page_ocr = ocr;
    return services;
  };
  // Must come before use_letter_model(), because the new core brings its own slot.
  start(std::move(startup));
  use_letter_model();
  const fs::path pdf = write("report.pdf", "%PDF-1.4");

  // No mode is sent, and the events checked below say "hybrid": that is the default.
  auto out = ingest(pdf, std::nullopt);
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  // The command returns after the fast pass, so "completed" has to be waited for.
  auto all = wait_for_stage("completed", out.events);
  EXPECT_EQ(stages(all), (std::vector<std::string>{"queued_fast", "running_fast", "fast_ready", "queued_hq",
                                                   "running_hq", "completed"}));
  for (const auto& e : all) EXPECT_EQ(e.payload["mode"], "hybrid");
  auto stored = chunks("report.pdf");
  // The text pass had stored a chunk of its own by "fast_ready"; a single chunk now means that OCR
  // replaced it rather than adding to it.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content, "## Page 1\n\nread by ocr from report.pdf");

  // A presentation ends in the command itself.
  convert_document = [](const fs::path&) -> std::expected<std::string, std::string> {
    return std::string("## Slide number 1\nHello");
  };
  // No background pass is queued for a presentation, so the call's own events are complete and
  // nothing is waited for.
  auto deck = ingest(write("deck.pptx", "pk"), "hybrid");
  EXPECT_EQ(stages(deck.events), (std::vector<std::string>{"queued_fast", "running_fast", "fast_ready", "completed"}));

  // OCR only: a paused model download answers the cancelled object.
  ocr->error = vector_db::PageOcrError{vector_db::PageOcrError::Kind::download_paused, "OCR asset download paused"};
  auto paused = ingest(pdf, "ocr_only");
  // A pause is told apart from an error by its shape, a "cancelled" status with a reason, though
  // the events below still end in "failed".
  EXPECT_EQ(json::dump(paused.value),
            R"({"status":"cancelled","reason":"download_interrupted","message":"OCR asset download paused"})");
  EXPECT_EQ(stages(paused.events), (std::vector<std::string>{"queued_hq", "running_hq", "failed",
                                                             "!OCR asset download paused"}));
  // A failing background pass leaves the text pass's chunks.
  ocr->error = vector_db::PageOcrError{vector_db::PageOcrError::Kind::failed, "failed to prepare document x"};
  // The command has succeeded by the time OCR fails, so the failure is visible in the events
  // alone.
  auto other = ingest(write("other.pdf", "%PDF"), "hybrid");
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(stages(wait_for_stage("!failed to prepare document x", other.events)),
            (std::vector<std::string>{"queued_fast", "running_fast", "fast_ready", "queued_hq", "running_hq", "failed",
                                      "!failed to prepare document x"}));
  EXPECT_EQ(chunks("other.pdf").size(), 1u);
}

// The five model files on a loopback hub, fetched by the first ingestion.
class EmbeddingAssetsTest : public DocumentCommandsTest {
 protected:
  void SetUp() override {
    // Comes first, since it makes the folder and the core that the rest of this method relies on.
    DocumentCommandsTest::SetUp();
    const fs::path files = dir_->path() / "hub-files";
    auto written = vector_db::test::write_embedding_files(files);
    ASSERT_TRUE(written) << written.error();
    for (std::string_view f : vector_db::kEmbeddingModelFiles) {
      std::ifstream in(files / f, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      // Keyed by the full request path, so the handler can look a request up as it arrives.
      served_["/nomic-ai/nomic-embed-text-v1.5/resolve/main/" + std::string(f)] = s.str();
    }
    server_.on_any([this](const http::testing::ServerRequest& r) {
      auto it = served_.find(r.path);
      if (it == served_.end()) return http::testing::Reply::text("missing", 404);
      // Applies to GET alone: other requests still learn the sizes, so the download gets as far as
      // its transfers before it fails.
      if (refuse_get_ && r.method == "GET") return http::testing::Reply::text("busy", 503);
      if (hold_ && r.method == "GET") {
        http::testing::Reply reply;
        // The true length is announced but no byte is sent, so the client sees a transfer that has
        // begun and does not advance.
        reply.content_length = it->second.size();
        reply.stream = [this](http::testing::StreamWriter& w) {
          // Ends when hold_ is cleared or sleep() returns false.
          while (hold_ && w.sleep(5ms)) {
          }
        };
        return reply;
      }
      return http::testing::Reply::content(r, it->second);
    });
    ::setenv("OLV_HUB_URL", server_.base_url().c_str(), 1);
    // Where the core keeps the embedding model, inside its data folder; the tests look for or
    // place files here.
    model_dir_ = dir_->path() / "data" / "cache" / "vector_db";
  }
  void TearDown() override {
    // Lets a held reply finish, so that no handler is left waiting when the server is destroyed.
    hold_ = false;
    ::unsetenv("OLV_HUB_URL");
    DocumentCommandsTest::TearDown();
  }

  std::vector<std::string> sessions(const std::vector<state::Event>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) {
      if (e.name != "download_state_changed") continue;
      const std::string id = e.payload["downloadId"];
      // Keeps each id once, in order of first appearance, so the length of the result is the
      // number of sessions.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
  }

  http::testing::TestServer server_;
  std::map<std::string, std::string> served_;
  // Atomic because the server's handler reads it while the test changes it.
  std::atomic<bool> hold_ = false;
  std::atomic<bool> refuse_get_ = false;  // sizes are answered, files are not
  fs::path model_dir_;
};

TEST_F(EmbeddingAssetsTest, FirstIngestionFetchesTheFilesInOneSession) {
  auto out = ingest(write("fruit.csv", "apple,pear\nplum,fig\n"));
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  const auto ids = sessions(out.events);
  // One session covers all the files, however many state events it sends.
  ASSERT_EQ(ids.size(), 1u);
  for (const auto& e : out.events) {
    if (e.name != "download_state_changed") continue;
    EXPECT_EQ(e.payload["kind"], "embeddingModel");
    EXPECT_EQ(e.payload["displayName"], "Text embedding model");
    EXPECT_EQ(e.payload["filename"], "onnx/model_quantized.onnx");
    EXPECT_EQ(e.payload["modelId"], "nomic-ai/nomic-embed-text-v1.5");
  }
  std::ifstream ref(model_dir_ / "models--nomic-ai--nomic-embed-text-v1.5" / "refs" / "main", std::ios::binary);
  std::stringstream content;
  content << ref.rdbuf();
  // The ref holds this fixed marker, not a revision.
  EXPECT_EQ(content.str(), "manual-http-download");
  EXPECT_EQ(chunks("fruit.csv").size(), 1u);
  // The fetched files really load: the chunk carries a vector of 768 values computed with them.
  EXPECT_EQ(chunks("fruit.csv")[0].embedding.size(), 768u);
}

TEST_F(EmbeddingAssetsTest, CompleteFilesOnlyGetTheirRef) {
  // Placed where the download would put them, before the first ingestion looks.
  auto installed = vector_db::test::write_embedding_files(vector_db::embedding_model_snapshot_dir(model_dir_));
  ASSERT_TRUE(installed) << installed.error();
  auto out = ingest(write("fruit.csv", "apple,pear\n"));
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_TRUE(sessions(out.events).empty());
  // Not even the sizes are asked for when the files are complete; the ref is written locally.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::exists(model_dir_ / "models--nomic-ai--nomic-embed-text-v1.5" / "refs" / "main"));
}

// A download that gives up ends the ingestion at once with the files that
// are missing and the folder they were looked for in, the files' address and
// the setting that chose the hub, next to the "failed" events; the failed
// session is joined and finished by the next ingestion.
TEST_F(EmbeddingAssetsTest, AFailedDownloadEndsTheIngestionWithItsAddress) {
  const fs::path csv = write("fruit.csv", "apple,pear\n");
  auto failed_download = [&](const app::CallOutcome& out) {
    for (const auto& e : out.events) {
      if (e.name == "download_state_changed" && e.payload["status"] == "failed") return true;
    }
    return false;
  };
  // Nothing listens on a port that was just found free, so connections to it are refused.
  auto port = test::free_loopback_port();
  ASSERT_TRUE(port) << port.error();
  const std::string closed = "http://127.0.0.1:" + std::to_string(*port);
  const fs::path snapshot = vector_db::embedding_model_snapshot_dir(model_dir_);
  // The verb belongs to the list: several files "are" missing, a single one "is".
  const std::string all_five =
      "onnx/model_quantized.onnx, tokenizer.json, config.json, special_tokens_map.json and tokenizer_config.json are";
  // The order matters: the first two cases leave no file behind, while the third installs four
  // that stay for the ingestion after the loop.
  const struct {
    std::string hub;
    bool refuse_get;
    std::string reason;  // empty: whatever the connection error says
    bool placed_but_config;  // every file but config.json in its place
    std::string missing;
  } cases[] = {
      {closed, false, "", false, all_five},
      {server_.base_url(), true, "(download failed)", false, all_five},
      {closed, false, "", true, "config.json is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub + " " + c.missing);
    ::setenv("OLV_HUB_URL", c.hub.c_str(), 1);
    // The core stays the same from case to case, so the address and this switch take effect at the
    // next ingestion, not at start.
    refuse_get_ = c.refuse_get;
    if (c.placed_but_config) {
      auto installed = vector_db::test::write_embedding_files(snapshot);
      ASSERT_TRUE(installed) << installed.error();
      fs::remove(snapshot / "config.json");
    }
    auto out = ingest(csv);
    ASSERT_FALSE(out.ok);
    const std::string message = out.value["error"];
    const std::string address = c.hub + "/nomic-ai/nomic-embed-text-v1.5/resolve/main/";
    // rfind() with position 0 can match at the start alone, so this tests how the message begins;
    // the reason after the parenthesis is left open.
    EXPECT_EQ(message.rfind("Error inserting document: the text embedding model's " + c.missing + " missing from " +
                                snapshot.string() + ", and its files could not be fetched (",
                            0),
              0u)
        << message;
    EXPECT_TRUE(message.ends_with(") from " + address + ", the model hub that OLV_HUB_URL sets")) << message;
    if (!c.reason.empty()) EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_TRUE(failed_download(out));
    // The failed event carries the answer's text without the command's prefix.
    const std::string text = message.substr(std::string("Error inserting document: ").size());
    EXPECT_EQ(stages(out.events), (std::vector<std::string>{"queued_fast", "running_fast", "failed", "!" + text}));
  }

  refuse_get_ = false;
  ::setenv("OLV_HUB_URL", server_.base_url().c_str(), 1);
  // With the hub back and four files in place, the earlier failures must not keep this ingestion
  // from completing.
  auto again = ingest(csv);
  ASSERT_TRUE(again.ok) << json::dump(again.value);
  EXPECT_EQ(chunks("fruit.csv").size(), 1u);
}

// A hub address without its scheme is refused by name before anything is
// fetched; with the files in place it is never looked at.
TEST_F(EmbeddingAssetsTest, AHubAddressWithoutSchemeIsRefusedByName) {
  const fs::path csv = write("fruit.csv", "apple,pear\n");
  // Still the address of the running server, so an empty request list below shows that the missing
  // scheme stopped the fetch, not an unreachable host.
  const std::string without_scheme = server_.base_url().substr(std::string("http://").size());
  ::setenv("OLV_HUB_URL", without_scheme.c_str(), 1);
  auto out = ingest(csv);
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(json::dump(out.value),
            R"({"error":"Error inserting document: OLV_HUB_URL must be an http:// or https:// address with its )"
            R"(scheme, like https://huggingface.co"})");
  EXPECT_TRUE(sessions(out.events).empty());
  EXPECT_TRUE(server_.requests().empty());

  auto installed = vector_db::test::write_embedding_files(vector_db::embedding_model_snapshot_dir(model_dir_));
  ASSERT_TRUE(installed) << installed.error();
  // The variable still holds the refused address; with nothing to fetch it does not matter.
  EXPECT_TRUE(ingest(csv).ok);
}

TEST_F(EmbeddingAssetsTest, PausedDownloadAnswersCancelledAndTheNextIngestionStartsAnew) {
  // Set before the ingestion, so the transfers start but cannot finish before the pause arrives.
  hold_ = true;
  const fs::path csv = write("fruit.csv", "apple,pear\n");
  // ingest() blocks this thread until the download ends, so the pause has to come from another
  // one.
  std::thread pauser([&] {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& s : core_->state().downloads->registry->list_active_downloads()) {
        if (s.kind == download_manager::DownloadKind::embedding_model &&
            s.status == download_manager::DownloadStatus::running) {
          // Until its transfers have started there is nothing to pause yet.
          auto paused = call("pause_download", {{"downloadId", s.download_id}});
          // A refused pause is tried again on the next round, until one is accepted or the 30
          // seconds are over.
          if (paused.ok) return;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  auto out = ingest(csv);
  // Joined before the first ASSERT: returning with a joinable thread would terminate the program.
  pauser.join();
  EXPECT_EQ(json::dump(out.value),
            R"({"status":"cancelled","reason":"download_interrupted","message":"text embedding asset download paused"})");
  EXPECT_EQ(stages(out.events).back(), "!text embedding asset download paused");
  const auto first = sessions(out.events);
  ASSERT_EQ(first.size(), 1u);

  // Lets the server send real content again, so that the second ingestion can finish.
  hold_ = false;
  auto again = ingest(csv);
  ASSERT_TRUE(again.ok) << json::dump(again.value);
  const auto second = sessions(again.events);
  ASSERT_FALSE(second.empty());
  // The paused session is not resumed: the next ingestion opens one with a new id.
  EXPECT_NE(second.front(), first.front());
}

}  // namespace
}  // namespace olv::commands

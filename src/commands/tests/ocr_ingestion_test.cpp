// Ingestion with the page OCR of this build: the headless core's own
// services (the page renderer's converters, the page OCR) with the scripted
// page reader, a loopback hub and a store on a model of letter counts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/document_ocr/model_assets.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "src/download_manager/downloads.h"
#include "src/download_manager/download_manager.h"
#include "src/vector_db/tests/test_store.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Stages = std::vector<std::string>;

// Ingests PDFs and a text file through the core and follows the passes by the events they send.
// SetUp swaps the core's vector store for one on a small test model, so chunks can be stored and
// read back without real embeddings. A test calls ingest(), passes the events of that answer to
// stages_until(), which adds what background work sends later, and then reads the result with
// stored_text(). Stored text is compared with its whitespace removed, so spacing and line breaks
// do not matter. In hybrid mode the call answers while the page pass is still queued, so stored
// text may be checked only after the final stage has arrived.
std::string text_without_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  }
  return out;
}

class OcrIngestionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "ocr-ingestion");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    auto core = app::HeadlessCore::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
    // The store shares the core's app_db but ignores the model path it is given and always gets a
    // LetterModel.
    vector_db::VectorDB store(core_->state().app_db, dir_->path() / "embedding",
                              [](const fs::path&) {
                                return std::expected<std::shared_ptr<vector_db::TextEmbeddingModel>, std::string>(
                                    std::make_shared<vector_db::test::LetterModel>());
                              });
    // The model is initialised while the store is still local, so a failure shows here. The write
    // guard in the next statement lasts only for that assignment.
    ASSERT_TRUE(store.get_or_init_model());
    *core_->state().vector_db->write() = std::move(store);
    pdf_ = dir_->path() / "letter.pdf";
    // Ingestion and deletion work on a copy, which leaves the shared fixture alone and fixes the
    // document's name as "letter.pdf".
    fs::copy_file(fs::path(OLV_OCR_FIXTURES) / "letter-3.pdf", pdf_);
  }

  app::CallOutcome ingest(const fs::path& path, const std::string& mode) {
    return core_->call("ingest_document", {{"docPath", path.string()}, {"maxChunkSize", 500}, {"mode", mode}});
  }
  // The stages (and "!message" of failure events) of `seen` and of what
  // background work sends, until `last` arrives.
  Stages stages_until(const std::string& last, std::vector<state::Event> seen) {
    // On timeout the stages seen so far are returned, so the caller's comparison shows how far the
    // pass got.
    const auto end = std::chrono::steady_clock::now() + 60s;
    Stages out;
    while (std::chrono::steady_clock::now() < end) {
      // Taking events removes them from the host, so they are gathered in `seen`. A second wait
      // that starts again from the same answer does not see stages an earlier wait took.
      for (auto& e : core_->host().take_events()) seen.push_back(std::move(e));
      // The list is rebuilt from all of `seen` on every round; without the clear each round would
      // repeat the earlier stages.
      out.clear();
      for (const auto& e : seen) {
        if (e.name == "document_ingestion_stage") out.push_back(e.payload["stage"].get<std::string>());
        if (e.name == "document_ingestion_failed") out.push_back("!" + e.payload["message"].get<std::string>());
      }
      if (std::find(out.begin(), out.end(), last) != out.end()) return out;
      std::this_thread::sleep_for(5ms);
    }
    return out;
  }
  // Looks up by file name, not path. A lookup error is recorded as a test failure and gives "",
  // while a deleted document is expected to give an empty list without an error.
  std::string stored_text(const std::string& name) {
    auto guard = core_->state().vector_db->read();
    auto chunks = (*guard)->get_document_chunks(name);
    EXPECT_TRUE(chunks) << chunks.error();
    std::string text;
    for (const auto& c : chunks.value_or(std::vector<vector_db::DocumentChunk>{})) text += c.content;
    return text;
  }

  // core_ is declared after the hub, the reader and the directory, so it is destroyed before them.
  document_ocr::testing::OcrHub hub_;
  document_ocr::testing::ScriptedOcr ocr_;
  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
  fs::path pdf_;
};

TEST_F(OcrIngestionTest, HybridPdfChunksBecomeThePagesReadAndAFailedPassKeepsTheText) {
  hub_.place_files(dir_->path() / "data" / "model");
  ocr_.script().page_texts = {{1, "First page read."}, {2, "Second page read."}, {3, "Third page read."}};
  auto out = ingest(pdf_, "hybrid");
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_TRUE(out.value.is_null());
  // The answer comes after the pass was queued.
  Stages answered;
  for (const auto& e : out.events) {
    if (e.name == "document_ingestion_stage") answered.push_back(e.payload["stage"].get<std::string>());
  }
  // Stops the test before `begin() + 4` below could run past the end.
  ASSERT_GE(answered.size(), 4u);
  // Only the first four stages are fixed at this point: the background pass may already have added
  // running_hq to the answer's events.
  EXPECT_EQ(Stages(answered.begin(), answered.begin() + 4),
            (Stages{"queued_fast", "running_fast", "fast_ready", "queued_hq"}));
  EXPECT_EQ(stages_until("completed", out.events),
            (Stages{"queued_fast", "running_fast", "fast_ready", "queued_hq", "running_hq", "completed"}));
  EXPECT_EQ(text_without_spaces(stored_text("letter.pdf")),
            text_without_spaces("## Page 1\n\nFirst page read.\n\n## Page 2\n\nSecond page read.\n\n## Page 3\n\nThird page read."));

  // Set only after "completed" was seen, so the first document's pass cannot pick up this error.
  ocr_.script().ocr_error = "connection reset";
  const fs::path other = dir_->path() / "other.pdf";
  fs::copy_file(pdf_, other);
  auto failed = ingest(other, "hybrid");
  // The call still succeeds, because its answer covers the text pass and the queueing, not the
  // page pass that fails later.
  ASSERT_TRUE(failed.ok) << json::dump(failed.value);
  // The failure's own event comes last, just after its stage.
  const std::string why = "!failed to OCR document " + other.string() + ": connection reset";
  EXPECT_EQ(stages_until(why, failed.events),
            (Stages{"queued_fast", "running_fast", "fast_ready", "queued_hq", "running_hq", "failed", why}));
  // The text pass's chunks: the PDF's own words.
  EXPECT_THAT(stored_text("other.pdf"), ::testing::HasSubstr("Page 1 heading"));
}

TEST_F(OcrIngestionTest, ADocumentDeletedDuringThePassStaysDeleted) {
  hub_.place_files(dir_->path() / "data" / "model");
  // Page reading is held until the promise is set. If an ASSERT returns early, destroying the
  // promise also makes the future ready, so no waiter stays blocked.
  std::promise<void> release;
  ocr_.script().page_gate = release.get_future().share();
  auto out = ingest(pdf_, "hybrid");
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  // Deletion has to fall inside the pass, so it waits for running_hq; with the gate still closed,
  // this wait cannot swallow the final stage.
  stages_until("running_hq", out.events);
  auto deleted = core_->call("delete_document", {{"docPath", pdf_.string()}});
  ASSERT_TRUE(deleted.ok) << json::dump(deleted.value);
  release.set_value();
  auto seen = stages_until("completed", out.events);
  // Either ending is accepted. If the pass ends in "failed", the wait above runs to its deadline
  // and returns the list holding that stage.
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), "completed") != seen.end() ||
              std::find(seen.begin(), seen.end(), "failed") != seen.end());
  EXPECT_EQ(stored_text("letter.pdf"), "");
  auto names = core_->call("get_document_names", json::Value::object());
  EXPECT_THAT(json::dump(names.value), ::testing::Not(::testing::HasSubstr("letter.pdf")));
}

TEST_F(OcrIngestionTest, OcrOnlyFailuresAnswerTheErrorOrTheCancelledObject) {
  const fs::path notes = dir_->path() / "notes.txt";
  std::ofstream(notes) << "plain notes";
  auto text = ingest(notes, "ocr_only");
  // The answer carries the prefix "Error inserting document: ", while the failure event below has
  // the bare message.
  EXPECT_EQ(json::dump(text.value),
            R"({"error":"Error inserting document: failed to prepare document )" + notes.string() + "\"}");
  EXPECT_EQ(stages_until("failed", text.events),
            (Stages{"queued_hq", "running_hq", "failed", "!failed to prepare document " + notes.string()}));

  // The model files are fetched first; the user pauses that download.
  hub_.serve_weights_slowly();
  // An ocr_only call answers after its pass, download included, so it runs on another thread while
  // this one pauses the download.
  auto paused = std::async(std::launch::async, [&] { return ingest(pdf_, "ocr_only"); });
  const fs::path partial =
      download_manager::get_temp_file_path(document_ocr::required_ocr_model_paths(dir_->path() / "data" / "model")->weights);
  std::error_code ec;
  // Waits up to 30 seconds (3000 times 10 ms) for the first bytes. On error file_size returns the
  // largest value, which is above 0, so `ec` must be checked as well.
  for (int i = 0; i < 3000 && !(fs::file_size(partial, ec) > 0 && !ec); ++i) std::this_thread::sleep_for(10ms);
  std::string id;
  for (const auto& e : core_->state().downloads->registry->list_active_downloads()) {
    // The kind singles out the page reader's download; if none is active the id stays empty and
    // the test stops.
    if (e.kind == download_manager::DownloadKind::ocr_asset) id = e.download_id;
  }
  ASSERT_FALSE(id.empty());
  auto pause = core_->call("pause_download", {{"downloadId", id}});
  EXPECT_EQ(json::dump(pause.value), R"({"status":"paused"})");
  // An interrupted download answers an object with status "cancelled", not the "error" object of
  // the text file above.
  EXPECT_EQ(json::dump(paused.get().value),
            R"({"status":"cancelled","reason":"download_interrupted","message":"OCR asset download paused"})");
}

}  // namespace
}  // namespace olv::commands

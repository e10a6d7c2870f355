// ocr_document through the dispatcher on a headless core, with the scripted
// page reader and a loopback hub; and its error classification.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/commands/ocr_document.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using DocError = document_ocr::Error;
using document_ocr::OcrError;

// Runs the ocr_document command from JSON arguments to JSON answer and checks how errors map to an
// error_type. Each fixture test gets a fresh temporary directory and a core started on `data`
// below it, with the model files placed before the first call. call() flattens an outcome into one
// string, "ok " or "err " followed by the dumped value, so one comparison covers both success and
// payload. ocr_ scripts the page texts or a load error and records the calls it gets, while the
// request list of hub_ shows whether anything was fetched. The last test needs no core and calls
// the classifier directly.
class OcrDocumentCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "ocr-command");
    ASSERT_TRUE(dir) << dir.error();
    // The optional stays empty until here because creating the directory can fail, and SetUp is
    // where that can be reported; a fatal failure here also keeps the test body from running.
    dir_.emplace(std::move(*dir));
    auto core = app::HeadlessCore::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
    // This must be the `model` folder below the same data directory the core was started on.
    hub_.place_files(dir_->path() / "data" / "model");
  }

  // An error that is a plain JSON string keeps its quotes in the dump, so a refused argument reads
  // `err "invalid...` while a command failure reads `err {"error_type"...`.
  std::string call(std::string name, json::Value args) {
    auto out = core_->call(std::move(name), std::move(args));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }
  std::string ocr(json::Value request) { return call("ocr_document", {{"request", std::move(request)}}); }
  // The path goes into the expected JSON unescaped, so this only matches paths without quotes or
  // backslashes.
  static std::string render_failed(const fs::path& path) {
    return R"(err {"error_type":"document_render_failed","message":"failed to prepare document )" + path.string() +
           R"(","status":"error"})";
  }
  fs::path letter() const { return fs::path(OLV_OCR_FIXTURES) / "letter-3.pdf"; }

  // Members are destroyed in reverse order, so the core goes first, while the directory, the
  // scripted reader and the hub it may still use exist.
  document_ocr::testing::OcrHub hub_;
  document_ocr::testing::ScriptedOcr ocr_;
  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
};

TEST_F(OcrDocumentCommandTest, RequestsThatCannotBeReadOrOpenedAreRefused) {
  const fs::path text = dir_->path() / "a.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command looks at it.
  std::ofstream(text) << "notes";
  EXPECT_EQ(ocr({{"documentPath", text.string()}}), render_failed(text));
  const fs::path bare = dir_->path() / "notes";
  std::ofstream(bare) << "notes";
  EXPECT_EQ(ocr({{"documentPath", bare.string()}}), render_failed(bare));
  const fs::path missing = dir_->path() / "missing.pdf";
  EXPECT_EQ(ocr({{"documentPath", missing.string()}}), render_failed(missing));

  // In turn: a number for the path, no path at all, a null path and a negative page. Only the
  // prefix is compared, since the parser's own wording follows it.
  for (const auto& request : {json::Value{{"documentPath", 5}}, json::Value{{"prompt", "x"}},
                              json::Value{{"documentPath", nullptr}},
                              json::Value{{"documentPath", "a.pdf"}, {"pageNumbers", json::Value::array({-1})}}}) {
    EXPECT_THAT(ocr(request), ::testing::StartsWith("err \"invalid args `request` for command `ocr_document`: "))
        << request.dump();
  }
  EXPECT_TRUE(hub_.server.requests().empty());
}

// The fixture has three pages, so 0 and 4 are the nearest numbers outside the range; each bound
// has its own message under the same error_type.
TEST_F(OcrDocumentCommandTest, PageNumbersOutsideTheDocumentAreOutOfRange) {
  EXPECT_EQ(ocr({{"documentPath", letter().string()}, {"pageNumbers", json::Value::array({0})}}),
            R"(err {"error_type":"page_out_of_range","message":"Page numbers are 1-based and must be greater than zero","status":"error"})");
  EXPECT_EQ(ocr({{"documentPath", letter().string()}, {"pageNumbers", json::Value::array({4})}}),
            R"(err {"error_type":"page_out_of_range","message":"Requested page 4 is outside the rendered document","status":"error"})");
  EXPECT_TRUE(hub_.server.requests().empty());
}

TEST_F(OcrDocumentCommandTest, PagesComeBackInTheOrderAskedWithTheDefaultOrGivenPrompt) {
  // Page 2 is left out on purpose: it answers the scripted reader's default, "text of page 2". The
  // blanks around "one" show that page text is not trimmed.
  ocr_.script().page_texts = {{1, " one "}, {3, "three"}};
  EXPECT_EQ(ocr({{"documentPath", letter().string()}, {"pageNumbers", {3, 1}}}),
            R"(ok {"pages":[{"pageNumber":3,"text":"three"},{"pageNumber":1,"text":" one "}]})");
  // Taking the calls also empties the record; otherwise the loop after the next request would meet
  // these prompts again and fail.
  for (const auto& c : ocr_.script().take_calls()) EXPECT_EQ(c.prompt, "Read this page");

  // An empty prompt counts as given and does not fall back to the default. Null pageNumbers means
  // the whole document, whereas the empty array further down means no pages.
  EXPECT_EQ(ocr({{"documentPath", letter().string()}, {"prompt", ""}, {"pageNumbers", nullptr}}),
            R"(ok {"pages":[{"pageNumber":1,"text":" one "},{"pageNumber":2,"text":"text of page 2"},{"pageNumber":3,"text":"three"}]})");
  for (const auto& c : ocr_.script().take_calls()) EXPECT_EQ(c.prompt, "");
  EXPECT_EQ(ocr({{"documentPath", letter().string()}, {"pageNumbers", json::Value::array()}}), R"(ok {"pages":[]})");

  const std::string registry = call("get_internal_model_library_state_command", json::Value::object());
  EXPECT_THAT(registry, ::testing::HasSubstr(
                            R"({"modelId":"glm-ocr","displayName":"GLM-OCR","loadingStatus":"loaded","attributes":["vision","ocr"]})"));
  // The three requests above share one load of the reader.
  EXPECT_EQ(ocr_.script().loads, 1);
}

TEST_F(OcrDocumentCommandTest, ModelFailuresAreInferenceFailures) {
  ocr_.script().load_error = "bad weights";
  EXPECT_EQ(ocr({{"documentPath", letter().string()}}),
            R"(err {"error_type":"ocr_inference_failed","message":"failed to load dedicated OCR model: bad weights",)"
            R"("status":"error"})");
}

TEST(OcrErrorType, TheKindDecidesFirstThenTheTopLevelMessageInOrder) {
  // The folder name holds the phrase that marks a render failure, so a message quoting this path
  // would be misfiled if text were examined before the kind.
  const fs::path odd = "/data/failed to render page/w.gguf";
  struct Case {
    DocError error;
    std::string_view type;
  };
  // The fifth case fits two rules: its message starts with "failed to prepare document" but its
  // path contains "outside the rendered document". It yields page_out_of_range, so the page
  // phrases have to be tried before the render ones.
  const std::vector<Case> cases = {
      {DocError(OcrError::model_not_found_at(odd)), "ocr_model_not_configured"},
      {DocError(OcrError::mmproj_not_found_at(odd)), "ocr_model_not_configured"},
      {DocError("Page numbers are 1-based and must be greater than zero"), "page_out_of_range"},
      {DocError("Requested page 9 is outside the rendered document"), "page_out_of_range"},
      {DocError("x").context("failed to prepare document /outside the rendered document/a.txt"), "page_out_of_range"},
      {DocError("Extension (i.e. .pdf) is required!").context("failed to prepare document a"), "document_render_failed"},
      {DocError("bad").context("failed to render page 2 for OCR"), "document_render_failed"},
      // Only the top-level message counts.
      {DocError("failed to render page 2 for OCR").context("outer"), "ocr_inference_failed"},
      {DocError(OcrError{OcrError::download_paused, {}}), "ocr_inference_failed"},
      {DocError(OcrError{OcrError::download_cancelled, {}}), "ocr_inference_failed"},
      {DocError("failed to OCR document a.pdf: reset"), "ocr_inference_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_error_type(c.error), c.type) << c.error.full();
  EXPECT_EQ(json::dump(error_value("ocr_inference_failed", "OCR asset download paused")),
            R"({"error_type":"ocr_inference_failed","message":"OCR asset download paused","status":"error"})");
}

}  // namespace
}  // namespace olv::commands

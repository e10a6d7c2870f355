// The page OCR behind the ingestion's interface.

#include <gtest/gtest.h>

#include <fstream>

#include "src/document_ocr/ocr_pages.h"
#include "src/document_ocr/page_ocr_service.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "src/download_manager/downloads.h"
#include "src/state/headless_host.h"
#include "tools/testing/temp_dir.h"

namespace olv::document_ocr {
namespace {

namespace fs = std::filesystem;
using Kind = vector_db::PageOcrError::Kind;

// Checks that the service turns a document into one text under page headings, and that its errors
// keep a kind and a message. Each read gets the host and the shared downloads in its request, and
// the model files are placed before the first one. The error mapping is then tested on its own,
// without a hub or a backend.
TEST(PageOcrService, ReadsTheAskedPagesWithTheIngestionPromptIntoOneText) {
  testing::OcrHub hub;
  testing::ScriptedOcr ocr;
  auto dir = test::TempDir::create(OLV_TEST_TMP, "page-ocr-service");
  ASSERT_TRUE(dir) << dir.error();
  auto host = std::make_shared<state::HeadlessHost>(dir->path() / "data");
  // The application's sessions, as ingestion passes them.
  auto downloads = std::make_shared<download_manager::Downloads>();
  hub.place_files(dir->path() / "data" / "model");
  ocr.script().page_texts = {{1, "A\n"}, {3, "C"}};
  const fs::path letter = fs::path(OLV_OCR_FIXTURES) / "letter-3.pdf";

  auto some = page_ocr_service()->read_document({letter, {3, 1}, host, downloads});
  ASSERT_TRUE(some) << some.error().message;
  EXPECT_EQ(*some, "## Page 3\n\nC\n\n## Page 1\n\nA");
  // An empty list here means every page, unlike in ocr_document_pages, where it reads none. Page 2
  // has no scripted text and so gets the backend's default.
  auto all = page_ocr_service()->read_document({letter, {}, host, downloads});
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(*all, "## Page 1\n\nA\n\n## Page 2\n\ntext of page 2\n\n## Page 3\n\nC");
  for (const auto& call : ocr.script().take_calls()) EXPECT_EQ(call.prompt, kIngestionPrompt);

  const fs::path notes = dir->path() / "notes.txt";
  std::ofstream(notes) << "notes";
  auto text = page_ocr_service()->read_document({notes, {}, host, downloads});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, Kind::failed);
  // Only the top message crosses the interface; the cause about the extension does not appear in
  // it.
  EXPECT_EQ(text.error().message, "failed to prepare document " + notes.string());
}

TEST(PageOcrService, OnlyAPausedOrCancelledDownloadIsToldApart) {
  struct Case {
    Error error;
    Kind kind;
  };
  // The kind follows the typed OcrError: the two missing-file errors are typed as well but still
  // map to failed, as does a plain error with context.
  const std::vector<Case> cases = {
      {Error(OcrError{OcrError::download_paused, {}}), Kind::download_paused},
      {Error(OcrError{OcrError::download_cancelled, {}}), Kind::download_cancelled},
      {Error(OcrError::model_not_found_at("/m/w.gguf")), Kind::failed},
      {Error(OcrError::mmproj_not_found_at("/m/p.gguf")), Kind::failed},
      {Error("inner").context("failed to load dedicated OCR model"), Kind::failed},
  };
  for (const auto& c : cases) {
    auto mapped = to_page_ocr_error(c.error);
    EXPECT_EQ(mapped.kind, c.kind) << c.error.full();
    // For the error with context this is the outer text, without "inner".
    EXPECT_EQ(mapped.message, c.error.message());
  }
}

}  // namespace
}  // namespace olv::document_ocr

// The page pipeline against a Letter PDF printed by chromium, a scripted
// backend and a loopback hub holding the model files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "platform/crypto/base64.h"
#include "src/document_ocr/model_assets.h"
#include "src/document_ocr/ocr_backend.h"
#include "src/document_ocr/ocr_pages.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "src/state/headless_host.h"
#include "src/utils/internal_model_registry.h"
#include "tools/testing/temp_dir.h"

namespace olv::document_ocr {
namespace {

namespace fs = std::filesystem;
using testing::OcrHub;
using testing::ScriptedOcr;
using Pages = std::vector<OcrExtractedPage>;

// Runs documents through the page OCR and checks the pages or error that come back, the calls the
// scripted backend recorded and the requests the loopback hub received. The fixture gives each
// test a fresh data directory with the model files already in place, and its run() passes the same
// host and downloads to every call. A loaded model therefore carries over from one run to the next
// within a test, so the script's counters tell a reused model from one loaded again. The last test
// needs no fixture, since it joins pages held in memory.
struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from the IHDR chunk of a PNG sent as base64.
std::optional<PngSize> png_size(const std::string& base64) {
  auto bytes = crypto::base64_decode(base64);
  // The sizes end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type, then width
  // at 16 and height at 20. Shorter input would be read past its end.
  if (!bytes || bytes->size() < 24) return std::nullopt;
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(std::begin(signature), std::end(signature), bytes->begin())) return std::nullopt;
  // PNG stores numbers with the highest byte first: 00 00 04 FB is 4 * 256 + 251 = 1275.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{(*bytes)[at]} << 24) | (std::uint32_t{(*bytes)[at + 1]} << 16) |
           (std::uint32_t{(*bytes)[at + 2]} << 8) | std::uint32_t{(*bytes)[at + 3]};
  };
  return PngSize{be32(16), be32(20)};
}

// A copy of the entry as it is now, so a later status needs a new call. It is empty until a load
// has registered the model; tests that use -> on it do so after a successful run.
std::optional<utils::InternalModelLibraryEntry> registry_entry() {
  for (auto& entry : utils::list_internal_models()) {
    if (entry.model_id == kOcrModelId) return entry;
  }
  return std::nullopt;
}

class OcrPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = test::TempDir::create(OLV_TEST_TMP, "ocr-pages");
    ASSERT_TRUE(made) << made.error();
    dir_.emplace(std::move(*made));
    host_ = std::make_shared<state::HeadlessHost>(dir_->path() / "data");
    hub_.place_files(dir_->path() / "data" / "model");
    // The registry is not a member of the fixture, so an entry left by an earlier test in the same
    // process would break the check that a failed load registers nothing.
    utils::remove_internal_model(std::string(kOcrModelId));
  }

  fs::path letter() const { return fs::path(OLV_OCR_FIXTURES) / "letter-3.pdf"; }
  // The stream is a temporary that closes at the end of its statement, so the content is written
  // out before the path is returned.
  fs::path write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_->path() / name, std::ios::binary) << content;
    return dir_->path() / name;
  }
  // No list (nullopt) reads the whole document, while an empty list reads no page.
  Result<Pages> run(const fs::path& path, std::optional<std::vector<std::uint64_t>> pages,
                    std::string_view prompt = "Read this page") {
    return ocr_document_pages(host_, downloads_, path, pages, prompt);
  }

  OcrHub hub_;
  ScriptedOcr ocr_;
  std::optional<test::TempDir> dir_;
  std::shared_ptr<state::HeadlessHost> host_;
  download_manager::Downloads downloads_;
};

TEST_F(OcrPagesTest, ADocumentThatCannotBeOpenedIsNamedOnTop) {
  struct Case {
    std::string name;
    bool create;
    std::string inner;  // the start of the message under the top one
  };
  // A leading dot alone makes no extension, so ".pdf" fails like "README". "file." does have one,
  // but it is empty, hence the message that ends in nothing after the colon.
  const std::vector<Case> cases = {
      {"a.txt", true, "Extension invalid for OCR ingestion: txt"},
      {"README", true, "Extension (i.e. .pdf) is required!"},
      {".pdf", true, "Extension (i.e. .pdf) is required!"},
      {"file.", true, "Extension invalid for OCR ingestion: "},
      {"missing.pdf", false, "failed to access input document"},
  };
  for (const auto& c : cases) {
    const fs::path path = c.create ? write(c.name, "text") : dir_->path() / c.name;
    auto pages = run(path, std::nullopt);
    ASSERT_FALSE(pages) << c.name;
    EXPECT_EQ(pages.error().message(), "failed to prepare document " + path.string()) << c.name;
    // Stops the test before chain()[1] is read from a chain that holds no cause.
    ASSERT_GE(pages.error().chain().size(), 2u) << c.name;
    EXPECT_THAT(pages.error().chain()[1], ::testing::StartsWith(c.inner)) << c.name;
    EXPECT_FALSE(pages.error().ocr_error()) << c.name;
  }
  EXPECT_TRUE(hub_.server.requests().empty());
  EXPECT_EQ(ocr_.script().made, 0);
}

TEST_F(OcrPagesTest, PageNumbersAreCheckedBeforeAnythingIsFetchedOrLoaded) {
  // The valid page 1 comes first on purpose: the whole list is checked before any page is read, so
  // the later 0 still leaves the backend unmade.
  auto zero = run(letter(), std::vector<std::uint64_t>{1, 0});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().full(), "Page numbers are 1-based and must be greater than zero");
  // The letter has three pages, so 4 is the first number past its end.
  auto beyond = run(letter(), std::vector<std::uint64_t>{4});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().full(), "Requested page 4 is outside the rendered document");
  EXPECT_TRUE(hub_.server.requests().empty());
  EXPECT_EQ(ocr_.script().made, 0);
}

TEST_F(OcrPagesTest, PagesAreReadInTheOrderAskedOnePngAtA150DpiEach) {
  auto pages = run(letter(), std::vector<std::uint64_t>{3, 1});
  ASSERT_TRUE(pages) << pages.error().full();
  EXPECT_EQ(*pages, (Pages{{3, "text of page 3"}, {1, "text of page 1"}}));

  const auto calls = ocr_.script().take_calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::uint64_t expected_pages[] = {3, 1};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].prompt, "Read this page");
    ASSERT_EQ(calls[i].images.size(), 1u);
    EXPECT_EQ(calls[i].images[0].page_number, expected_pages[i]);
    EXPECT_EQ(calls[i].images[0].media_type, "image/png");
    auto size = png_size(calls[i].images[0].base64_data);
    ASSERT_TRUE(size);
    // Letter paper is 8.5 by 11 inches: 8.5 * 150 = 1275 and 11 * 150 = 1650.
    EXPECT_EQ(size->width, 1275u);
    EXPECT_EQ(size->height, 1650u);
    EXPECT_EQ(calls[i].options, ocr_settings());
  }
  // Pins the values themselves, since the comparisons with ocr_settings() would pass whatever it
  // returned.
  EXPECT_EQ(ocr_settings(), json::Value::parse(R"({"tokenWindow":32000,"allowThinking":false,"disableTools":true})"));
  // One load serves both pages, with the same settings as the calls.
  ASSERT_EQ(ocr_.script().load_settings.size(), 1u);
  EXPECT_EQ(ocr_.script().load_settings[0], ocr_settings());

  auto paths = required_ocr_model_paths(dir_->path() / "data" / "model");
  ASSERT_TRUE(paths);
  ASSERT_EQ(ocr_.script().files.size(), 1u);
  EXPECT_EQ(ocr_.script().files[0], std::pair(paths->weights, paths->mmproj));
  EXPECT_EQ(registry_entry(), (utils::InternalModelLibraryEntry{"glm-ocr", "GLM-OCR", "loaded", {"vision", "ocr"}}));
  // The files were in place: their sizes were compared, nothing fetched.
  EXPECT_EQ(hub_.requests("HEAD").size(), 2u);
  EXPECT_TRUE(hub_.requests("GET").empty());
}

TEST_F(OcrPagesTest, DocxPagesAreLaidOutAndSentOneImageEach) {
  auto pages = run(fs::path(OLV_OCR_FIXTURES) / "two-pages.docx", std::nullopt);
  ASSERT_TRUE(pages) << pages.error().full();
  EXPECT_EQ(*pages, (Pages{{1, "text of page 1"}, {2, "text of page 2"}}));
  const auto calls = ocr_.script().take_calls();
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].images.size(), 1u);
    EXPECT_EQ(calls[i].images[0].page_number, i + 1);
    auto size = png_size(calls[i].images[0].base64_data);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1275u);
    EXPECT_EQ(size->height, 1650u);
  }
  auto beyond = run(fs::path(OLV_OCR_FIXTURES) / "two-pages.docx", std::vector<std::uint64_t>{3});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().full(), "Requested page 3 is outside the rendered document");
}

TEST_F(OcrPagesTest, RepeatsAnUpperCaseExtensionAndAnEmptyPromptAreKept) {
  const fs::path upper = dir_->path() / "LETTER.PDF";
  fs::copy_file(letter(), upper);
  // Page 2 is read and returned twice rather than merged, and the empty prompt reaches the backend
  // instead of being replaced by a default.
  auto pages = run(upper, std::vector<std::uint64_t>{2, 2, 1}, "");
  ASSERT_TRUE(pages) << pages.error().full();
  EXPECT_EQ(*pages, (Pages{{2, "text of page 2"}, {2, "text of page 2"}, {1, "text of page 1"}}));
  for (const auto& call : ocr_.script().take_calls()) EXPECT_EQ(call.prompt, "");
}

TEST_F(OcrPagesTest, AnEmptyListStillLoadsTheModelAndReadsNothing) {
  auto pages = run(letter(), std::vector<std::uint64_t>{});
  ASSERT_TRUE(pages) << pages.error().full();
  EXPECT_TRUE(pages->empty());
  EXPECT_EQ(ocr_.script().loads, 1);
  EXPECT_TRUE(ocr_.script().take_calls().empty());
}

TEST_F(OcrPagesTest, ConcurrentRunsShareOneLoadAndAStoppedModelIsLoadedAgain) {
  // Lengthens the load so that the second run is likely to arrive while the first is still
  // loading. The counts below hold even if it arrives later, because the model is then already
  // loaded.
  ocr_.script().load_time = std::chrono::milliseconds(200);
  auto first = std::async(std::launch::async, [&] { return run(letter(), std::vector<std::uint64_t>{1}); });
  auto second = std::async(std::launch::async, [&] { return run(letter(), std::vector<std::uint64_t>{2}); });
  // Both runs must end before the counters are read. If this assertion leaves the test early, the
  // destructor of the other std::async future still waits for its thread, which uses the fixture.
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  EXPECT_EQ(ocr_.script().made, 1);
  EXPECT_EQ(ocr_.script().loads, 1);

  // Stands for the loaded model's server having ended: the next run must notice and make a second
  // backend instead of using the first.
  ++ocr_.script().server_ends;
  ASSERT_TRUE(run(letter(), std::vector<std::uint64_t>{1}));
  EXPECT_EQ(ocr_.script().made, 2);
  EXPECT_EQ(registry_entry()->loading_status, "loaded");
}

TEST_F(OcrPagesTest, AFailedLoadLeavesTheRegistryAndIsTriedAgainNextRun) {
  ocr_.script().load_error = "model file is not GGUF";
  auto failed = run(letter(), std::nullopt);
  ASSERT_FALSE(failed);
  // What callers show says what is wrong.
  EXPECT_EQ(failed.error().message(), "failed to load dedicated OCR model: model file is not GGUF");
  EXPECT_EQ(failed.error().full(), "failed to load dedicated OCR model: model file is not GGUF");
  EXPECT_FALSE(registry_entry());

  {
    // The script is shared with the backend, so it is changed under its mutex. The block ends
    // before the next run so that the lock is not held while the backend works.
    std::lock_guard held(ocr_.script().mutex);
    ocr_.script().load_error.reset();
  }
  ASSERT_TRUE(run(letter(), std::vector<std::uint64_t>{1}));
  // The failed attempt made one backend and the retry another, so a failure is not remembered.
  EXPECT_EQ(ocr_.script().made, 2);
  EXPECT_EQ(registry_entry()->loading_status, "loaded");
}

TEST_F(OcrPagesTest, AFailedOrEmptyAnswerEndsTheRunWithoutPages) {
  ocr_.script().ocr_error = "connection reset";
  auto failed = run(letter(), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "failed to OCR document " + letter().string() + ": connection reset");

  {
    std::lock_guard held(ocr_.script().mutex);
    ocr_.script().ocr_error.reset();
    ocr_.script().empty_answer = true;
  }
  // An empty answer counts as a failure of its page, so the error names page 2, while the
  // backend's own error above names only the document.
  auto empty = run(letter(), std::vector<std::uint64_t>{2});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().full(), "failed to OCR page 2 from " + letter().string() + ": OCR returned no text");
  // The loaded model stays for the next run.
  EXPECT_EQ(ocr_.script().made, 1);
}

TEST_F(OcrPagesTest, TheIngestionTextHeadsEachTrimmedPage) {
  ocr_.script().page_texts = {{1, "A"}, {2, " B "}, {3, "C"}};
  auto text = extract_document_text_with_ocr(host_, downloads_, letter());
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, "## Page 1\n\nA\n\n## Page 2\n\nB\n\n## Page 3\n\nC");
  for (const auto& call : ocr_.script().take_calls()) EXPECT_EQ(call.prompt, kIngestionPrompt);
  // The calls are compared with the constant itself, so only this length would show that its text
  // had grown or shrunk.
  EXPECT_EQ(kIngestionPrompt.size(), 84u);
}

TEST(JoinOcrPages, EmptyPagesKeepTheirHeadingAndTheWholeIsTrimmed) {
  // Page 1 gives its heading, a blank line and no text; the separator adds two more line breaks,
  // which makes four in a row. Page 2's text is trimmed to "B".
  EXPECT_EQ(join_ocr_pages({{1, ""}, {2, "\n B\t"}}), "## Page 1\n\n\n\n## Page 2\n\nB");
  // With nothing after it, the line breaks that follow the heading are trimmed away too.
  EXPECT_EQ(join_ocr_pages({{1, "  "}}), "## Page 1");
  EXPECT_EQ(join_ocr_pages({}), "");
}

}  // namespace
}  // namespace olv::document_ocr

/*
 * Renders fixture documents through DocumentRenderer and compares the outcome with pdftoppm, run
 * on the same PDF at the same resolution, or with exact error texts. Opening a document checks its
 * path and format, while damage inside a PDF and out-of-range pages come to light only in
 * page_count and render_page. Page PNGs are decoded again, so that pixels rather than compressed
 * bytes are compared. The peer's files go to a temporary directory, and the comparisons need
 * pdftoppm to be runnable.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "document-page-renderer/page_renderer/document_renderer.h"
#include "document-page-renderer/tests/doc_fixtures.h"
#include "platform/image/codec.h"
#include "tools/testing/temp_dir.h"

namespace olv::page_renderer {
namespace {

using doc::testing::fixture;

TEST(DocumentRenderer, CountsAndRendersPdfPagesLikePdftoppm) {
  auto renderer = DocumentRenderer::open(fixture("report.pdf"), 150.0f);
  ASSERT_TRUE(renderer) << renderer.error().full();
  EXPECT_EQ(renderer->format().kind, DocumentFormat::pdf);
  auto count = renderer->page_count();
  ASSERT_TRUE(count) << count.error().full();
  EXPECT_EQ(*count, 3u);

  auto page = renderer->render_page(0);
  ASSERT_TRUE(page) << page.error().full();
  EXPECT_EQ(page->index, 0u);
  // 8.5 x 11 inches at 150 DPI: 8.5 * 150 = 1275 and 11 * 150 = 1650.
  EXPECT_EQ(page->width, 1275u);
  EXPECT_EQ(page->height, 1650u);
  auto ours = image::decode_image(crypto::as_bytes(page->png));
  ASSERT_TRUE(ours) << ours.error();

  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "pdftoppm");
  ASSERT_TRUE(tmp);
  // pdftoppm counts pages from 1, so its page 1 is our index 0. With -singlefile it adds no page
  // number to the name, which makes the output exactly peer.png.
  doc::testing::run_ok({"pdftoppm", "-r", "150", "-png", "-f", "1", "-l", "1", "-singlefile",
                        fixture("report.pdf").string(), (*tmp / "peer").string()});
  const std::string peer_png = doc::testing::read_file(*tmp / "peer.png");
  auto peer = image::decode_image(crypto::as_bytes(peer_png));
  ASSERT_TRUE(peer) << peer.error();
  // One index walks both images below, so unequal sizes would pair the wrong pixels or read past
  // the smaller one.
  ASSERT_EQ(peer->width, ours->width);
  ASSERT_EQ(peer->height, ours->height);
  // Compare as grey levels whatever the channel layout of each file.
  auto grey = [](const image::Pixels& p, std::size_t i) {
    // The index counts pixels, not bytes; each image steps by its own channel count.
    const std::uint8_t* px = p.data.data() + i * p.channels;
    return p.channels >= 3 ? (px[0] + px[1] + px[2]) / 3.0 : px[0];
  };
  double diff = 0;
  // A blank page would differ little from a mostly white peer, so at least one dark pixel must be
  // seen as well.
  bool ink = false;
  const std::size_t n = static_cast<std::size_t>(ours->width) * ours->height;
  for (std::size_t i = 0; i < n; ++i) {
    diff += std::abs(grey(*ours, i) - grey(*peer, i));
    ink = ink || grey(*ours, i) < 128;
  }
  EXPECT_TRUE(ink);
  // The mean may be off by two grey levels of 255, which leaves room for small differences at
  // glyph edges.
  EXPECT_LE(diff / static_cast<double>(n), 2.0);
  EXPECT_EQ(grey(*ours, 0), 255.0);  // white paper
}

// The paper is laid under partly covered pixels exactly as poppler's own
// tool lays it: the same bytes, page for page.
TEST(DocumentRenderer, PdfPixelsAreThePeersToTheByte) {
  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "pdftoppm");
  ASSERT_TRUE(tmp);
  for (const char* name : {"translucent.pdf", "report.pdf"}) {
    auto renderer = DocumentRenderer::open(fixture(name), 100.0f);
    ASSERT_TRUE(renderer);
    auto page = renderer->render_page(0);
    ASSERT_TRUE(page) << page.error().full();
    auto ours = image::decode_image(crypto::as_bytes(page->png));
    ASSERT_TRUE(ours) << ours.error();
    // Without -png the tool writes a PPM, whose samples can be compared with no second decoder in
    // between.
    doc::testing::run_ok({"pdftoppm", "-r", "100", "-f", "1", "-l", "1", "-singlefile", fixture(name).string(),
                          (*tmp / "peer").string()});
    // A binary PPM: "P6", width, height, 255, one white-space byte, then RGB.
    const std::string ppm = doc::testing::read_file(*tmp / "peer.ppm");
    // The header is built from our own size, so the prefix check also proves that the peer's page
    // has the same width and height.
    const std::string header = fmt::format("P6\n{} {}\n255\n", ours->width, ours->height);
    ASSERT_TRUE(ppm.starts_with(header)) << name;
    // With three channels, sample i of ours and byte i of the PPM body are the same colour of the
    // same pixel.
    ASSERT_EQ(ours->channels, 3u) << name;
    const std::string peer = ppm.substr(header.size());
    ASSERT_EQ(peer.size(), ours->data.size()) << name;
    std::size_t differing = 0;
    // Plain char may be signed: without the cast a byte of 255 could read as -1 and count as
    // different.
    for (std::size_t i = 0; i < peer.size(); ++i) differing += static_cast<std::uint8_t>(peer[i]) != ours->data[i];
    EXPECT_EQ(differing, 0u) << name;
  }
}

// A page whose size at the resolution is not a whole number of pixels is
// rounded up, as the peer rounds it (A4 at 150 DPI: 1240.2 x 1753.9).
TEST(DocumentRenderer, PageSizesRoundUpLikePdftoppm) {
  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "pdftoppm");
  ASSERT_TRUE(tmp);
  for (float dpi : {150.0f, 72.0f, 100.0f}) {
    auto renderer = DocumentRenderer::open(fixture("hyphens.pdf"), dpi);
    ASSERT_TRUE(renderer);
    auto page = renderer->render_page(0);
    ASSERT_TRUE(page) << page.error().full();
    doc::testing::run_ok({"pdftoppm", "-r", fmt::format("{}", dpi), "-png", "-singlefile",
                          fixture("hyphens.pdf").string(), (*tmp / "peer").string()});
    // Each resolution overwrites peer.png, so it has to be read before the next turn of the loop.
    auto peer = image::decode_image(crypto::as_bytes(doc::testing::read_file(*tmp / "peer.png")));
    ASSERT_TRUE(peer) << peer.error();
    EXPECT_EQ(page->width, peer->width) << dpi;
    EXPECT_EQ(page->height, peer->height) << dpi;
  }
}

TEST(DocumentRenderer, FailuresNameTheirCause) {
  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "renderer");
  ASSERT_TRUE(tmp);
  const auto dir = tmp->path();
  std::ofstream(dir / "x.txt") << "text";
  std::ofstream(dir / "noext") << "text";
  // A name that is only a leading dot and letters has no extension for std::filesystem, so this
  // one fails like noext does.
  std::ofstream(dir / ".pdf") << "text";
  // The extension is acceptable here, so the refusal must come from the check that the path is a
  // regular file. m.pdf is deliberately left uncreated.
  std::filesystem::create_directory(dir / "d.pdf");

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "x.txt", "unsupported file extension: .txt"},
      {dir / "noext", "unable to determine document format from " + (dir / "noext").string()},
      {dir / ".pdf", "unable to determine document format from " + (dir / ".pdf").string()},
      {dir / "d.pdf", "input document is not a file: " + (dir / "d.pdf").string()},
      {dir / "m.pdf", "failed to access input document " + (dir / "m.pdf").string()},
  };
  for (const auto& c : cases) {
    auto r = DocumentRenderer::open(c.path, 150.0f);
    ASSERT_FALSE(r) << c.path;
    // message() is the outer text alone; full(), used below, appends the cause from the system.
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto missing = ensure_input_exists(dir / "m.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "failed to access input document " + (dir / "m.pdf").string() + ": No such file or directory");
  // These files do not exist: the format comes from the name alone, whatever the case of its
  // letters.
  EXPECT_EQ(DocumentFormat::from_path("A.PDF")->kind, DocumentFormat::pdf);
  EXPECT_EQ(DocumentFormat::from_path("b.DocX")->kind, DocumentFormat::docx);

  auto renderer = DocumentRenderer::open(fixture("report.pdf"), 150.0f);
  ASSERT_TRUE(renderer);
  // Index 3 is one past the last of the three pages; the message counts from 1 and so says 4.
  auto beyond = renderer->render_page(3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "Requested page 4 is outside the rendered document");
  // An absurd resolution is refused before any pixel is allocated.
  auto huge = DocumentRenderer::open(fixture("report.pdf"), 9000.0f);
  // Opening accepts the resolution, and the refusal comes from render_page. At 9000 DPI the page
  // would be 76500 x 99000 pixels.
  ASSERT_TRUE(huge);
  EXPECT_FALSE(huge->render_page(0));

  auto docx = DocumentRenderer::open(fixture("pandoc.docx"), 150.0f);
  ASSERT_TRUE(docx);
  auto count = docx->page_count();
  ASSERT_TRUE(count) << count.error().message();
  // The count is also the first index out of range, so no fixed number of pages is assumed for the
  // converted document.
  auto past = docx->render_page(*count);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), fmt::format("Requested page {} is outside the rendered document", *count + 1));
}

// Each load reports poppler's messages for that very load, also when two
// broken files load at the same time on two threads.
TEST(DocumentRenderer, LoadFailuresCarryTheReadersOwnMessage) {
  auto tmp = olv::test::TempDir::create(OLV_TEST_TMP, "pdfload");
  ASSERT_TRUE(tmp);
  const auto garbage = *tmp / "garbage.pdf";
  std::ofstream(garbage) << std::string(4000, 'z');
  const auto truncated = fixture("truncated.pdf");

  auto message = [](const std::filesystem::path& p) {
    auto r = DocumentRenderer::open(p, 72.0f);
    // Opening succeeds even for a broken PDF; the load, and with it the failure, happens in
    // page_count.
    EXPECT_TRUE(r);
    auto count = r->page_count();
    EXPECT_FALSE(count) << p;
    return count ? std::string() : count.error().message();
  };
  const std::string alone_truncated = message(truncated);
  const std::string alone_garbage = message(garbage);
  const std::string prefix = "failed to load PDF " + truncated.string() + ": ";
  ASSERT_TRUE(alone_truncated.starts_with(prefix)) << alone_truncated;
  EXPECT_GT(alone_truncated.size(), prefix.size());
  ASSERT_TRUE(alone_garbage.starts_with("failed to load PDF " + garbage.string() + ": ")) << alone_garbage;
  // The paths differ, so whole messages would differ in any case. Only the reader's own words
  // after the prefix are compared.
  EXPECT_NE(alone_truncated.substr(prefix.size()), alone_garbage.substr(alone_garbage.find(": ") + 2));

  // Repeated rounds give the two loads many chances to overlap; a message leaking from one to the
  // other would break the match with the text each file gave alone.
  for (int round = 0; round < 20; ++round) {
    std::string a, b;
    std::thread ta([&] { a = message(truncated); });
    std::thread tb([&] { b = message(garbage); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, alone_truncated);
    EXPECT_EQ(b, alone_garbage);
  }
}

}  // namespace
}  // namespace olv::page_renderer

/*
 * Tests the path from a document to stored chunks: splitting Markdown under a character limit,
 * choosing an extractor by extension, embedding the chunks, and inserting or replacing them in a
 * store. The splitter tests share one helper that checks size, trimming and that no text is lost,
 * so they need not fix exact cut positions. Extraction tests write small files to a temporary
 * folder and compare complete error texts. Store tests use an in-memory store, with a fake model
 * where embeddings are examined.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/url/utf8.h"
#include "src/vector_db/chunking/markdown_splitter.h"
#include "src/vector_db/document_services.h"
#include "src/vector_db/document_text.h"
#include "src/vector_db/tests/test_store.h"
#include "tools/testing/temp_dir.h"

namespace olv::vector_db {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). The letter "щ" is 0xD1 0x89;
// only the first counts, giving 1.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string without_space(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  }
  return out;
}

// Every chunk fits, is trimmed, and together they hold the text's every
// non-white-space character in order.
void expect_faithful(std::string_view text, const std::vector<std::string>& chunks, std::size_t max) {
  // White space is removed on both sides of the comparison because trimming and splitting may drop
  // it. Any lost, repeated or reordered text still makes the joined strings differ.
  std::string joined;
  for (const std::string& c : chunks) {
    EXPECT_LE(code_points(c), max) << c;
    // This must stop the helper, since front() and back() on an empty string are undefined.
    ASSERT_FALSE(c.empty());
    EXPECT_NE(c.front(), ' ');
    EXPECT_NE(c.back(), '\n');
    joined += without_space(c);
  }
  EXPECT_EQ(joined, without_space(text));
}

TEST(MarkdownSplitter, KeepsTheLargestUnitsThatFit) {
  const std::string doc =
      "# First\n\nAlpha paragraph one. It has two sentences.\n\n## Sub\n\nBeta text here.\n\n"
      "# Second\n\n- item one\n- item two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  // Room for everything: one chunk, trimmed.
  auto whole = split_markdown(doc, 10000).value();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], std::string(trim_white_space(doc)));

  // Room for a top-level section: the split falls on the second heading.
  auto sections = split_markdown(doc, 90).value();
  // The first section takes 78 characters with its closing blank line and the second 63. Each fits
  // in 90 but the 141 together do not, so the cut has to fall between them.
  expect_faithful(doc, sections, 90);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_TRUE(sections[0].starts_with("# First")) << sections[0];
  EXPECT_TRUE(sections[1].starts_with("# Second")) << sections[1];

  // Smaller: sentences and words still never cross the limit.
  for (std::size_t max : {30u, 12u, 5u, 1u}) expect_faithful(doc, split_markdown(doc, max).value(), max);
}

TEST(MarkdownSplitter, CountsCharactersNotBytes) {
  std::string text;
  // The sentence has 44 characters with its final space, so 120 copies make 5280 and must give
  // several chunks of at most 500. Its Cyrillic letters take two bytes each, which shows a limit
  // that counted bytes.
  for (int i = 0; i < 120; ++i) text += "Съешь же ещё этих мягких французских булок. ";
  auto chunks = split_markdown(text, 500).value();
  expect_faithful(text, chunks, 500);
  EXPECT_GT(chunks.size(), 1u);
  // A word longer than the limit is cut between characters, never inside one.
  const std::string word(40, 'x');
  const std::string cyr = "щщщщщщщщщщщщщщщщщщщщ";
  for (const std::string& w : {word, cyr}) {
    auto pieces = split_markdown(w, 7).value();
    expect_faithful(w, pieces, 7);
    // A cut inside a two-byte letter would leave broken UTF-8, so every piece has to come back
    // from sanitising unchanged.
    for (const auto& p : pieces) EXPECT_EQ(url::sanitize_utf8(p), p);
  }
}

TEST(MarkdownSplitter, LongTextsAreSplitInPiecesAndLoseNothing) {
  // Past the 16 MiB piece: cut at a blank line, at a line end, or inside a
  // line of two-byte characters that has neither.
  std::string paragraphs, lines;
  // The bound is 17 MiB, or 17825792 bytes, just over the 16777216 of one piece, so each text
  // needs at least one cut between pieces while the test stays affordable.
  for (int i = 0; paragraphs.size() <= (std::size_t{17} << 20); ++i) {
    paragraphs += "Paragraph " + std::to_string(i) + " says a few words.\n\n";
  }
  for (int i = 0; lines.size() <= (std::size_t{17} << 20); ++i) lines += "line " + std::to_string(i) + "\n";
  std::string one_line;
  while (one_line.size() <= (std::size_t{17} << 20)) one_line += "щ";
  // Pointers spare a copy of each large string.
  for (const std::string* text : {&paragraphs, &lines, &one_line}) {
    auto chunks = split_markdown(*text, 4000).value();
    expect_faithful(*text, chunks, 4000);
    for (const auto& c : chunks) ASSERT_EQ(url::sanitize_utf8(c), c);
  }
}

TEST(MarkdownSplitter, EdgeInputs) {
  EXPECT_EQ(split_markdown("abc", 0).error(), "maxChunkSize must be greater than 0");
  EXPECT_TRUE(split_markdown("", 10).value().empty());
  // U+00A0 here and U+3000 below are trimmed as white space too, so text made up of such
  // characters yields no chunks rather than an empty one.
  EXPECT_TRUE(split_markdown(" \n\t\u00a0 \n", 10).value().empty());
  EXPECT_EQ(split_markdown("\u00a0 word \u3000", 10).value(), std::vector<std::string>{"word"});
}

// No converter given: only this process's HTML converter.
const DocumentServices defaults = with_defaults({});

struct Files {
  olv::test::TempDir dir = olv::test::TempDir::create(OLV_TEST_TMP, "doc-text").value();
  std::filesystem::path write(const std::string& name, std::string_view content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed back.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
};

TEST(DocumentText, ExtensionRules) {
  struct Case {
    std::string path;
    std::string answer;  // the extension, or the error
  };
  // A final dot gives an empty extension, which differs from having none: "file." succeeds with
  // "". A name that merely starts with a dot has none, and an extension that is not valid UTF-8 is
  // refused in the same words.
  for (const Case& c : std::vector<Case>{{"/x/Report.PDF", "pdf"},
                                         {"notes.Docx", "docx"},
                                         {"data.tar.gz", "gz"},
                                         {"file.", ""},
                                         {"README", "Extension (i.e. .pdf) is required!"},
                                         {"/x/.pdf", "Extension (i.e. .pdf) is required!"},
                                         {"/", "Extension (i.e. .pdf) is required!"},
                                         {"a.\xff", "Extension (i.e. .pdf) is required!"}}) {
    auto ext = normalized_extension(c.path);
    EXPECT_EQ(ext ? *ext : ext.error(), c.answer) << c.path;
  }
  EXPECT_TRUE(supports_ocr_ingestion("a.DOCX"));
  EXPECT_TRUE(supports_ocr_ingestion("b.pdf"));
  EXPECT_FALSE(supports_ocr_ingestion("c.pptx"));
  EXPECT_FALSE(supports_ocr_ingestion("README"));
  // None of these files is created, yet the error concerns the extension, so the extension is
  // judged before the file is opened.
  EXPECT_EQ(extract_document_text_markdown("data.tar.gz", defaults).error(), "Extension invalid: gz");
  EXPECT_EQ(extract_document_text_markdown("file.", defaults).error(), "Extension invalid: ");
  EXPECT_EQ(extract_document_text_markdown("notes.txt", defaults).error(), "Extension invalid: txt");
}

TEST(DocumentText, RoutesByExtension) {
  Files f;
  EXPECT_EQ(extract_document_text_markdown(f.write("t.csv", "\n a,b\n1,2 \n\n"), defaults).value(), "a,b\n1,2");
  // A blank page is an empty success at this stage; it becomes an error only when chunks are
  // prepared from it.
  EXPECT_EQ(extract_document_text_markdown(f.write("blank.html", " \n\t "), defaults).value(), "");
  EXPECT_EQ(extract_document_text_markdown(f.dir / "missing.csv", defaults).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(extract_document_text_markdown(f.write("bad.csv", "a\xff"), defaults).error(),
            "stream did not contain valid UTF-8");
  auto html =
      extract_document_text_markdown(f.write("p.HTM", "<p>Hello <b>there</b></p><script>var x;</script>"), defaults);
  ASSERT_TRUE(html) << html.error();
  EXPECT_NE(html->find("Hello"), std::string::npos);
  // Script content must not end up in the text that gets embedded.
  EXPECT_EQ(html->find("var x"), std::string::npos);

  // Without the converters, PDF and DOCX say which file failed.
  const auto pdf = f.write("a.pdf", "%PDF");
  EXPECT_EQ(extract_document_text_markdown(pdf, defaults).error(),
            "failed to convert PDF " + pdf.string() + " to Markdown");

  // The converted text must hold 20 non-white-space characters.
  std::string answer;
  DocumentServices s;
  // The lambda captures answer by reference, so each later assignment changes what the converter
  // returns without rebuilding the services.
  s.convert_pdf = [&](const std::filesystem::path&) -> std::expected<std::string, std::string> { return answer; };
  s = with_defaults(std::move(s));
  // Ten digits and nine make 19 counted characters, one short; the no-break space does not help.
  // The second answer has ten and ten, exactly 20, and passes.
  answer = "\n  0123456789 012345678\u00a0 \n";
  EXPECT_EQ(extract_document_text_markdown(pdf, s).error(),
            "Markdown extraction produced too little content for " + pdf.string());
  answer = "\n  0123456789 0123456789\u00a0 \n";
  EXPECT_EQ(extract_document_text_markdown(pdf, s).value(), "0123456789 0123456789");
}

TEST(DocumentText, PreparedChunksCarrySeqMetadataAndStopOnAFailedEmbedding) {
  auto model = std::make_shared<test::LetterModel>();
  VectorDB store = test::memory_store(model);
  const std::string text = "One sentence here. Two sentence here. Three sentence here.";
  // The three sentences have 18, 18 and 20 characters. None can share a chunk under the limit of
  // 20, and the last fits exactly, hence three chunks.
  auto chunks = prepare_document_chunks(store, "n.csv", text, 20, DocumentInsertMetadata{"label", "ext", false});
  ASSERT_TRUE(chunks) << chunks.error();
  ASSERT_EQ(chunks->size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const TextEmbeddingChunk& c = (*chunks)[i];
    EXPECT_EQ(c.seq, i);
    EXPECT_EQ(c.file_name, "n.csv");
    EXPECT_EQ(c.source, std::optional<std::string>("label"));
    EXPECT_EQ(c.extension_id, std::optional<std::string>("ext"));
    // A flag of false is carried as no value rather than as a stored false.
    EXPECT_FALSE(c.hidden_from_document_list.has_value());
    EXPECT_EQ(c.similarity, 0);
    // Stored with the storage prefix.
    EXPECT_EQ(c.embedding, test::LetterModel::letters(std::string(kStoragePrefix) + c.content));
  }

  EXPECT_EQ(prepare_document_chunks(store, "blank.html", " \n", 20, std::nullopt).error(),
            "Document extraction produced no chunks for blank.html");
  // The test keeps its own pointer to the model, so it can reset the count and make the second
  // chunk's embedding fail. The whole call then returns the error instead of the first chunk
  // alone.
  model->calls = 0;
  model->fail_on_call = 2;
  EXPECT_EQ(prepare_document_chunks(store, "n.csv", text, 20, std::nullopt).error(), "embedding failed");
}

TEST(DocumentText, TextWritesInsertOrReplace) {
  VectorDB store = test::memory_store();
  ASSERT_TRUE(insert_document_text(store, "/a/x.csv", "first text", 100));
  ASSERT_TRUE(insert_document_text(store, "/b/x.csv", "second text", 100));
  // Documents are keyed by file name without the folder, so two paths ending in x.csv add to the
  // same document. Replacing through a third folder removes both earlier chunks and leaves one.
  EXPECT_EQ(store.get_document_chunks("x.csv").value().size(), 2u);
  ASSERT_TRUE(replace_document_text_with_metadata(store, "/c/x.csv", "third", 100, std::nullopt));
  auto chunks = store.get_document_chunks("x.csv").value();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].content, "third");
  // The root path has no file name to serve as the key, so nothing can be stored under it.
  EXPECT_EQ(insert_document_text(store, "/", "t", 100).error(), "should have a filename");
}

}  // namespace
}  // namespace olv::vector_db

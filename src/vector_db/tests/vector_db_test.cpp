/*
 * Exercises the store through its public calls, on an in-memory database and with letter-count
 * vectors in place of a real model. The tests cover how inserts, replaces and deletes treat chunks
 * that share a file name, how extension snapshots are kept apart from user chunks, how a
 * generation number stops an outdated replace, and how retrieval ranks and filters. The last ones
 * check file name extraction and the stored record form. Each test builds its own store, so no
 * state passes between them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "src/vector_db/chat_document_store.h"
#include "src/vector_db/tests/test_store.h"

namespace olv::vector_db {
namespace {

using test::chunk;
using test::memory_store;

// Renders each chunk as "seq:content", for example "0:old one", so one comparison covers both
// order and text. It is a template because it needs only those two members, whatever else the
// chunk type holds.
template <class Chunk>
std::vector<std::string> contents(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(std::to_string(c.seq) + ":" + c.content);
  return out;
}

TEST(VectorDb, InsertKeepsEarlierSeriesAndReadsInSeqOrder) {
  VectorDB store = memory_store();
  // Inserted out of order on purpose: reading sorts by seq.
  ASSERT_TRUE(store.insert_prepared_document_chunks("a.pdf", {chunk("a.pdf", "two", 2), chunk("a.pdf", "zero", 0),
                                                              chunk("a.pdf", "one", 1)}));
  // The second series reuses seq 0 to 2 under the same name. Insert adds to what is there, so six
  // chunks are expected and each seq appears twice.
  ASSERT_TRUE(store.insert_prepared_document_chunks("a.pdf", {chunk("a.pdf", "x0", 0), chunk("a.pdf", "x1", 1),
                                                              chunk("a.pdf", "x2", 2)}));
  auto chunks = store.get_document_chunks("a.pdf");
  ASSERT_TRUE(chunks) << chunks.error();
  ASSERT_EQ(chunks->size(), 6u);
  // Only the seq values are compared with fixed ones: which of two chunks with equal seq comes
  // first is not laid down here.
  std::vector<std::uint32_t> seqs;
  for (const auto& c : *chunks) seqs.push_back(c.seq);
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2}));
  // 26 letter counts plus one slot for all other characters.
  EXPECT_EQ((*chunks)[0].embedding.size(), 27u);
  // The read without embeddings gives the same chunks in the same order, and
  // it is what chat's document seam hands out.
  EXPECT_EQ(contents(store.get_document_texts("a.pdf").value()), contents(*chunks));
  EXPECT_EQ(contents(*vector_store_documents(store)->get_document_chunks("a.pdf").value()), contents(*chunks));
  EXPECT_TRUE(store.get_document_texts("none.pdf").value().empty());
  EXPECT_EQ(store.get_document_names().value(), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(store.count_document_chunks("a.pdf").value(), 6u);
  EXPECT_EQ(store.count_document_chunks("none.pdf").value(), 0u);
}

TEST(VectorDb, FailedReplaceKeepsTheOldChunks) {
  VectorDB store = memory_store();
  ASSERT_TRUE(store.insert_prepared_document_chunks("r.csv", {chunk("r.csv", "old one", 0), chunk("r.csv", "old two", 1)}));
  // The second record cannot be stored (its text is not UTF-8): the delete
  // that already ran inside the transaction must be undone.
  auto replaced = store.replace_prepared_document_chunks(
      "r.csv", {chunk("r.csv", "new one", 0), chunk("r.csv", std::string("bad \xff text"), 1)});
  ASSERT_FALSE(replaced);
  // Neither the delete nor the valid first record "new one" may leave a trace: the replace takes
  // effect as a whole or not at all.
  EXPECT_EQ(contents(store.get_document_chunks("r.csv").value()),
            (std::vector<std::string>{"0:old one", "1:old two"}));

  // The result has two levels: the expected says whether the call failed, and the bool inside says
  // whether the chunks were written. Both have to be checked.
  auto good = store.replace_prepared_document_chunks("r.csv", {chunk("r.csv", "new", 0)});
  ASSERT_TRUE(good) << good.error();
  EXPECT_TRUE(*good);
  EXPECT_EQ(contents(store.get_document_chunks("r.csv").value()), std::vector<std::string>{"0:new"});
}

// Builds a chunk whose source and extension id match an ExtensionScope, and which is hidden from
// the document list. The defaults belong to scope "ext.one"; a chunk for another scope has to pass
// its extension id.
TextEmbeddingChunk snapshot_chunk(std::string content, std::uint32_t seq, std::string extension = "ext.one") {
  TextEmbeddingChunk c = chunk("notes.md", std::move(content), seq);
  c.source = std::string(kSnapshotSource);
  c.extension_id = std::move(extension);
  c.hidden_from_document_list = true;
  return c;
}

TEST(VectorDb, SnapshotsAndUserChunksOfOneNameStayApart) {
  VectorDB store = memory_store();
  // The scopes share the source label and differ only in the extension id, so that id alone must
  // keep their chunks apart.
  const ExtensionScope one{"ext.one", std::string(kSnapshotSource)};
  const ExtensionScope two{"ext.two", std::string(kSnapshotSource)};
  ASSERT_TRUE(store.insert_prepared_document_chunks("notes.md", {chunk("notes.md", "user", 0)}));
  // Nothing is stored for this scope yet, so the replace acts as a first insert.
  ASSERT_TRUE(store.replace_extension_document_chunks("notes.md", one, {snapshot_chunk("snap a", 0)}));
  ASSERT_TRUE(store.replace_extension_document_chunks("notes.md", two, {snapshot_chunk("other ext", 0, "ext.two")}));

  // A second snapshot replaces only that extension's own chunks.
  ASSERT_TRUE(store.replace_extension_document_chunks("notes.md", one,
                                                      {snapshot_chunk("snap b0", 0), snapshot_chunk("snap b1", 1)}));
  // Three of the four chunks have seq 0, and their order among themselves is not fixed, so the
  // strings are sorted before comparing.
  auto all = contents(store.get_document_chunks("notes.md").value());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"0:other ext", "0:snap b0", "0:user", "1:snap b1"}));
  // Hidden snapshots do not list the name; the user's chunk does.
  EXPECT_EQ(store.get_document_names().value(), std::vector<std::string>{"notes.md"});

  // The user's replace and delete spare the snapshots.
  ASSERT_TRUE(store.replace_prepared_document_chunks("notes.md", {chunk("notes.md", "user again", 0)}));
  // The argument is a path of which only the last component matters, so a file in another
  // directory with the same name removes the user chunk too.
  ASSERT_TRUE(store.delete_document("/elsewhere/notes.md"));
  all = contents(store.get_document_chunks("notes.md").value());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"0:other ext", "0:snap b0", "1:snap b1"}));
  EXPECT_TRUE(store.get_document_names().value().empty());

  // Deleting by scope removes both "snap" chunks of ext.one and leaves the chunk of ext.two,
  // although they share the file name.
  ASSERT_TRUE(store.delete_extension_document("notes.md", one));
  EXPECT_EQ(contents(store.get_document_chunks("notes.md").value()), std::vector<std::string>{"0:other ext"});
}

TEST(VectorDb, DeleteOfTheNameStopsAnOlderPendingReplace) {
  VectorDB store = memory_store();
  ASSERT_TRUE(store.insert_prepared_document_chunks("d.pdf", {chunk("d.pdf", "text pass", 0)}));
  // The generation is taken when the slow pass begins, before the delete. The delete moves the
  // name to a newer generation, so the replace carrying the old number must not bring the document
  // back.
  const std::uint64_t started = store.document_generation("d.pdf");
  ASSERT_TRUE(store.delete_document("d.pdf"));
  auto late = store.replace_prepared_document_chunks("d.pdf", {chunk("d.pdf", "ocr pass", 0)}, started);
  // Being outdated is not an error: the call succeeds, reports false and writes nothing.
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  EXPECT_TRUE(store.get_document_chunks("d.pdf").value().empty());
  // A pass started after the delete writes.
  EXPECT_TRUE(store.replace_prepared_document_chunks("d.pdf", {chunk("d.pdf", "new", 0)},
                                                     store.document_generation("d.pdf")).value());
}

TEST(VectorDb, RetrievalScoresEveryAllowedChunkOrTheKBest) {
  VectorDB store = memory_store();
  // As letter counts, "aaaa" is 4 in the slot of a, "abab" is 2 and 2 in the slots of a and b, and
  // "zzzz" is 4 in the slot of z, sharing no letter with the query.
  ASSERT_TRUE(store.insert_prepared_document_chunks(
      "a.txt", {chunk("a.txt", "aaaa", 0), chunk("a.txt", "abab", 1), chunk("a.txt", "zzzz", 2)}));
  ASSERT_TRUE(store.insert_prepared_document_chunks("b.txt", {chunk("b.txt", "aaaa", 0)}));

  // An empty list of names allows no document at all rather than every document, and an unknown
  // name gives no hits rather than an error.
  EXPECT_TRUE(store.retrieve_by_vector(test::LetterModel::letters("aaaa"), {}).value().empty());
  EXPECT_TRUE(store.retrieve_by_vector(test::LetterModel::letters("aaaa"), {"missing.txt"}).value().empty());

  auto all = store.retrieve_by_vector(test::LetterModel::letters("aaaa"), {"a.txt"});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  for (const auto& hit : *all) {
    EXPECT_EQ(hit.file_name, "a.txt");
    // Hits come back without their vectors; callers get the similarity instead.
    EXPECT_TRUE(hit.embedding.empty());
    if (hit.content == "aaaa") {
      // The vectors are not of unit length (the plain dot product here would be 16), so a score of
      // 1 shows that similarity depends on direction only.
      EXPECT_NEAR(hit.similarity, 1.0, 1e-6);
    } else if (hit.content == "zzzz") {
      EXPECT_NEAR(hit.similarity, 0.0, 1e-6);
    }
  }

  // The query counts 3 a and 1 b. Its cosine is about 0.95 with "aaaa", 0.89 with "abab" and 0
  // with "zzzz", so the two places go to the "aaaa" chunks, one from each file.
  auto best = store.retrieve_by_vector(test::LetterModel::letters("aaab"), {"a.txt", "b.txt"}, 2);
  ASSERT_TRUE(best);
  ASSERT_EQ(best->size(), 2u);
  EXPECT_GE((*best)[0].similarity, (*best)[1].similarity);
  for (const auto& hit : *best) EXPECT_NE(hit.content, "zzzz");

  // The text form embeds the query with the model first.
  auto by_text = store.retrieve_documents("aaaa", {"b.txt"});
  ASSERT_TRUE(by_text) << by_text.error();
  ASSERT_EQ(by_text->size(), 1u);
  // The threshold is loose because the retrieval prefix adds its own letters to the query vector,
  // so even identical text does not score 1.
  EXPECT_GT(by_text->front().similarity, 0.5);
}

TEST(VectorDb, ModelCreationFailureReachesTheSearch) {
  VectorDB store(test::memory_app_db(), "", [](const std::filesystem::path&) {
    return std::expected<std::shared_ptr<TextEmbeddingModel>, std::string>(std::unexpected("no model files"));
  });
  // The factory's error text must arrive unchanged at the caller of the search, and the failed
  // attempt must not leave the store claiming to have a model.
  EXPECT_EQ(store.retrieve_documents("q", {"a"}).error(), "no model files");
  EXPECT_FALSE(store.has_model());
}

TEST(VectorDb, ListShowsVisibleNamesOnceInByteOrder) {
  VectorDB store = memory_store();
  // The flag has three states: absent and false both mean visible, and only true hides the name.
  auto with_hidden = [](std::string name, std::optional<bool> hidden) {
    TextEmbeddingChunk c = chunk(std::move(name), "x", 0);
    c.hidden_from_document_list = hidden;
    return c;
  };
  ASSERT_TRUE(store.insert_prepared_document_chunks("b.csv", {with_hidden("b.csv", std::nullopt)}));
  ASSERT_TRUE(store.insert_prepared_document_chunks("a.csv", {with_hidden("a.csv", false)}));
  ASSERT_TRUE(store.insert_prepared_document_chunks("B.csv", {with_hidden("B.csv", std::nullopt)}));
  ASSERT_TRUE(store.insert_prepared_document_chunks("h.csv", {with_hidden("h.csv", true)}));
  // A second chunk for "a.csv" makes the name occur twice in the table, while the list must show
  // it once.
  ASSERT_TRUE(store.insert_prepared_document_chunks("a.csv", {with_hidden("a.csv", std::nullopt)}));
  // Byte order puts uppercase first: 'B' is 0x42 and 'a' is 0x61. A case-insensitive sort would
  // give a different list.
  EXPECT_EQ(store.get_document_names().value(), (std::vector<std::string>{"B.csv", "a.csv", "b.csv"}));
}

TEST(VectorDb, DeleteNeedsAFileName) {
  VectorDB store = memory_store();
  EXPECT_EQ(store.delete_document("/").error(), "should have a filename");
  // Deleting a name that has no chunks succeeds, so callers need not check for it first.
  EXPECT_TRUE(store.delete_document("/x/never-written.pdf"));
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  // A trailing slash or "/." is ignored, while a path ending in ".." has no file name. The byte
  // 0xff is not valid UTF-8 and is replaced by U+FFFD, written here as its three bytes.
  for (const Case& c : std::vector<Case>{{"/a/b/report.pdf", "report.pdf"},
                                         {"report.pdf", "report.pdf"},
                                         {"/a/dir/", "dir"},
                                         {"/a/x.pdf/.", "x.pdf"},
                                         {"/a/..", std::nullopt},
                                         {"", std::nullopt},
                                         {"/", std::nullopt},
                                         {"/a/b\xff.pdf", "b\xef\xbf\xbd.pdf"}}) {
    auto name = file_name_from_path(c.path);
    if (c.name) {
      // value_or turns an unexpected error into a plain mismatch, where value() would throw and
      // end the remaining cases.
      EXPECT_EQ(name.value_or("<error>"), *c.name) << c.path;
    } else {
      EXPECT_FALSE(name) << c.path;
    }
  }
}

TEST(VectorDb, StoredRecordsReadInEveryIdShape) {
  using docstore::Document;
  // All five ids name the same record, key "k1" in the chunk table, as text and as the different
  // object shapes.
  const std::vector<Document> ids = {
      "text_embedding_chunk:k1",
      Document{{"tb", "text_embedding_chunk"}, {"id", {{"String", "k1"}}}},
      Document{{"tb", "text_embedding_chunk"}, {"id", "k1"}},
      Document{{"table", "text_embedding_chunk"}, {"key", {{"String", "k1"}}}},
      Document{{"table", "text_embedding_chunk"}, {"key", {{"string", "k1"}}}},
  };
  for (const Document& id : ids) {
    // The record also leaves out content and embedding, sets the optionals to null and carries an
    // unknown member, so each pass checks the tolerant reading along with the id.
    Document record = {{"id", id}, {"fileName", "f"}, {"seq", 3}, {"source", nullptr}, {"extensionId", nullptr},
                       {"hiddenFromDocumentList", nullptr}, {"unknown", 1}};
    auto chunk = read_chunk(record);
    ASSERT_TRUE(chunk) << id.dump() << ": " << chunk.error();
    EXPECT_EQ(chunk->id, std::optional<std::string>("k1")) << id.dump();
    EXPECT_EQ(chunk->seq, 3u);
    EXPECT_FALSE(chunk->source || chunk->extension_id || chunk->hidden_from_document_list);
    EXPECT_TRUE(chunk->content.empty());
  }
  // Tolerance covers missing members, not wrong types: a number given as text is an error, and so
  // is a record that is not an object.
  EXPECT_EQ(read_chunk(Document{{"seq", "3"}}).error(), "invalid type: string \"3\", expected u32");
  EXPECT_FALSE(read_chunk(Document::array()));

  // The written form holds every key, absent optionals as null.
  TextEmbeddingChunk c = chunk("f.csv", "t", 1);
  // The chunk has no id, so eight keys are expected and "id" is not among them. The comparison
  // includes their order, which must be the order of writing.
  Document written = write_chunk(c);
  std::vector<std::string> keys;
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"embedding", "fileName", "content", "similarity", "seq", "source",
                                            "extensionId", "hiddenFromDocumentList"}));
  EXPECT_TRUE(written["source"].is_null());
}

}  // namespace
}  // namespace olv::vector_db

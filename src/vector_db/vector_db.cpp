/*
 * Stores document chunks in one table and finds them again by name or by similarity. A write takes
 * the name's lock, then read access to the database slot, and then changes rows; the filters built
 * at the top decide which rows of the name it may touch. Reads of a name's chunks skip that lock
 * and match on the file name alone, so they see user and extension chunks alike. A text query
 * passes through the lazily created model and then joins the vector search. Database slot, model
 * and lock table sit in one shared state, so copies of the object work on the same ones.
 */
#include "src/vector_db/vector_db.h"

#include <algorithm>
#include <iterator>

#include "platform/url/utf8.h"
#include "src/vector_db/embedding/onnx_text_embedding_model.h"

namespace olv::vector_db {

namespace {

using docstore::Document;
using docstore::Filter;

// Embeddings live in the table's BLOB column, so scoring never parses JSON.
const docstore::TableOptions kChunkTableOptions{"embedding"};

Filter name_is(std::string_view file_name) { return Filter::eq("fileName", std::string(file_name)); }

// The user's view of a name: everything but extension snapshots.
Filter user_chunks(std::string_view file_name) {
  return name_is(file_name) && !Filter::eq("source", std::string(kSnapshotSource));
}

// All three fields must match, so two sources of one extension under the same name are replaced
// and deleted independently.
Filter scoped_chunks(std::string_view file_name, const ExtensionScope& scope) {
  return name_is(file_name) && Filter::eq("extensionId", scope.extension_id) && Filter::eq("source", scope.source);
}

// Inserts every record through the table (of a transaction); the first
// failure ends it.
Result<void> insert_all(const docstore::Table& table, const std::vector<TextEmbeddingChunk>& chunks) {
  for (const TextEmbeddingChunk& chunk : chunks) {
    // The database gives every record a new key; the embedding goes packed.
    auto created = table.create(write_chunk(chunk, /*embedding=*/false), chunk.embedding);
    // Rows created before the failure are still in the transaction at this point; the caller has
    // to cancel it to take them out again.
    if (!created) return std::unexpected(created.error().message);
    // What the database stored must read back as a record.
    if (auto back = read_chunk(*created); !back) return std::unexpected(back.error());
  }
  return {};
}

}  // namespace

// The result is a view into the argument and lives no longer than its bytes. For example "/a/b/./"
// loses its slash, then "/.", and yields "b", while "/" and "/." end with an empty component and
// yield none.
std::optional<std::string_view> last_path_component(std::string_view path) {
  // Trailing separators and "." components name the same entry.
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    // Reached when no "/." was cut in this round. After a cut the loop starts over, since "a//."
    // becomes "a/" and has a new trailing slash to drop.
    break;
  }
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

Result<std::string> file_name_from_path(const std::filesystem::path& path) {
  auto last = last_path_component(path.native());
  if (!last) return std::unexpected(std::string("should have a filename"));
  // Replacing invalid bytes can map two different paths to one stored name, and from then on they
  // count as the same document.
  return url::sanitize_utf8(*last);
}

// The shared state is what lets the const methods create the model and add locks: constness covers
// the pointer, not what it points to. An empty slot or an empty factory is replaced here, so later
// code can dereference the one and call the other without a check.
VectorDB::VectorDB(state::AppDbSlot db, std::filesystem::path model_dir, EmbeddingModelFactory make_model)
    : shared_(std::make_shared<Shared>()) {
  // No slot reads as a database that is not open, never as a crash.
  shared_->db = db ? std::move(db) : state::make_optional_slot<docstore::Session>();
  shared_->model_dir = std::move(model_dir);
  shared_->make_model = make_model ? std::move(make_model) : onnx_text_embedding_model_factory();
}

Result<ModelAccess> VectorDB::get_or_init_model() const {
  {
    // The inner block ends this read guard before the slot is written below. Were it still held,
    // the write would wait for a reader on its own thread.
    ModelAccess access = shared_->model->read();
    if (*access) return access;
  }
  // Creation runs with no guard held, so a slow model load does not block has_model. A failure
  // leaves the slot empty, and the next call tries again.
  auto created = shared_->make_model(shared_->model_dir);
  if (!created) return std::unexpected(std::move(created.error()));
  *shared_->model->write() = std::move(*created);
  return shared_->model->read();
}

bool VectorDB::has_model() const { return *shared_->model->read() != nullptr; }

// The table's mutex covers just the lookup, so a long write to one name does not hold up other
// names. Callers get shared ownership of the lock and must take its mutex themselves. Names
// compare byte for byte, and a name seen for the first time gets a lock with generation 0.
std::shared_ptr<DocumentWriteLock> VectorDB::get_document_write_lock(std::string_view file_name) const {
  std::lock_guard lock(shared_->locks_mutex);
  auto it = shared_->locks.find(file_name);
  if (it == shared_->locks.end()) {
    it = shared_->locks.emplace(std::string(file_name), std::make_shared<DocumentWriteLock>()).first;
  }
  return it->second;
}

// Take this number before preparing chunks in the background and hand it to
// replace_prepared_document_chunks afterwards. It waits for a running write to the same name, so
// it never reads a delete half way.
std::uint64_t VectorDB::document_generation(std::string_view file_name) const {
  auto lock = get_document_write_lock(file_name);
  std::lock_guard guard(lock->mutex);
  return lock->generation;
}

// The lock follows file_name, which is not compared with the names inside the chunks; callers must
// keep the two equal, or the rows are written under another name's lock.
Result<void> VectorDB::insert_prepared_document_chunks(std::string_view file_name,
                                                       const std::vector<TextEmbeddingChunk>& chunks) const {
  auto lock = get_document_write_lock(file_name);
  std::lock_guard guard(lock->mutex);
  // Order matters here and in the other writers: the name's lock comes first, then the database
  // slot, then the transaction. Locals are destroyed in reverse, so the transaction object is gone
  // before the slot and the lock are released.
  auto db = shared_->db->read();
  if (!db->has_value()) return std::unexpected(std::string("The app database is not open"));
  // One transaction: the chunks land together or not at all.
  auto tx = (*db)->new_session().begin();
  if (!tx) return std::unexpected(tx.error().message);
  if (auto r = insert_all(tx->table(kChunkTable, kChunkTableOptions), chunks); !r) {
    (void)tx->cancel();
    return r;
  }
  if (auto r = tx->commit(); !r) {
    (void)tx->cancel();
    return std::unexpected(r.error().message);
  }
  return {};
}

// Shared core of both replaces. True means committed, false means the document was deleted since
// the given generation, and an error means the replacement did not go through. An empty chunk list
// is allowed and simply removes the old rows.
Result<bool> VectorDB::replace_where(std::string_view file_name, const Filter& old_chunks,
                                     const std::vector<TextEmbeddingChunk>& chunks,
                                     std::optional<std::uint64_t> generation) const {
  auto lock = get_document_write_lock(file_name);
  std::lock_guard guard(lock->mutex);
  // Checked under the lock, so no delete can slip in between the check and the commit. Example: a
  // pass notes generation 3, a user delete makes it 4, and the late replace compares 3 with 4 and
  // returns before opening a transaction. A replace itself leaves the count alone.
  if (generation && *generation != lock->generation) return false;
  auto db = shared_->db->read();
  if (!db->has_value()) return std::unexpected(std::string("The app database is not open"));
  // A session of its own, so the transaction shares nothing with other users.
  auto tx = (*db)->new_session().begin();
  if (!tx) return std::unexpected(tx.error().message);
  // Removal and inserts report through one result, so a failure in either reaches the single
  // cancel below and the removed rows come back with it.
  Result<void> written = [&]() -> Result<void> {
    const docstore::Table table = tx->table(kChunkTable, kChunkTableOptions);
    if (auto removed = table.remove_where(old_chunks); !removed) return std::unexpected(removed.error().message);
    return insert_all(table, chunks);
  }();
  if (!written) {
    // When the cancel fails too, the message carries both errors, the cancel's first, so the
    // original cause is not lost.
    if (auto cancelled = tx->cancel(); !cancelled) {
      return std::unexpected(cancelled.error().message + ": failed to cancel replace document transaction after error: " +
                             written.error());
    }
    return std::unexpected(written.error());
  }
  if (auto committed = tx->commit(); !committed) {
    (void)tx->cancel();
    return std::unexpected(committed.error().message);
  }
  return true;
}

Result<bool> VectorDB::replace_prepared_document_chunks(std::string_view file_name,
                                                        const std::vector<TextEmbeddingChunk>& chunks,
                                                        std::optional<std::uint64_t> generation) const {
  // With the user filter, extension snapshots of the same name stay in place next to the new
  // chunks.
  return replace_where(file_name, user_chunks(file_name), chunks, generation);
}

Result<void> VectorDB::replace_extension_document_chunks(std::string_view file_name, const ExtensionScope& scope,
                                                         const std::vector<TextEmbeddingChunk>& chunks) const {
  // No generation is passed, so the stale check is skipped and a success can only be true; that is
  // why the bool is dropped.
  auto replaced = replace_where(file_name, scoped_chunks(file_name, scope), chunks, std::nullopt);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  return {};
}

// With `bump` set, writes prepared earlier for this name become stale. User deletes set it;
// extension deletes do not, so removing a snapshot does not discard a pending write of the user's
// document.
Result<void> VectorDB::delete_where(std::string_view file_name, const Filter& where, bool bump) const {
  auto lock = get_document_write_lock(file_name);
  std::lock_guard guard(lock->mutex);
  // Counted before the database is looked at, so the delete also stops a pending first write of a
  // document that has no rows yet. The count stays raised even if a later step fails.
  if (bump) ++lock->generation;
  auto db = shared_->db->read();
  if (!db->has_value()) return std::unexpected(std::string("The app database is not open"));
  const docstore::Table table = (*db)->table(kChunkTable, kChunkTableOptions);
  // A delete that finds nothing writes nothing, not even an empty write
  // transaction. Every writer of the name's chunks holds its lock, held
  // here, so none comes between the count and the delete.
  auto found = table.count(where);
  if (!found) return std::unexpected(found.error().message);
  if (*found == 0) return {};
  auto removed = table.remove_where(where);
  if (!removed) return std::unexpected(removed.error().message);
  return {};
}

Result<void> VectorDB::delete_document(const std::filesystem::path& path) const {
  auto name = file_name_from_path(path);
  if (!name) return std::unexpected(std::move(name.error()));
  return delete_document_by_name(*name);
}

Result<void> VectorDB::delete_document_by_name(std::string_view file_name) const {
  return delete_where(file_name, user_chunks(file_name), true);
}

Result<void> VectorDB::delete_extension_document(std::string_view file_name, const ExtensionScope& scope) const {
  return delete_where(file_name, scoped_chunks(file_name, scope), false);
}

// Because the filter is the name alone, extension snapshots come back with the user's chunks. Two
// sets of chunks may then use the same seq, and nothing here orders such equals.
Result<std::vector<Document>> VectorDB::chunk_rows(std::string_view file_name, std::vector<std::string> fields) const {
  auto db = shared_->db->read();
  if (!db->has_value()) return std::unexpected(std::string("query error: the app database is not open"));
  docstore::Query query;
  query.where = name_is(file_name);
  query.order_by = {{"seq", docstore::Order::asc}};
  query.fields = std::move(fields);
  auto found = (*db)->table(kChunkTable, kChunkTableOptions).select(query);
  if (!found) return std::unexpected("query error: " + found.error().message);
  return std::move(*found);
}

Result<std::vector<DocumentChunk>> VectorDB::get_document_chunks(std::string_view file_name) const {
  auto rows = chunk_rows(file_name, {"content", "seq", "embedding"});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<DocumentChunk> out;
  out.reserve(rows->size());
  for (const Document& row : *rows) {
    auto chunk = read_chunk(row);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    out.push_back({std::move(chunk->content), chunk->seq, std::move(chunk->embedding)});
  }
  return out;
}

Result<std::vector<DocumentChunkText>> VectorDB::get_document_texts(std::string_view file_name) const {
  auto rows = chunk_rows(file_name, {"content", "seq"});
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<DocumentChunkText> out;
  out.reserve(rows->size());
  // The loop variable is not const because the text is moved out of each row; the rows are local
  // and not used again.
  for (Document& row : *rows) {
    auto content = row.find("content");
    auto seq = row.find("seq");
    // The range check keeps the cast to 32 bits from dropping high bits. A row that fails any of
    // these tests is left to read_chunk, which converts it or gives the error.
    if (content != row.end() && content->is_string() && seq != row.end() && seq->is_number_unsigned() &&
        seq->get<std::uint64_t>() <= UINT32_MAX) {
      // The usual row: read in place, without the general record reader.
      out.push_back({std::move(content->get_ref<std::string&>()), static_cast<std::uint32_t>(seq->get<std::uint64_t>())});
      continue;
    }
    auto chunk = read_chunk(row);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    out.push_back({std::move(chunk->content), chunk->seq});
  }
  return out;
}

Result<std::vector<TextEmbeddingChunk>> VectorDB::retrieve_documents(std::string_view query,
                                                                    const std::vector<std::string>& allowed_documents,
                                                                    std::optional<std::uint8_t> k) const {
  std::vector<float> vector;
  {
    auto model = get_or_init_model();
    if (!model) return std::unexpected(std::move(model.error()));
    // The first dereference opens the expected, the second the read guard. Holding the guard keeps
    // the model in the slot while it embeds.
    auto embedded = (**model)->embed_for_retrieval(query);
    if (!embedded) return std::unexpected("embed_for_retrieval error: " + embedded.error());
    vector = std::move(*embedded);
  }  // the model is released before the database is touched
  return retrieve_by_vector(vector, allowed_documents, k ? std::optional<std::size_t>(*k) : std::nullopt);
}

Result<std::vector<TextEmbeddingChunk>> VectorDB::retrieve_by_vector(std::span<const float> query,
                                                                    const std::vector<std::string>& allowed_documents,
                                                                    std::optional<std::size_t> k) const {
  // No allowed names means no hits, not an unrestricted search.
  if (allowed_documents.empty()) return std::vector<TextEmbeddingChunk>{};
  // One query per name, so each reads its rows through the file-name index.
  std::vector<std::string> names = allowed_documents;
  // Sorting brings equal names together for unique(); a name left in twice would return its chunks
  // twice.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // The lambda limits how long the database slot is held: it is released before the rows are
  // turned into records.
  Result<std::vector<docstore::Scored>> rows = [&]() -> Result<std::vector<docstore::Scored>> {
    auto db = shared_->db->read();
    if (!db->has_value()) return std::unexpected(std::string("query error: the app database is not open"));
    const docstore::Table table = (*db)->table(kChunkTable, kChunkTableOptions);
    std::vector<docstore::Scored> all;
    for (const std::string& name : names) {
      // Asking each name for its own best k is enough, since the overall best k cannot hold more
      // than k rows of one name. With k = 2, names scoring 0.9, 0.5 and 0.8, 0.7 give four rows,
      // and the merge keeps 0.9 and 0.8.
      auto found = table.select_similar("embedding", query, name_is(name), k, {"fileName", "content", "seq"},
                                        k.has_value());
      if (!found) return std::unexpected("query error: " + found.error().message);
      std::move(found->begin(), found->end(), std::back_inserter(all));
    }
    if (k) {
      std::stable_sort(all.begin(), all.end(), [](const docstore::Scored& a, const docstore::Scored& b) {
        // Cosine similarity is never below -1, so -2 puts rows without a score last. Equal scores
        // keep the order of the sorted names.
        return a.similarity.value_or(-2.0) > b.similarity.value_or(-2.0);
      });
      if (all.size() > *k) all.resize(*k);
    }
    return all;
  }();
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<TextEmbeddingChunk> out;
  out.reserve(rows->size());
  for (docstore::Scored& row : *rows) {
    TextEmbeddingChunk hit;
    auto name = row.doc.find("fileName");
    auto content = row.doc.find("content");
    auto seq = row.doc.find("seq");
    if (name != row.doc.end() && name->is_string() && content != row.doc.end() && content->is_string() &&
        seq != row.doc.end() && seq->is_number_unsigned() && seq->get<std::uint64_t>() <= UINT32_MAX) {
      // The usual row: read in place, without the general record reader.
      hit.file_name = std::move(name->get_ref<std::string&>());
      hit.content = std::move(content->get_ref<std::string&>());
      hit.seq = static_cast<std::uint32_t>(seq->get<std::uint64_t>());
    } else {
      auto chunk = read_chunk(row.doc);
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      hit.file_name = std::move(chunk->file_name);
      hit.content = std::move(chunk->content);
      hit.seq = chunk->seq;
    }
    // A row without a score is reported as 0, although the sort above ranked it below every scored
    // row.
    hit.similarity = static_cast<float>(row.similarity.value_or(0.0));
    out.push_back(std::move(hit));
  }
  return out;
}

Result<std::vector<std::string>> VectorDB::get_document_names() const {
  auto db = shared_->db->read();
  if (!db->has_value()) return std::unexpected(std::string("the app database is not open"));
  docstore::Query query;
  // This tests single chunks, so a name with both hidden and visible chunks is still listed.
  query.where = !Filter::eq("hiddenFromDocumentList", true);
  query.order_by = {{"fileName", docstore::Order::asc}};
  query.fields = {"fileName"};
  auto rows = (*db)->table(kChunkTable, kChunkTableOptions).select(query);
  if (!rows) return std::unexpected(rows.error().message);
  std::vector<std::string> names;
  for (const Document& row : *rows) {
    auto chunk = read_chunk(row);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    // Comparing with the last name is enough because the rows arrive sorted: a, a, b becomes a, b.
    // Without the order_by, repeats could slip through.
    if (names.empty() || names.back() != chunk->file_name) names.push_back(std::move(chunk->file_name));
  }
  return names;
}

Result<std::uint32_t> VectorDB::count_document_chunks(std::string_view file_name) const {
  auto db = shared_->db->read();
  if (!db->has_value()) return std::unexpected(std::string("the app database is not open"));
  // Hidden chunks and snapshots count too, so a name missing from get_document_names can still
  // have a count above zero.
  auto n = (*db)->table(kChunkTable, kChunkTableOptions).count(name_is(file_name));
  if (!n) return std::unexpected(n.error().message);
  return static_cast<std::uint32_t>(*n);
}

}  // namespace olv::vector_db

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/error.h"
#include "platform/docstore/filter.h"
#include "platform/docstore/record_id.h"

struct sqlite3_stmt;

namespace olv::docstore {

namespace detail {
class Pool;
class Connection;
struct Pinned;
struct Borrowed;
}  // namespace detail

// How a table handle stores its records.
struct TableOptions {
  // A field kept out of the JSON text, in a BLOB column of packed float32
  // values: a write whose field is an array of numbers stores it there (as
  // float32), reads give it back as the list, and select_similar scores it
  // without parsing JSON. Every handle on the table should name it.
  std::string vector_field;
};

struct Scored {
  Document doc;
  std::optional<double> similarity;  // none: the field holds no usable vector
};

// One schemaless table of a session's database, or of a transaction. Records are
// JSON objects addressed by key. Every record read back carries its own id under
// "id" (text "table:key"); content given to a write may carry the same id, which
// is not stored, and fails when it names another record.
//
// Writes create the table; reads, deletes and updates of a table that was never
// written nor defined fail with "The table '<name>' does not exist".
class Table {
 public:
  const std::string& name() const { return name_; }

  // Idempotent schema statements.
  Result<void> define() const;
  // An index over fields (paths as in Filter; "id" is the key, already unique).
  // `covered` fields are kept in the index as well (after the indexed ones and
  // with the key), so that a select reading only those (Query::fields) and
  // ordered by the indexed fields never loads the records themselves.
  Result<void> define_index(std::string_view index, const std::vector<std::string>& fields,
                            bool unique = false, const std::vector<std::string>& covered = {}) const;
  // Removes an index define_index made, when it exists (a schema that replaced it).
  Result<void> drop_index(std::string_view index) const;

  Result<std::optional<Document>> get(std::string_view key) const;
  // Fails with ErrorCode::record_exists when the key is taken.
  Result<Document> create(std::string_view key, Document content) const;
  // The key comes from the content's "id" when it names this table, else a new random key.
  Result<Document> create(Document content) const;
  // As create(content) with the table's vector field given packed, which
  // spares building it as JSON; the answer leaves the field out.
  Result<Document> create(Document content, std::span<const float> vector) const;
  // As create(content) from the content's compact JSON text, made by the
  // caller's own writer and stored as it is (a large record is spared being
  // built as a document and dumped): one JSON object without "id", checked no
  // further than its braces. Tables with a vector field refuse it. Answers the
  // new record's id.
  Result<std::string> create_text(const std::string& text) const;
  // Creates the record or replaces its whole content.
  Result<Document> upsert(std::string_view key, Document content) const;
  // Sets the patch's top-level fields on an existing record (a null value stores
  // null); nullopt when there is no such record.
  Result<std::optional<Document>> merge(std::string_view key, Document patch) const;
  // Appends `item` to the end of the array `field` of an existing record (a
  // missing field becomes [item]); with `unless_present`, only when the array
  // holds no equal value. A field that is not an array fails. The record's
  // stored text is edited where the array ends rather than parsed and written
  // out whole, so long arrays cost one scan. Answers none when there is no
  // such record, else whether the item was appended.
  Result<std::optional<bool>> append(std::string_view key, std::string_view field, const Document& item,
                                     bool unless_present) const;
  // True when a record was removed.
  Result<bool> remove(std::string_view key) const;

  Result<std::vector<Document>> select(const Query& query = {}) const;
  // The stored text of each matching record (its id not in it), in the
  // query's order, handed to `row` while the read runs: the views last until
  // `row` returns, and `row` answering false ends the read. For callers that
  // decode records straight from their text, which spares building
  // documents. Query::fields and tables with a vector field are refused.
  Result<void> select_text(const Query& query,
                           const std::function<bool(std::string_view key, std::string_view text)>& row) const;
  // The key of each matching record, in byte order, handed to `key` while the
  // read runs (the view lasts until `key` returns; false ends the read). Reads
  // the table's key index only, never the records.
  Result<void> select_keys(const Filter& where, const std::function<bool(std::string_view key)>& key) const;
  // The stored text of one record; none when there is no such record.
  Result<std::optional<std::string>> get_text(std::string_view key) const;
  // The record that get or select gives for a stored text of this table.
  Result<Document> read_text(std::string_view key, std::string_view text) const;
  Result<std::int64_t> count(const Filter& where = {}) const;
  // Applies `change` to every matching record (id included, which must stay) and
  // writes them back, all or none. Answers the number of matching records.
  Result<std::size_t> update_where(const Filter& where, const std::function<void(Document&)>& change) const;
  Result<std::size_t> remove_where(const Filter& where) const;

  // Matching records with the cosine similarity of `field` (a stored array of
  // numbers) to `vector`, best first; records without a usable vector come last.
  // With `fields`, each record holds only its id and those fields (as
  // Query::fields), so large records are not read whole. Without
  // `best_first` (and without a limit) the rows come in the table's order,
  // which spares sorting them.
  Result<std::vector<Scored>> select_similar(std::string_view field, std::span<const float> vector,
                                             const Filter& where = {},
                                             std::optional<std::size_t> limit = std::nullopt,
                                             const std::vector<std::string>& fields = {},
                                             bool best_first = true) const;

 private:
  friend class Session;
  friend class Transaction;
  friend class SideLists;
  Table(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Pinned> pinned, std::string name,
        std::optional<Error> error, TableOptions options = {});

  Result<detail::Borrowed> borrow() const;
  Result<std::vector<Document>> select_fields(const Query& query) const;
  // The id and the listed fields of the current row, read from the columns
  // after the key (column 1 on).
  Result<Document> read_fields(sqlite3_stmt* stmt, std::string_view key, const std::vector<std::string>& fields) const;
  Result<void> define_on(detail::Connection& conn) const;
  Result<void> ensure_vector_column(detail::Connection& conn) const;
  Result<void> insert(std::string_view key, const std::string& text, const std::optional<std::string>& vec) const;
  // The vector field's packed values taken out of a write's content; none when
  // the table has no vector field or the content's field is not numbers.
  std::optional<std::string> take_vector(Document& content) const;
  void attach_vector(Document& doc, sqlite3_stmt* stmt, int column) const;
  // Stores a whole record over the existing one (vector field split off).
  Result<void> write_back(detail::Connection& conn, std::string_view key, Document doc) const;
  // The SQL of a field's value as read by select_fields.
  std::string field_column(std::string_view field, const std::string& path) const;
  // "vec" for a table with a vector field, "NULL" otherwise.
  const char* vector_column() const { return options_.vector_field.empty() ? "NULL" : "vec"; }

  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<detail::Pinned> pinned_;
  std::string name_;
  std::string quoted_;
  std::optional<Error> error_;  // a deferred failure of Session::table
  TableOptions options_;
};

}  // namespace olv::docstore

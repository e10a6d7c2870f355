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

namespace olv::docstore {

namespace detail {
class Pool;
class Connection;
struct Pinned;
struct Borrowed;
}  // namespace detail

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

  Result<std::optional<Document>> get(std::string_view key) const;
  // Fails with ErrorCode::record_exists when the key is taken.
  Result<Document> create(std::string_view key, Document content) const;
  // The key comes from the content's "id" when it names this table, else a new random key.
  Result<Document> create(Document content) const;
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
  Result<std::int64_t> count(const Filter& where = {}) const;
  // Applies `change` to every matching record (id included, which must stay) and
  // writes them back, all or none. Answers the number of matching records.
  Result<std::size_t> update_where(const Filter& where, const std::function<void(Document&)>& change) const;
  Result<std::size_t> remove_where(const Filter& where) const;

  // Matching records with the cosine similarity of `field` (a stored array of
  // numbers) to `vector`, best first; records without a usable vector come last.
  Result<std::vector<Scored>> select_similar(std::string_view field, std::span<const float> vector,
                                             const Filter& where = {},
                                             std::optional<std::size_t> limit = std::nullopt) const;

 private:
  friend class Session;
  friend class Transaction;
  Table(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Pinned> pinned, std::string name,
        std::optional<Error> error);

  Result<detail::Borrowed> borrow() const;
  Result<std::vector<Document>> select_fields(const Query& query) const;
  Result<void> define_on(detail::Connection& conn) const;

  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<detail::Pinned> pinned_;
  std::string name_;
  std::string quoted_;
  std::optional<Error> error_;  // a deferred failure of Session::table
};

}  // namespace olv::docstore

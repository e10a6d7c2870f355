/*
 * Stores JSON documents as rows of key, JSON text and, where a vector field is named, a packed
 * float32 vector in the vec column. Operations reach the database through borrow(), which gives a
 * pooled connection or the transaction's own and reports errors kept from construction. Writes
 * take the vector and the id out of the document before the text is stored; reads put them back.
 * insert and upsert create a missing table and run again, while merge, append and update_where
 * read and write inside one transaction. Selects build their SQL with SqlBuilder, adding
 * parameters in the order of their placeholders.
 */
#include "platform/docstore/table.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/docstore/detail/atomically.h"
#include "platform/docstore/detail/connection.h"
#include "platform/docstore/detail/pool.h"
#include "platform/docstore/detail/sql_builder.h"
#include "platform/docstore/record_id.h"

namespace olv::docstore {

namespace {

using detail::Connection;
using detail::Param;
using detail::StatementUse;
using detail::atomically;

std::string id_text(const std::string& table, std::string_view key) {
  std::string id;
  id.reserve(table.size() + 1 + key.size());
  id.append(table).append(1, ':').append(key);
  return id;
}

std::string json_string(const std::string& text) {
  // Invalid UTF-8 is replaced by U+FFFD rather than thrown on, so that an error message can be
  // made from any text.
  return Document(text).dump(-1, ' ', false, Document::error_handler_t::replace);
}

// Takes the id out of a write's content; it must name the record written.
Result<void> strip_id(Document& content, const std::string& table, std::string_view key) {
  if (!content.is_object()) return fail(ErrorCode::invalid_argument, "The content of a record must be a JSON object");
  // A missing id is fine, and a right one is dropped because the key column already holds it: for
  // table "t" and key "k" just "t:k" passes. A number or another record's id is refused.
  if (auto it = content.find("id"); it != content.end()) {
    const std::string id = id_text(table, key);
    if (!it->is_string() || it->get_ref<const std::string&>() != id) {
      return fail(ErrorCode::invalid_argument,
                  "The content's id " + it->dump(-1, ' ', false, Document::error_handler_t::replace) +
                      " does not match the record " + json_string(id));
    }
    content.erase(it);
  }
  return {};
}

// The stored text of a record's content (the id left out).
Result<std::string> stored_text(Document& content, const std::string& table, std::string_view key) {
  if (auto r = strip_id(content, table, key); !r) return std::unexpected(r.error());
  try {
    // dump() throws on invalid UTF-8, which is refused here, unlike in json_string, so the stored
    // text isn't silently altered.
    return content.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorCode::invalid_argument, std::string("The content cannot be stored: ") + e.what());
  }
}

// The record as callers see it: its id first, then the content.
Document with_id(const std::string& table, std::string_view key, Document content) {
  Document out = Document::object();
  out["id"] = id_text(table, key);
  // content has no id of its own by now, so this can't overwrite the one set above.
  for (auto& [name, value] : content.items()) out[name] = std::move(value);
  return out;
}

// Reads a stored text as a record; the id goes in front by splicing the text, which
// saves building the object twice.
Result<Document> read_record(const std::string& table, std::string_view key, std::string_view stored) {
  constexpr std::string_view space = " \t\r\n";
  const std::size_t open = stored.find_first_not_of(space);
  // Stays discarded when the text doesn't begin with an object, so that case ends in the same
  // error as broken JSON.
  Document doc = Document::value_t::discarded;
  if (open != std::string_view::npos && stored[open] == '{') {
    std::string text = "{\"id\":";
    text.reserve(stored.size() + table.size() + key.size() + 16);
    text += json_string(id_text(table, key));
    const std::size_t next = stored.find_first_not_of(space, open + 1);
    // Without a first member there must be no comma. For record t:k, {"a":1} becomes
    // {"id":"t:k","a":1} and {} becomes {"id":"t:k"}.
    if (next == std::string_view::npos || stored[next] != '}') text += ',';
    text.append(stored.substr(open + 1));
    // The false turns exceptions off: broken text gives a discarded value, which is reported below
    // as a storage error.
    doc = Document::parse(text, nullptr, false);
  }
  if (doc.is_discarded() || !doc.is_object()) {
    return fail(ErrorCode::storage, "The stored record " + json_string(id_text(table, key)) + " is not a JSON object");
  }
  return doc;
}

// Like read_record but without the id, for callers that write the document back and would have to
// take the id out again.
Result<Document> parse_stored(const std::string& table, std::string_view key, std::string_view stored) {
  Document doc = Document::parse(stored, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return fail(ErrorCode::storage, "The stored record " + json_string(id_text(table, key)) + " is not a JSON object");
  }
  return doc;
}

// The JSON text of a field of the stored content, NULL when the field is absent.
// Indexes that cover a field and selects that read it use this same expression,
// so SQLite takes the value from the index.
std::string field_json(const std::string& path) { return "(doc->" + path + ")"; }

// A value as SQLite renders it from a stored document. Plain strings and
// integers, by far the most frequent, are taken apart without the parser.
Result<Document> parse_field_value(const std::string& table, std::string_view key, std::string_view text) {
  // A string with no backslash and no inner quote means itself: "abc" is cut to abc. One like
  // "a\"b" goes to the parser.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
      text.substr(1, text.size() - 2).find('\\') == std::string_view::npos &&
      text.substr(1, text.size() - 2).find('"') == std::string_view::npos) {
    return Document(std::string(text.substr(1, text.size() - 2)));
  }
  // At most 19 digits are taken, and 9999999999999999999 still fits in 64 unsigned bits, so
  // from_chars can't overflow. Signs, fractions, exponents and leading zeros are left to the
  // parser; a lone 0 is taken.
  if (!text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string_view::npos &&
      (text.size() == 1 || text.front() != '0')) {
    std::uint64_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return Document(n);
  }
  Document doc = Document::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    return fail(ErrorCode::storage, "The stored record " + json_string(id_text(table, key)) + " holds a field that is not JSON");
  }
  return doc;
}

// Sets a field path ("a.b") in a record read in parts.
void set_path(Document& doc, std::string_view path, Document value) {
  Document* at = &doc;
  std::size_t dot;
  // For "a.b" this finds or makes the object "a" and leaves "b" for the last line. A value on the
  // way that is not an object, such as a number set by an earlier field "a", is replaced by an
  // empty object.
  while ((dot = path.find('.')) != std::string_view::npos) {
    Document& next = (*at)[std::string(path.substr(0, dot))];
    if (!next.is_object()) next = Document::object();
    at = &next;
    path.remove_prefix(dot + 1);
  }
  (*at)[std::string(path)] = std::move(value);
}

// Steps a statement that returns no rows; answers the number of changed rows.
Result<int> run(Connection& conn, const std::string& sql, const std::vector<Param>& params, const std::string& table) {
  auto stmt = conn.prepare(sql, table);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  if (auto b = detail::bind(conn, *stmt, params); !b) return std::unexpected(b.error());
  int rc = sqlite3_step(*stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(conn.last_error(table));
  // An UPDATE that sets the same values still counts its row, so 0 means that no row matched.
  return sqlite3_changes(conn.handle());
}

std::optional<std::string> column_blob(sqlite3_stmt* stmt, int column) {
  // NULL and text both give nullopt, so a blob of zero length stays apart from no vector at all.
  if (sqlite3_column_type(stmt, column) != SQLITE_BLOB) return std::nullopt;
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  // sqlite3_column_blob gives a null pointer for a blob of zero length.
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// A stored record: its JSON text and, in a table with a vector field, the
// packed vector.
struct Stored {
  std::string doc;
  std::optional<std::string> vec;
};

Result<std::optional<Stored>> load(Connection& conn, const std::string& quoted, const std::string& table,
                                   std::string_view key, const char* vec_column) {
  // vec_column is SQL text put into the statement, not a value; column 1 is read through
  // column_blob, so anything but a blob counts as no vector.
  auto stmt = conn.prepare(std::string("SELECT doc, ") + vec_column + " FROM " + quoted + " WHERE key = ?", table);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  sqlite3_bind_text64(*stmt, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  int rc = sqlite3_step(*stmt);
  if (rc == SQLITE_ROW) return std::optional<Stored>(Stored{std::string(detail::column_text(*stmt, 0)), column_blob(*stmt, 1)});
  // No such key is an empty optional, not an error.
  if (rc == SQLITE_DONE) return std::optional<Stored>();
  return std::unexpected(conn.last_error(table));
}

// One result row copied out of SQLite, whose column memory lasts just until the next step; score
// is empty when none was asked for or when the similarity is NULL.
struct Row {
  std::string key;
  std::string doc;
  std::optional<std::string> vec;
  std::optional<double> score;
};

// Packed native float32 values as a JSON array.
Document unpack_vector(std::string_view bytes) {
  // Copied with memcpy because a byte string need not be aligned for float. Values come back at
  // float precision: 0.1 returns as 0.10000000149011612 and 3 as 3.0.
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return Document(values);
}

// Expects the columns key, doc, vec and, when scored, the similarity, in this order. The whole
// result is held in memory before it is returned, so callers may write to the same table while
// going through it.
Result<std::vector<Row>> rows(Connection& conn, const detail::SqlBuilder& q, const std::string& table, bool scored) {
  auto stmt = conn.prepare(q.sql, table);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  if (auto b = detail::bind(conn, *stmt, q.params); !b) return std::unexpected(b.error());
  std::vector<Row> out;
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    Row row{std::string(detail::column_text(*stmt, 0)), std::string(detail::column_text(*stmt, 1)),
            column_blob(*stmt, 2), std::nullopt};
    if (scored && sqlite3_column_type(*stmt, 3) != SQLITE_NULL) row.score = sqlite3_column_double(*stmt, 3);
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(table));
  return out;
}


// ---- Appending to an array in a record's stored text ----
//
// Stored texts are JSON objects. These scanners find where one top-level
// array member ends without building the document; anything they do not
// expect sends the caller to the full parse instead.

constexpr std::size_t kNone = std::string_view::npos;

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// s[i] is '"'; the index after the closing quote. Texts are most of a long
// list, so the quote is searched for with memchr and escapes counted back.
std::size_t skip_string(std::string_view s, std::size_t i) {
  const char* const base = s.data();
  for (++i; i < s.size();) {
    const void* hit = std::memchr(base + i, '"', s.size() - i);
    if (hit == nullptr) return kNone;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    // In "a\"b" the first quote found has one backslash before it, an odd count, so the search
    // goes on after it. Two backslashes are an escaped backslash, so a quote after them does end
    // the string. Counting back stops at i, since the character before i is itself a quote.
    std::size_t backslashes = 0;
    while (quote - backslashes > i && base[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return kNone;
}

// The index after the value that starts at s[i].
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return kNone;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Brackets are counted without telling { from [, which is enough for texts that are valid
    // JSON; brackets within strings are skipped with the string.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i);
        if (i == kNone) return kNone;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return kNone;
  }
  // A number, true, false or null runs up to a delimiter. Standing on a delimiter gives i itself
  // back, which splice_append reads as no value.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
         s[i] != '\r') {
    ++i;
  }
  return i;
}

// Outcome of splice_append: text is filled just for appended, and unsure means nothing was decided
// and the caller has to parse the record.
struct Spliced {
  enum class Kind { appended, present, not_array, unsure } kind = Kind::unsure;
  std::string text;
};

// The stored text with `item_text` appended to the array `field`.
Spliced splice_append(std::string_view s, std::string_view field, const std::string& item_text, const Document& item,
                      bool unless_present) {
  using Kind = Spliced::Kind;
  // Walks the top-level members, noting where the value of field begins and ends. With field tags
  // and item "y", {"a":1,"tags":["x"]} has its array from index 14 up to 19, the closing bracket
  // is at 18, and the result is {"a":1,"tags":["x","y"]}.
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return {};
  i = skip_space(s, i + 1);
  std::size_t value_begin = kNone, value_end = kNone;
  bool members = false;
  while (i < s.size() && s[i] != '}') {
    if (s[i] != '"') return {};
    const std::size_t key_end = skip_string(s, i);
    if (key_end == kNone) return {};
    const std::string_view name = s.substr(i + 1, key_end - i - 2);
    // An escaped name could spell field in another way, so comparing bytes would not settle it.
    if (name.find('\\') != std::string_view::npos) return {};
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return {};
    const std::size_t begin = skip_space(s, i + 1);
    const std::size_t end = skip_value(s, begin);
    if (end == kNone || end == begin) return {};
    if (name == field) {
      if (value_begin != kNone) return {};  // a repeated member: let the parser decide
      value_begin = begin;
      value_end = end;
    }
    members = true;
    i = skip_space(s, end);
    if (i < s.size() && s[i] == ',') i = skip_space(s, i + 1);
  }
  // The object must close, with nothing but white space after it.
  if (i >= s.size() || skip_space(s, i + 1) != s.size()) return {};
  const std::size_t close = i;

  std::string out;
  // The field is absent: a new array goes in before the closing brace, so {"a":1} becomes
  // {"a":1,"tags":["y"]} and {} becomes {"tags":["y"]}.
  if (value_begin == kNone) {
    out.reserve(s.size() + field.size() + item_text.size() + 8);
    out.append(s.substr(0, close)).append(members ? ",\"" : "\"").append(field).append("\":[").append(item_text);
    out.append("]").append(s.substr(close));
    return {Kind::appended, std::move(out)};
  }
  if (s[value_begin] != '[') return {Kind::not_array, {}};
  bool empty = true;
  std::size_t j = skip_space(s, value_begin + 1);
  while (j < value_end - 1) {
    const std::size_t end = skip_value(s, j);
    if (end == kNone || end == j) return {};
    empty = false;
    if (unless_present) {
      const std::string_view element = s.substr(j, end - j);
      if (element == item_text) return {Kind::present, {}};
      // Another writer may have escaped the same text differently.
      if (element.front() != '"' || element.find('\\') != std::string_view::npos) {
        Document parsed = Document::parse(element, nullptr, false);
        if (parsed.is_discarded()) return {};
        if (parsed == item) return {Kind::present, {}};
      }
    }
    j = skip_space(s, end);
    if (j < value_end - 1 && s[j] == ',') j = skip_space(s, j + 1);
  }
  // value_end is one past the array, so this is its closing bracket; the item goes just before it,
  // with a comma unless the array was empty.
  const std::size_t bracket = value_end - 1;
  out.reserve(s.size() + item_text.size() + 1);
  out.append(s.substr(0, bracket)).append(empty ? "" : ",").append(item_text).append(s.substr(bracket));
  return {Kind::appended, std::move(out)};
}

}  // namespace

Table::Table(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Pinned> pinned, std::string name,
             std::optional<Error> error, TableOptions options)
    : pool_(std::move(pool)),
      pinned_(std::move(pinned)),
      name_(std::move(name)),
      error_(std::move(error)),
      options_(std::move(options)) {
  // An error handed in, such as no database selected, wins over the name check. With an error
  // quoted_ stays empty, and borrow() refuses before it is used.
  if (!error_ && !detail::is_identifier(name_)) {
    error_ = Error{ErrorCode::invalid_argument, "Invalid table name " + json_string(name_)};
  }
  if (!error_) quoted_ = detail::quote_table(name_);
}

Result<detail::Borrowed> Table::borrow() const {
  if (error_) return std::unexpected(*error_);
  if (pinned_) {
    if (!pinned_->lease) return fail(ErrorCode::invalid_argument, "The transaction has already ended");
    // SQLite ends a transaction by itself after some failures (disk full, I/O);
    // later statements must not run outside it.
    if (!pinned_->lease->in_transaction())
      return fail(ErrorCode::storage, "The transaction was rolled back by the database after an error");
    if (auto r = ensure_vector_column(*pinned_->lease); !r) return std::unexpected(r.error());
    // The empty lease means that nothing goes back to a pool when the borrowing ends; the
    // transaction keeps its connection.
    return detail::Borrowed{{}, &*pinned_->lease};
  }
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  // Taken before the lease is moved into the result, because the column check needs it now and
  // lease must not be read afterwards.
  Connection* conn = &**lease;
  if (auto r = ensure_vector_column(*conn); !r) return std::unexpected(r.error());
  return detail::Borrowed{std::move(*lease), conn};
}

// A table made before its handles named a vector field gets the column.
Result<void> Table::ensure_vector_column(Connection& conn) const {
  if (options_.vector_field.empty() || conn.vector_tables.contains(name_)) return {};
  // One lookup answers two questions: no rows means no such table, and columns without a vec among
  // them mean a table made without it. Over no rows sum() is NULL, which reads as 0.
  auto stmt = conn.prepare("SELECT count(*), sum(name = 'vec') FROM pragma_table_info(?)");
  if (!stmt) return std::unexpected(stmt.error());
  std::int64_t columns = 0, has_vec = 0;
  {
    // The block ends the use of this statement before ALTER TABLE runs on the same connection.
    StatementUse use(*stmt);
    sqlite3_bind_text64(*stmt, 1, name_.data(), name_.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(*stmt) != SQLITE_ROW) return std::unexpected(conn.last_error(name_));
    columns = sqlite3_column_int64(*stmt, 0);
    has_vec = sqlite3_column_int64(*stmt, 1);
  }
  if (columns == 0) return {};  // not made yet: the first write makes it with the column
  if (has_vec == 0) {
    const std::string sql = "ALTER TABLE " + quoted_ + " ADD COLUMN vec BLOB";
    if (auto r = conn.exec(sql.c_str()); !r) return r;
  }
  conn.vector_tables.insert(name_);
  return {};
}

std::optional<std::string> Table::take_vector(Document& content) const {
  // Answers the packed vector and erases the field just when it is an array of numbers. [0.5,"x"]
  // is left in the document untouched and is stored as plain JSON, with vec NULL. Packing rounds
  // each number to float.
  if (options_.vector_field.empty()) return std::nullopt;
  auto it = content.find(options_.vector_field);
  if (it == content.end() || !it->is_array()) return std::nullopt;
  std::string bytes(it->size() * sizeof(float), '\0');
  std::size_t i = 0;
  for (const Document& v : *it) {
    if (!v.is_number()) return std::nullopt;
    const float f = v.get<float>();
    std::memcpy(bytes.data() + i * sizeof(float), &f, sizeof(float));
    ++i;
  }
  content.erase(it);
  return bytes;
}

// Puts the vector under its field; a column that isn't a blob leaves doc as it is.
void Table::attach_vector(Document& doc, sqlite3_stmt* stmt, int column) const {
  if (auto bytes = column_blob(stmt, column)) doc[options_.vector_field] = unpack_vector(*bytes);
}

Result<void> Table::define_on(Connection& conn) const {
  // IF NOT EXISTS leaves an older table as it is, hence the column check afterwards.
  const std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted_ + "(key TEXT PRIMARY KEY NOT NULL, doc TEXT NOT NULL" +
                          (options_.vector_field.empty() ? ")" : ", vec BLOB)");
  if (auto r = conn.exec(sql.c_str()); !r) return r;
  return ensure_vector_column(conn);
}

namespace {

// Runs a write; when the table does not exist yet, creates it and runs the write again.
template <class F>
auto creating_table(Connection& conn, F&& write, const std::function<Result<void>()>& define) -> decltype(write()) {
  // write may run twice and so must not use up what it captures. A missing table is the one error
  // that leads to a second run, whose result is final.
  auto result = write();
  if (!result && result.error().code == ErrorCode::table_missing) {
    if (auto d = define(); !d) return std::unexpected(d.error());
    result = write();
  }
  return result;
}

}  // namespace

Result<void> Table::define() const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  return define_on(*b->conn);
}

Result<void> Table::define_index(std::string_view index, const std::vector<std::string>& fields, bool unique,
                                 const std::vector<std::string>& covered) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  // index goes into the SQL as text, not as a parameter, so it must be an identifier.
  if (!detail::is_identifier(index)) return fail(ErrorCode::invalid_argument, "Invalid index name " + json_string(std::string(index)));
  if (fields.empty()) return fail(ErrorCode::invalid_argument, "An index needs at least one field");
  // Indexing needs the table, so it is made even when the id-only case below has nothing to add.
  if (auto d = define_on(*b->conn); !d) return d;
  if (fields.size() == 1 && fields.front() == "id" && covered.empty()) return {};  // the key is the primary key already

  std::string columns;
  for (const std::string& field : fields) {
    if (!columns.empty()) columns += ", ";
    // id isn't part of the stored text; its key part stands in the key column.
    if (field == "id") {
      columns += "key";
      continue;
    }
    auto path = detail::SqlBuilder::path_literal(field);
    if (!path) return std::unexpected(path.error());
    columns += "json_extract(doc," + *path + ")";
  }
  for (const std::string& field : covered) {
    auto path = detail::SqlBuilder::path_literal(field);
    if (!path) return std::unexpected(path.error());
    columns += ", " + field_json(*path);
  }
  // Added so that a covered select, which reads key as well, can be answered from the index alone.
  if (!covered.empty()) columns += ", key";
  // Index names are per table, SQLite's per database: the table name goes in front.
  const std::string sql = std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS \"" + name_ +
                          "." + std::string(index) + "\" ON " + quoted_ + "(" + columns + ")";
  return b->conn->exec(sql.c_str());
}

Result<void> Table::drop_index(std::string_view index) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  if (!detail::is_identifier(index)) return fail(ErrorCode::invalid_argument, "Invalid index name " + json_string(std::string(index)));
  const std::string sql = "DROP INDEX IF EXISTS \"" + name_ + "." + std::string(index) + "\"";
  return b->conn->exec(sql.c_str());
}

Result<std::optional<Document>> Table::get(std::string_view key) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  auto stored = load(*b->conn, quoted_, name_, key, vector_column());
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<Document>();
  auto doc = read_record(name_, key, (*stored)->doc);
  if (!doc) return std::unexpected(doc.error());
  if ((*stored)->vec) (*doc)[options_.vector_field] = unpack_vector(*(*stored)->vec);
  return std::optional<Document>(std::move(*doc));
}

Result<Document> Table::read_text(std::string_view key, std::string_view text) const {
  // Needs no connection. A text from select_text has neither the id nor a packed vector: the id is
  // added here, the vector is not.
  return read_record(name_, key, text);
}

Result<void> Table::insert(std::string_view key, const std::string& text, const std::optional<std::string>& vec) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  return creating_table(
      conn,
      [&]() -> Result<void> {
        auto stmt = conn.prepare("INSERT INTO " + quoted_ + (options_.vector_field.empty() ? "(key, doc) VALUES(?, ?)" : "(key, doc, vec) VALUES(?, ?, ?)"), name_);
        if (!stmt) return std::unexpected(stmt.error());
        StatementUse use(*stmt);
        sqlite3_bind_text64(*stmt, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_text64(*stmt, 2, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        // Left unbound, the third parameter is NULL. vec is set just for tables with a vector
        // field, so there is a third placeholder whenever this runs.
        if (vec) sqlite3_bind_blob64(*stmt, 3, vec->data(), vec->size(), SQLITE_STATIC);
        if (sqlite3_step(*stmt) == SQLITE_DONE) return {};
        // A second record under the same key is told apart from a broken UNIQUE index, which has
        // another extended code and goes through last_error.
        if (sqlite3_extended_errcode(conn.handle()) == SQLITE_CONSTRAINT_PRIMARYKEY) {
          return fail(ErrorCode::record_exists, "The record " + json_string(id_text(name_, key)) + " already exists");
        }
        return std::unexpected(conn.last_error(name_));
      },
      [&] { return define_on(conn); });
}

Result<Document> Table::create(std::string_view key, Document content) const {
  // The vector has to leave content before the text is made, or it would be stored twice.
  const std::optional<std::string> vec = take_vector(content);
  auto text = stored_text(content, name_, key);
  if (!text) return std::unexpected(text.error());
  if (auto inserted = insert(key, *text, vec); !inserted) return std::unexpected(inserted.error());
  // Put back from the packed bytes, so the caller sees the rounded values a later get() would
  // give.
  if (vec) content[options_.vector_field] = unpack_vector(*vec);
  return with_id(name_, key, std::move(content));
}

Result<Document> Table::create(Document content, std::span<const float> vector) const {
  if (options_.vector_field.empty())
    return fail(ErrorCode::invalid_argument, "The table " + json_string(name_) + " has no vector field");
  content.erase(options_.vector_field);
  const std::string key = generate_key();
  auto text = stored_text(content, name_, key);
  if (!text) return std::unexpected(text.error());
  std::optional<std::string> vec(std::in_place, reinterpret_cast<const char*>(vector.data()), vector.size_bytes());
  if (auto inserted = insert(key, *text, vec); !inserted) return std::unexpected(inserted.error());
  // The answer leaves the vector out; the caller already has it.
  return with_id(name_, key, std::move(content));
}

Result<Document> Table::create(Document content) const {
  if (auto it = content.find("id"); it != content.end() && it->is_string()) {
    // An id "t:k" in table t gives the key k. Another id falls through to a fresh key, and
    // stored_text then refuses it because the two don't match.
    if (auto id = RecordId::parse(it->get_ref<const std::string&>()); id && id->table == name_) {
      return create(id->key, std::move(content));
    }
  }
  return create(generate_key(), std::move(content));
}

Result<Document> Table::upsert(std::string_view key, Document content) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  const std::optional<std::string> vec = take_vector(content);
  auto text = stored_text(content, name_, key);
  if (!text) return std::unexpected(text.error());
  Connection& conn = *b->conn;
  const bool vector = !options_.vector_field.empty();
  const std::string sql =
      "INSERT INTO " + quoted_ +
      (vector ? "(key, doc, vec) VALUES(?, ?, ?) ON CONFLICT(key) DO UPDATE SET doc = excluded.doc, vec = excluded.vec"
              : "(key, doc) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET doc = excluded.doc");
  std::vector<Param> params{std::string(key), *text};
  // A content without a vector writes NULL over the stored one, since upsert replaces the whole
  // record.
  if (vector) params.push_back(vec ? Param(detail::Blob{*vec}) : Param(nullptr));
  // params is just read here, so the second run, after the table is made, still has it whole.
  auto written = creating_table(
      conn, [&] { return run(conn, sql, params, name_); },
      [&] { return define_on(conn); });
  if (!written) return std::unexpected(written.error());
  if (vec) content[options_.vector_field] = unpack_vector(*vec);
  return with_id(name_, key, std::move(content));
}

Result<std::optional<Document>> Table::merge(std::string_view key, Document patch) const {
  if (!patch.is_object()) return fail(ErrorCode::invalid_argument, "A merge patch must be a JSON object");
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  return atomically<std::optional<Document>>(conn, [&]() -> Result<std::optional<Document>> {
    auto stored = load(conn, quoted_, name_, key, vector_column());
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<Document>();
    auto doc = parse_stored(name_, key, (*stored)->doc);
    if (!doc) return std::unexpected(doc.error());
    // The vector joins the document because write_back writes vec as well: without it, a patch to
    // another field would set vec to NULL.
    if ((*stored)->vec) (*doc)[options_.vector_field] = unpack_vector(*(*stored)->vec);
    // Taken out first, so the loop below can't put an id into the stored text.
    if (auto r = strip_id(patch, name_, key); !r) return std::unexpected(r.error());
    // Whole top-level members are replaced: {"a":{"y":2}} over {"a":{"x":1}} leaves {"a":{"y":2}}.
    // A null is stored as null and does not delete the member.
    for (auto& [name, value] : patch.items()) (*doc)[name] = std::move(value);
    Document out = *doc;
    auto written = write_back(conn, key, std::move(*doc));
    if (!written) return std::unexpected(written.error());
    return std::optional<Document>(with_id(name_, key, std::move(out)));
  });
}

Result<std::optional<bool>> Table::append(std::string_view key, std::string_view field, const Document& item,
                                          bool unless_present) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  const std::string item_text = item.dump(-1, ' ', false, Document::error_handler_t::replace);
  auto not_array = [&] {
    return fail(ErrorCode::invalid_argument,
                "The field '" + std::string(field) + "' of " + id_text(name_, key) + " is not a list");
  };
  // Answers an empty optional for a missing record, false when the item is already there and true
  // after writing.
  auto body = [&]() -> Result<std::optional<bool>> {
    // Only the text changes; a packed vector field stays as stored.
    auto stored = load(conn, quoted_, name_, key, vector_column());
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<bool>();
    Spliced spliced = splice_append((*stored)->doc, field, item_text, item, unless_present);
    if (spliced.kind == Spliced::Kind::unsure) {
      // A text the scan does not follow: the whole record, parsed.
      auto doc = parse_stored(name_, key, (*stored)->doc);
      if (!doc) return std::unexpected(doc.error());
      const std::string name(field);
      auto it = doc->find(name);
      if (it == doc->end()) {
        (*doc)[name] = Document::array({item});
      } else if (!it->is_array()) {
        return not_array();
      } else if (unless_present && std::find(it->begin(), it->end(), item) != it->end()) {
        return std::optional<bool>(false);
      } else {
        it->push_back(item);
      }
      spliced = {Spliced::Kind::appended, doc->dump(-1, ' ', false, Document::error_handler_t::replace)};
    }
    if (spliced.kind == Spliced::Kind::not_array) return not_array();
    if (spliced.kind == Spliced::Kind::present) return std::optional<bool>(false);
    auto written = run(conn, "UPDATE " + quoted_ + " SET doc = ? WHERE key = ?", {std::move(spliced.text), std::string(key)}, name_);
    if (!written) return std::unexpected(written.error());
    return std::optional<bool>(true);
  };
  // One write statement: inside the caller's transaction it needs no
  // savepoint of its own (which would copy the record's old pages aside).
  if (conn.in_transaction()) {
    // An exception from the JSON work becomes an error result instead of passing through the
    // caller's transaction.
    try {
      return body();
    } catch (const std::exception& e) {
      return fail(ErrorCode::invalid_argument, e.what());
    }
  }
  return atomically<std::optional<bool>>(conn, body);
}

Result<bool> Table::remove(std::string_view key) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  auto changed = run(*b->conn, "DELETE FROM " + quoted_ + " WHERE key = ?", {std::string(key)}, name_);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// Expects the row to exist: an UPDATE that matches nothing is no error here, and the callers have
// read the row in the same transaction. An id in doc must still name the record; a changed one is
// refused.
Result<void> Table::write_back(Connection& conn, std::string_view key, Document doc) const {
  const std::optional<std::string> vec = take_vector(doc);
  auto text = stored_text(doc, name_, key);
  if (!text) return std::unexpected(text.error());
  if (options_.vector_field.empty()) {
    auto w = run(conn, "UPDATE " + quoted_ + " SET doc = ? WHERE key = ?", {std::move(*text), std::string(key)}, name_);
    if (!w) return std::unexpected(w.error());
    return {};
  }
  // vec is set in the same statement as doc, so a vector field that was removed or turned into
  // something else clears the old vector.
  auto w = run(conn, "UPDATE " + quoted_ + " SET doc = ?, vec = ? WHERE key = ?",
               {std::move(*text), vec ? Param(detail::Blob{*vec}) : Param(nullptr), std::string(key)}, name_);
  if (!w) return std::unexpected(w.error());
  return {};
}

std::string Table::field_column(std::string_view field, const std::string& path) const {
  // A vector may be packed in vec or, where it couldn't be packed, stand in the JSON text;
  // coalesce takes the packed one first.
  if (!options_.vector_field.empty() && field == options_.vector_field) return "coalesce(vec, " + field_json(path) + ")";
  return field_json(path);
}

Result<std::vector<Document>> Table::select(const Query& query) const {
  if (!query.fields.empty()) return select_fields(query);
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  q.sql = std::string("SELECT key, doc, ") + vector_column() + " FROM " + quoted_;
  // Placeholders are filled by position, so filter, order and limit must add their parameters in
  // the order of the SQL.
  if (auto r = q.where(query.where); !r) return std::unexpected(r.error());
  if (auto r = q.order_by(query.order_by); !r) return std::unexpected(r.error());
  if (query.limit) {
    q.sql += " LIMIT ?";
    // Capped because a count above INT64_MAX would turn negative in the cast, and SQLite reads a
    // negative LIMIT as none.
    q.params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*query.limit, INT64_MAX)));
  }
  auto found = rows(*b->conn, q, name_, false);
  if (!found) return std::unexpected(found.error());
  std::vector<Document> out;
  out.reserve(found->size());
  for (const Row& row : *found) {
    auto doc = read_record(name_, row.key, row.doc);
    if (!doc) return std::unexpected(doc.error());
    if (row.vec) (*doc)[options_.vector_field] = unpack_vector(*row.vec);
    out.push_back(std::move(*doc));
  }
  return out;
}

Result<std::vector<Document>> Table::select_fields(const Query& query) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  std::vector<std::string> fields;
  detail::SqlBuilder q(name_);
  q.sql = "SELECT key";
  for (const std::string& field : query.fields) {
    // fields keeps the order of the columns after key, which read_fields relies on. Skipping id
    // keeps them in step: a request for id, a, b reads key, a, b as columns 0, 1, 2.
    if (field == "id") continue;  // always read
    auto path = detail::SqlBuilder::path_literal(field);
    if (!path) return std::unexpected(path.error());
    q.sql += ", " + field_column(field, *path);
    fields.push_back(field);
  }
  q.sql += " FROM " + quoted_;
  if (auto r = q.where(query.where); !r) return std::unexpected(r.error());
  if (auto r = q.order_by(query.order_by); !r) return std::unexpected(r.error());
  if (query.limit) {
    q.sql += " LIMIT ?";
    q.params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*query.limit, INT64_MAX)));
  }
  Connection& conn = *b->conn;
  auto stmt = conn.prepare(q.sql, name_);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  if (auto r = detail::bind(conn, *stmt, q.params); !r) return std::unexpected(r.error());
  std::vector<Document> out;
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    // The document is built before the next step, which ends the views into the row's columns.
    auto doc = read_fields(*stmt, detail::column_text(*stmt, 0), fields);
    if (!doc) return std::unexpected(doc.error());
    out.push_back(std::move(*doc));
  }
  if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(name_));
  return out;
}

Result<Document> Table::read_fields(sqlite3_stmt* stmt, std::string_view key,
                                   const std::vector<std::string>& fields) const {
  Document doc = Document::object();
  doc["id"] = id_text(name_, key);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int column = static_cast<int>(i) + 1;
    // A JSON null is not skipped here: it arrives as the text null and is kept.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) continue;  // absent
    // Just a packed vector is a blob; other fields arrive as JSON text.
    if (sqlite3_column_type(stmt, column) == SQLITE_BLOB) {
      attach_vector(doc, stmt, column);
      continue;
    }
    auto value = parse_field_value(name_, key, detail::column_text(stmt, column));
    if (!value) return std::unexpected(value.error());
    // A path such as "a.b" becomes nested objects, so the answer has the shape of the full record.
    set_path(doc, fields[i], std::move(*value));
  }
  return doc;
}

Result<std::int64_t> Table::count(const Filter& where) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  q.sql = "SELECT count(*) FROM " + quoted_;
  if (auto r = q.where(where); !r) return std::unexpected(r.error());
  Connection& conn = *b->conn;
  auto stmt = conn.prepare(q.sql, name_);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  if (auto r = detail::bind(conn, *stmt, q.params); !r) return std::unexpected(r.error());
  // count(*) gives one row even when nothing matches, so no row is an error.
  if (sqlite3_step(*stmt) != SQLITE_ROW) return std::unexpected(conn.last_error(name_));
  return sqlite3_column_int64(*stmt, 0);
}

Result<std::size_t> Table::update_where(const Filter& where, const std::function<void(Document&)>& change) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  q.sql = std::string("SELECT key, doc, ") + vector_column() + " FROM " + quoted_;
  if (auto r = q.where(where); !r) return std::unexpected(r.error());
  // Makes the calls of change come in a fixed order.
  q.sql += " ORDER BY key";
  Connection& conn = *b->conn;
  return atomically<std::size_t>(conn, [&]() -> Result<std::size_t> {
    // The matches are read in full before the first write, so a change that alters what the filter
    // tests can't add or drop records midway.
    auto found = rows(conn, q, name_, false);
    if (!found) return std::unexpected(found.error());
    for (Row& row : *found) {
      auto doc = read_record(name_, row.key, row.doc);
      if (!doc) return std::unexpected(doc.error());
      if (row.vec) (*doc)[options_.vector_field] = unpack_vector(*row.vec);
      // change sees the record with its id and vector; altering the id makes write_back fail, and
      // with it the whole update.
      change(*doc);
      if (auto w = write_back(conn, row.key, std::move(*doc)); !w) return std::unexpected(w.error());
    }
    return found->size();
  });
}

Result<std::size_t> Table::remove_where(const Filter& where) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  q.sql = "DELETE FROM " + quoted_;
  if (auto r = q.where(where); !r) return std::unexpected(r.error());
  auto changed = run(*b->conn, q.sql, q.params, name_);
  if (!changed) return std::unexpected(changed.error());
  return static_cast<std::size_t>(*changed);
}

Result<std::vector<Scored>> Table::select_similar(std::string_view field, std::span<const float> vector,
                                                  const Filter& where, std::optional<std::size_t> limit,
                                                  const std::vector<std::string>& fields, bool best_first) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  auto path = detail::SqlBuilder::path_literal(field);
  if (!path) return std::unexpected(path.error());
  detail::SqlBuilder q(name_);
  std::vector<std::string> read;
  std::string columns = "doc";
  if (!fields.empty()) {
    columns.clear();
    for (const std::string& f : fields) {
      // read lists just the columns really selected; the id comes from the key.
      if (f == "id") continue;
      auto p = detail::SqlBuilder::path_literal(f);
      if (!p) return std::unexpected(p.error());
      columns += field_column(f, *p) + ", ";
      read.push_back(f);
    }
  }
  // olv_cosine is given either the packed bytes or the JSON value, whichever the record has.
  const std::string scored = field == options_.vector_field
                                 ? "coalesce(vec, json_extract(doc," + *path + "))"
                                 : "json_extract(doc," + *path + ")";
  if (!fields.empty()) {
    q.sql = "SELECT key, " + columns + "olv_cosine(" + scored + ", ?) AS similarity FROM " + quoted_;
  } else {
    q.sql = std::string("SELECT key, doc, ") + vector_column() + ", olv_cosine(" + scored + ", ?) AS similarity FROM " +
            quoted_;
  }
  // The vector's placeholder stands in the select list, ahead of those of the filter, so its
  // parameter goes in first.
  q.params.emplace_back(detail::Blob{std::string(reinterpret_cast<const char*>(vector.data()), vector.size_bytes())});
  if (auto r = q.where(where); !r) return std::unexpected(r.error());
  // A NULL similarity sorts last, and key settles ties. A limit forces this order even without
  // best_first, since it must keep the best ones; with neither, the order is left open.
  if (best_first || limit) q.sql += " ORDER BY similarity IS NULL, similarity DESC, key";
  if (limit) {
    q.sql += " LIMIT ?";
    q.params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*limit, INT64_MAX)));
  }
  if (!fields.empty()) {
    Connection& conn = *b->conn;
    auto stmt = conn.prepare(q.sql, name_);
    if (!stmt) return std::unexpected(stmt.error());
    StatementUse use(*stmt);
    if (auto r = detail::bind(conn, *stmt, q.params); !r) return std::unexpected(r.error());
    std::vector<Scored> out;
    // The score follows the key and the fields read: for id, a, b that is key 0, a 1, b 2, score
    // 3.
    const int score_column = static_cast<int>(read.size()) + 1;
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
      auto doc = read_fields(*stmt, detail::column_text(*stmt, 0), read);
      if (!doc) return std::unexpected(doc.error());
      std::optional<double> score;
      if (sqlite3_column_type(*stmt, score_column) != SQLITE_NULL) score = sqlite3_column_double(*stmt, score_column);
      out.push_back(Scored{std::move(*doc), score});
    }
    if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(name_));
    return out;
  }
  auto found = rows(*b->conn, q, name_, true);
  if (!found) return std::unexpected(found.error());
  std::vector<Scored> out;
  out.reserve(found->size());
  for (const Row& row : *found) {
    auto doc = read_record(name_, row.key, row.doc);
    if (!doc) return std::unexpected(doc.error());
    if (row.vec) (*doc)[options_.vector_field] = unpack_vector(*row.vec);
    out.push_back(Scored{std::move(*doc), row.score});
  }
  return out;
}

}  // namespace olv::docstore

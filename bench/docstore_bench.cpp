// Compares the document store with plain SQLite prepared statements on the same
// schema and settings: insert, get by id, query by field. Prints ns per operation
// and the ratio store / plain.
//
// "plain" does the same job from the same input: it serialises the document for
// an insert and parses the stored text for a read. "plain SQL" leaves the JSON
// work out, as the floor of what SQLite itself costs.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/docstore/session.h"

namespace {

using olv::docstore::Document;
using olv::docstore::Filter;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 20000;
constexpr int kGets = 50000;
constexpr int kIndexedQueries = 20000;
constexpr int kScanQueries = 20;
constexpr int kRepeats = 3;

// Ends the process without unwinding main, so after a failure the bench folder stays on disk.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "docstore_bench: %s\n", message.c_str());
  std::exit(1);
}

// The same i gives the same document on each run. The e-mail is unique per i, so a query for it
// matches one record. The workspace repeats every 50 records: documents 3, 53 and 103 are all in
// workspace:w3, which makes 400 of the 20000.
Document make_doc(int i) {
  return Document{{"username", "user" + std::to_string(i)},
                  {"email", "user" + std::to_string(i) + "@example.com"},
                  {"full_name", "User Number " + std::to_string(i)},
                  {"is_activated", i % 7 != 0},
                  {"timestamp_created", 1700000000 + i},
                  {"workspace_id", "workspace:w" + std::to_string(i % 50)},
                  {"groups", {"group:g" + std::to_string(i % 5), "group:all"}}};
}

// Best of kRepeats runs, in ns per operation.
double best_ns(int ops, const std::function<void(int repeat)>& body) {
  // The start value is larger than any real timing, so the first run replaces it.
  double best = 1e300;
  for (int r = 0; r < kRepeats; ++r) {
    auto start = Clock::now();
    body(r);
    // The whole body is timed as one block and then divided, so the body has to perform exactly
    // ops operations for the figure to hold.
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / ops;
    best = std::min(best, ns);
  }
  return best;
}

// Owns the connection and every statement prepared on it; callers keep plain pointers that are
// valid as long as this object lives.
class Plain {
 public:
  explicit Plain(const std::filesystem::path& file) {
    // SQLite creates the file but not its directory, so the folder must exist before this runs.
    // NOMUTEX drops the connection's own locking, which fits because only main's thread uses it.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr))
      die("cannot open plain database");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
  }
  ~Plain() {
    // Statements go first, because sqlite3_close refuses with SQLITE_BUSY while a statement is
    // still open.
    for (auto* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      die(sqlite3_errmsg(db_));
    stmts_.push_back(s);
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so text must stay alive and
// unchanged until the statement has been stepped for the last time. Parameter numbers start at 1.
void bind_text(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

struct Figures {
  const char* name;
  double store, plain, plain_sql;
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // The process id in the default name keeps two runs at the same time apart.
  const fs::path folder = argc > 1 ? fs::path(argv[1])
                                   : fs::temp_directory_path() / ("olv-docstore-bench-" + std::to_string(::getpid()));
  // Tables left by an earlier run would make CREATE TABLE fail. A folder named on the command line
  // is emptied as well.
  fs::remove_all(folder);

  auto opened = olv::docstore::open_folder(folder);
  if (!opened) die(opened.error().message);
  olv::docstore::Session store = *opened;
  if (auto r = store.use("bench", "store"); !r) die(r.error().message);
  Plain plain(folder / "plain.sqlite3");

  std::vector<Document> docs;
  std::vector<std::string> keys;
  for (int i = 0; i < kRecords; ++i) {
    docs.push_back(make_doc(i));
    keys.push_back("k" + std::to_string(i));
  }
  // A fixed seed gives the same picks on each run, and both sides read the same keys in the same
  // order.
  std::mt19937 rng(42);
  std::vector<int> picks(kGets);
  for (int& p : picks) p = static_cast<int>(rng() % kRecords);

  std::vector<Figures> figures;

  // Insert: each repeat fills a table of its own, one autocommit statement per record.
  std::vector<sqlite3_stmt*> plain_insert, plain_insert_sql;
  // Serialised before any timing starts, so the "plain SQL" insert pays for binding and stepping
  // only.
  const std::vector<std::string> doc_texts = [&] {
    std::vector<std::string> t;
    for (const Document& d : docs) t.push_back(d.dump());
    return t;
  }();
  // Tables p0 to p2, q0 to q2 and s0 to s2 are made here, outside the timed bodies. Each repeat
  // needs an empty one, since inserting the same keys twice would break the primary key.
  for (int r = 0; r < kRepeats; ++r) {
    for (const char* kind : {"p", "q"}) {
      const std::string table = std::string(kind) + std::to_string(r);
      plain.exec("CREATE TABLE " + table + "(key TEXT PRIMARY KEY NOT NULL, doc TEXT NOT NULL)");
      (kind[0] == 'p' ? plain_insert : plain_insert_sql)
          .push_back(plain.prepare("INSERT INTO " + table + "(key, doc) VALUES(?, ?)"));
    }
    if (auto d = store.table("s" + std::to_string(r)).define(); !d) die(d.error().message);
  }
  // The store takes its documents by value; callers move them in, as here.
  std::vector<std::vector<Document>> store_docs(kRepeats, docs);
  Figures insert{"insert", 0, 0, 0};
  // Repeat r consumes its own copy of the documents. A shared copy would be moved from after the
  // first repeat, and the copies were made above so that their cost is not timed.
  insert.store = best_ns(kRecords, [&](int r) {
    auto table = store.table("s" + std::to_string(r));
    for (int i = 0; i < kRecords; ++i)
      if (auto c = table.create(keys[i], std::move(store_docs[r][i])); !c) die(c.error().message);
  });
  insert.plain = best_ns(kRecords, [&](int r) {
    sqlite3_stmt* s = plain_insert[r];
    for (int i = 0; i < kRecords; ++i) {
      // Held in a variable because the binding points into it until the step is done.
      std::string text = docs[i].dump();
      bind_text(s, 1, keys[i]);
      bind_text(s, 2, text);
      if (sqlite3_step(s) != SQLITE_DONE) die("plain insert failed");
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(s);
    }
  });
  insert.plain_sql = best_ns(kRecords, [&](int r) {
    sqlite3_stmt* s = plain_insert_sql[r];
    for (int i = 0; i < kRecords; ++i) {
      bind_text(s, 1, keys[i]);
      bind_text(s, 2, doc_texts[i]);
      if (sqlite3_step(s) != SQLITE_DONE) die("plain insert failed");
      sqlite3_reset(s);
    }
  });
  figures.push_back(insert);

  // Get by id, on the tables of the first repeat.
  auto store_table = store.table("s0");
  sqlite3_stmt* plain_get = plain.prepare("SELECT doc FROM p0 WHERE key = ?");
  Figures get{"get by id", 0, 0, 0};
  // Collects something from every read, so that the compiler cannot drop the work as unused.
  std::size_t sink = 0;
  get.store = best_ns(kGets, [&](int) {
    for (int p : picks) {
      auto d = store_table.get(keys[p]);
      // Both levels are checked: the call itself may fail, and a call that succeeds may hold no
      // document.
      if (!d || !*d) die("store get failed");
      sink += (*d)->size();
    }
  });
  get.plain = best_ns(kGets, [&](int) {
    for (int p : picks) {
      bind_text(plain_get, 1, keys[p]);
      if (sqlite3_step(plain_get) != SQLITE_ROW) die("plain get failed");
      // The pointer belongs to SQLite and ends with the next step or reset, so parsing comes
      // before sqlite3_reset. Asking for the text first also makes the byte count that of the
      // UTF-8 form.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(plain_get, 0));
      Document d = Document::parse(text, text + sqlite3_column_bytes(plain_get, 0));
      sink += d.size();
      sqlite3_reset(plain_get);
    }
  });
  get.plain_sql = best_ns(kGets, [&](int) {
    for (int p : picks) {
      bind_text(plain_get, 1, keys[p]);
      if (sqlite3_step(plain_get) != SQLITE_ROW) die("plain get failed");
      sink += static_cast<std::size_t>(sqlite3_column_bytes(plain_get, 0));
      sqlite3_reset(plain_get);
    }
  });
  figures.push_back(get);

  // Query by field: an indexed equality (user by e-mail) and a scan over a
  // field without an index (users of a workspace, 1 in 50).
  if (auto i = store_table.define_index("email", {"email"}); !i) die(i.error().message);
  // SQLite uses an index on an expression only for queries that contain the same expression, so
  // the json_extract call here and in the e-mail query must stay alike.
  plain.exec("CREATE INDEX p0_email ON p0(json_extract(doc,'$.email'))");
  sqlite3_stmt* plain_by_email = plain.prepare("SELECT key, doc FROM p0 WHERE json_extract(doc,'$.email') = ?");
  // No index covers this expression, so each run evaluates json_extract for all 20000 rows.
  sqlite3_stmt* plain_by_ws = plain.prepare("SELECT key, doc FROM p0 WHERE json_extract(doc,'$.workspace_id') = ?");

  // Reads all matching rows, parsing them only if asked. A temporary string passed as value is
  // fine, as it lives until the call returns.
  auto run_plain_query = [&](sqlite3_stmt* s, const std::string& value, bool parse) {
    bind_text(s, 1, value);
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (parse) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        Document d = Document::parse(text, text + sqlite3_column_bytes(s, 1));
        sink += d.size();
      } else {
        sink += static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
      }
    }
    sqlite3_reset(s);
  };
  // Follows the random picks, so successive lookups jump around the index.
  auto email_of = [&](int q) { return "user" + std::to_string(picks[q % kGets]) + "@example.com"; };
  auto workspace_of = [](int q) { return "workspace:w" + std::to_string(q % 50); };

  Figures by_email{"query by indexed field", 0, 0, 0};
  by_email.store = best_ns(kIndexedQueries, [&](int) {
    for (int q = 0; q < kIndexedQueries; ++q) {
      auto found = store_table.select({.where = Filter::eq("email", email_of(q))});
      // Anything but one match means the data or the index is wrong, and the timing would be
      // worthless.
      if (!found || found->size() != 1) die("store query by email failed");
      sink += found->size();
    }
  });
  by_email.plain = best_ns(kIndexedQueries, [&](int) {
    for (int q = 0; q < kIndexedQueries; ++q) run_plain_query(plain_by_email, email_of(q), true);
  });
  by_email.plain_sql = best_ns(kIndexedQueries, [&](int) {
    for (int q = 0; q < kIndexedQueries; ++q) run_plain_query(plain_by_email, email_of(q), false);
  });
  figures.push_back(by_email);

  // One operation is a whole query, so the figure covers all 400 rows, not one.
  Figures by_ws{"query by field, scan (400 rows)", 0, 0, 0};
  by_ws.store = best_ns(kScanQueries, [&](int) {
    for (int q = 0; q < kScanQueries; ++q) {
      auto found = store_table.select({.where = Filter::eq("workspace_id", workspace_of(q))});
      if (!found || found->size() != kRecords / 50) die("store scan query failed");
      sink += found->size();
    }
  });
  by_ws.plain = best_ns(kScanQueries, [&](int) {
    for (int q = 0; q < kScanQueries; ++q) run_plain_query(plain_by_ws, workspace_of(q), true);
  });
  by_ws.plain_sql = best_ns(kScanQueries, [&](int) {
    for (int q = 0; q < kScanQueries; ++q) run_plain_query(plain_by_ws, workspace_of(q), false);
  });
  figures.push_back(by_ws);

  std::printf("docstore_bench: %d records, best of %d runs, ns per operation\n", kRecords, kRepeats);
  std::printf("%-34s %12s %12s %12s %14s %14s\n", "operation", "store", "plain", "plain SQL", "store/plain",
              "store/plainSQL");
  // A ratio above 1 means the store took longer.
  for (const Figures& f : figures) {
    std::printf("%-34s %12.0f %12.0f %12.0f %14.2f %14.2f\n", f.name, f.store, f.plain, f.plain_sql,
                f.store / f.plain, f.store / f.plain_sql);
  }
  if (sink == 0) std::printf("(nothing read)\n");
  // Only the default folder is removed; one given by the caller is kept with its databases for
  // inspection.
  if (argc <= 1) fs::remove_all(folder);
  return 0;
}

/*
 * Opens stores and gives out tables and transactions on them. A session picks a namespace and a
 * database, and the shared StoreState turns that pair into one connection pool, made under its
 * mutex on first use. Tables from a session get the pool, while tables from a transaction get the
 * Pinned object that holds its one leased connection. A successful commit, a cancel or the end of
 * the Transaction releases that lease, after which its tables refuse to work.
 */
#include "platform/docstore/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/crypto/uuid.h"
#include "platform/docstore/detail/pool.h"
#include "platform/docstore/detail/sql_builder.h"
#include "platform/docstore/legacy_markers.h"
#include "platform/docstore/record_id.h"

namespace olv::docstore {

namespace detail {

// A memory store's folder, removed when the last session, table or transaction
// of the store has gone.
struct TemporaryFolder {
  std::filesystem::path path;
  TemporaryFolder() = default;
  // A copy would remove the folder while the other owner still used it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    // The error_code form is used because an exception leaving a destructor would end the program;
    // what can't be removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// What the sessions of one store share: its folder and the pool of each namespace
// and database, opened on first use.
struct StoreState {
  std::filesystem::path folder;
  std::shared_ptr<TemporaryFolder> temporary;
  Options options;

  std::mutex mutex;
  // Declared after temporary, so it is destroyed first: the pools go before this state lets go of
  // the folder.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Pool>> pools;

  Result<std::shared_ptr<Pool>> pool(const std::string& ns, const std::string& db) {
    std::lock_guard lock(mutex);
    // operator[] leaves an empty slot for a new pair, which is why the refusal below erases it.
    auto& slot = pools[{ns, db}];
    if (slot) return slot;
    const std::string base = ns + "." + db + ".sqlite3";
    // SQLite puts its side files next to the database, so their names are checked too: for "a" and
    // "b" these are a.b.sqlite3, a.b.sqlite3-wal, a.b.sqlite3-shm and a.b.sqlite3-journal.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (is_legacy_marker(base + suffix)) {
        pools.erase({ns, db});
        return fail(ErrorCode::invalid_argument,
                    "The namespace '" + ns + "' would give a store file a name of the earlier storage engine");
      }
    }
    slot = std::make_shared<Pool>((folder / base).string(), options.max_connections, options.busy_timeout, temporary);
    return slot;
  }
};

}  // namespace detail

namespace {

Result<void> check_name(std::string_view what, std::string_view name) {
  if (detail::is_identifier(name)) return {};
  return fail(ErrorCode::invalid_argument, "Invalid " + std::string(what) + " name '" + std::string(name) + "'");
}

}  // namespace

Session::Session(std::shared_ptr<detail::StoreState> store) : store_(std::move(store)), id_(crypto::uuid_v4()) {}

// Opens the pool before any member changes, so a refused pair leaves the old selection in force.
// With just one name known, pool_ becomes null and the other name can follow later.
Result<void> Session::select(std::string ns, std::string db) {
  std::shared_ptr<detail::Pool> pool;
  if (!ns.empty() && !db.empty()) {
    auto p = store_->pool(ns, db);
    if (!p) return std::unexpected(p.error());
    pool = std::move(*p);
  }
  ns_ = std::move(ns);
  db_ = std::move(db);
  pool_ = std::move(pool);
  return {};
}

Result<void> Session::use_ns(std::string_view ns) {
  if (auto r = check_name("namespace", ns); !r) return r;
  return select(std::string(ns), db_);
}

Result<void> Session::use_db(std::string_view db) {
  if (auto r = check_name("database", db); !r) return r;
  return select(ns_, std::string(db));
}

Result<void> Session::use(std::string_view ns, std::string_view db) {
  if (auto r = check_name("namespace", ns); !r) return r;
  if (auto r = check_name("database", db); !r) return r;
  return select(std::string(ns), std::string(db));
}

Session Session::new_session() const {
  Session copy = *this;
  copy.id_ = crypto::uuid_v4();
  return copy;
}

// Doesn't report a missing selection here: the error goes into the table, whose borrow() returns
// it when an operation is tried.
Table Session::table(std::string_view name, TableOptions options) const {
  std::optional<Error> error;
  if (!pool_) {
    error = Error{ErrorCode::invalid_argument,
                  ns_.empty() ? "No namespace selected for this session" : "No database selected for this session"};
  }
  return Table(pool_, nullptr, std::string(name), std::move(error), std::move(options));
}

Result<Transaction> Session::begin() const {
  if (!pool_) {
    return fail(ErrorCode::invalid_argument,
                ns_.empty() ? "No namespace selected for this session" : "No database selected for this session");
  }
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  // IMMEDIATE takes the write lock now, so a transaction that reads first can't fail later for
  // want of it.
  if (auto r = (*lease)->exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  auto pinned = std::make_shared<detail::Pinned>();
  pinned->lease = std::move(*lease);
  return Transaction(std::move(pinned));
}

Transaction::Transaction(std::shared_ptr<detail::Pinned> pinned) : pinned_(std::move(pinned)) {}
Transaction::Transaction(Transaction&&) noexcept = default;

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    if (pinned_) pinned_->lease.release();  // the pool rolls back what was left open
    pinned_ = std::move(other.pinned_);
  }
  return *this;
}

// A moved-from transaction has no pinned_ and releases nothing.
Transaction::~Transaction() {
  if (pinned_) pinned_->lease.release();
}

bool Transaction::active() const { return pinned_ && pinned_->lease; }

Table Transaction::table(std::string_view name, TableOptions options) const {
  return Table(nullptr, pinned_, std::string(name), std::nullopt, std::move(options));
}

Result<void> Transaction::commit() {
  if (!active()) return fail(ErrorCode::invalid_argument, "The transaction has already ended");
  detail::Connection& conn = *pinned_->lease;
  auto r = conn.exec("COMMIT");
  // A COMMIT can fail with the transaction still open, for example on a busy database; the lease
  // is then kept so that cancel() can roll back.
  if (r || !conn.in_transaction()) pinned_->lease.release();
  return r;
}

Result<void> Transaction::cancel() {
  if (!active()) return fail(ErrorCode::invalid_argument, "The transaction has already ended");
  detail::Connection& conn = *pinned_->lease;
  Result<void> r;
  // SQLite may have rolled back by itself after an error, and a ROLLBACK outside a transaction
  // would fail.
  if (conn.in_transaction()) r = conn.exec("ROLLBACK");
  pinned_->lease.release();
  return r;
}

Result<Session> open_folder(const std::filesystem::path& folder, Options options) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return fail(ErrorCode::storage, "Cannot use " + folder.string() + " as a store folder" +
                                        (ec ? ": " + ec.message() : std::string(": not a folder")));
  }
  auto state = std::make_shared<detail::StoreState>();
  state->folder = folder;
  state->options = options;
  return Session(std::move(state));
}

Result<Session> open_memory(Options options) {
  // SQLite's own memory databases have no write-ahead log, so there a writer would
  // hold off every reader. A private folder on the RAM-backed /dev/shm keeps the
  // behaviour of a folder store.
  namespace fs = std::filesystem;
  std::error_code ec;
  // When /dev/shm is absent, temp_directory_path sets ec anew, so just a failure of that call
  // counts below.
  fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
  if (ec) return fail(ErrorCode::storage, "No folder for a memory store: " + ec.message());
  fs::path folder = base / ("olv-docstore-" + std::to_string(::getpid()) + "-" + generate_key());
  // mkdir fails on a name that exists, so a folder made by someone else is not taken over, and
  // 0700 keeps other users out.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return fail(ErrorCode::storage, "Cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  auto state = std::make_shared<detail::StoreState>();
  state->temporary = std::make_shared<detail::TemporaryFolder>();  // owns the folder from here on
  state->temporary->path = folder;
  state->folder = std::move(folder);
  state->options = options;
  return Session(std::move(state));
}

}  // namespace olv::docstore

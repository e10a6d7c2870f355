// 10,000 storage_put and 10,000 storage_get through extension_invoke (50
// extensions registered, the caller found and its manifest copied each call)
// against the same upserts and point selects on a plain SQLite table
// (key TEXT PRIMARY KEY, doc TEXT) with prepared statements, same pragmas.
// Prints calls/s of both, the ratio, and the router's own share per call
// (the same calls against a body that does nothing).

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/json/write.h"
#include "src/db/app_db.h"
#include "src/extensions/commands/dispatch/extension_invoke.h"
#include "src/extensions/commands/storage/storage.h"
#include "src/state/headless_host.h"

namespace {

namespace host = olv::extensions::host;
namespace json = olv::json;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10000;
constexpr int kExtensions = 50;
// Repeats share one database, so in a put benchmark the first pass inserts the 10,000 rows and the
// next two overwrite them.
constexpr int kRepeats = 3;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "extension_storage_bench: %s\n", message.c_str());
  std::exit(1);
}

// Best of kRepeats, in seconds for kCalls.
double best_s(const std::function<void()>& body) {
  double best = 1e300;
  for (int r = 0; r < kRepeats; ++r) {
    auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Varies by index so that the documents differ: value_of(3) is {"title": "note 3", "pinned":
// false, "n": 3}.
json::Value value_of(int i) { return {{"title", "note " + std::to_string(i)}, {"pinned", i % 2 == 0}, {"n", i}}; }

// The peer: one connection with two statements compiled once and reused for each call. No
// transaction is opened around the calls, so every put commits by itself.
class Plain {
 public:
  explicit Plain(const std::filesystem::path& file) {
    // SQLITE_OK is 0, so any other result ends the run. NOMUTEX drops SQLite's own locking on the
    // connection, which must therefore stay with one thread at a time.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr))
      die("sqlite open");
    exec("PRAGMA journal_mode=WAL");
    // With WAL, NORMAL syncs at checkpoints rather than at each commit, which weighs heavily on
    // the put figure.
    exec("PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, doc TEXT)");
    // Preparing resolves table and column names, so the table has to exist by now.
    prepare("INSERT INTO kv(key, doc) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET doc = excluded.doc", &put_);
    prepare("SELECT doc FROM kv WHERE key = ?", &get_);
  }
  ~Plain() {
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any is unfinalized.
    sqlite3_finalize(put_);
    sqlite3_finalize(get_);
    sqlite3_close(db_);
  }
  // The same job as the store: the document written as JSON text, read back
  // and parsed.
  void put(const std::string& key, const json::Value& doc) {
    const std::string text = json::dump(doc);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so key and text must stay alive
    // and unchanged through the step. The next call binds both again before it steps.
    sqlite3_bind_text(put_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(put_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(put_) != SQLITE_DONE) die("plain put");
    // A statement that has been stepped takes new bindings only after a reset.
    sqlite3_reset(put_);
  }
  json::Value get(const std::string& key) {
    sqlite3_bind_text(get_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    json::Value out;
    if (sqlite3_step(get_) == SQLITE_ROW) {
      // Parsed before the reset below, which invalidates the column's text. Only the "value"
      // member is handed back, without the extension id and key stored around it; a key with no
      // row leaves the default value.
      out = json::Value::parse(reinterpret_cast<const char*>(sqlite3_column_text(get_, 0)))["value"];
    }
    sqlite3_reset(get_);
    return out;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  void prepare(const char* sql, sqlite3_stmt** stmt) {
    if (sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
};

}  // namespace

int main() {
  const auto dir = std::filesystem::path(OLV_BENCH_TMP) / ("extension-storage-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  olv::command_bindings::CommandContext ctx;
  ctx.command = "extension_invoke";
  ctx.host = std::make_shared<olv::state::HeadlessHost>(dir);
  ctx.state.extension_manager = std::make_shared<olv::runtime::RwLock<olv::extensions::ExtensionManager>>();
  ctx.state.app_db = olv::state::make_optional_slot<olv::docstore::Session>();
  auto session = olv::db::open_app_store(dir / "store_db");
  if (!session) die(session.error());
  *ctx.state.app_db->write() = std::move(*session);
  {
    // The inner scope ends this write access before the timed calls begin.
    auto m = ctx.state.extension_manager->write();
    for (int i = 0; i < kExtensions; ++i) {
      olv::extensions::LoadedExtension e;
      e.manifest.id = "ext-" + std::to_string(i);
      e.manifest.name = "Extension " + std::to_string(i);
      e.manifest.version = "1.0.0";
      e.manifest.entry = "index.html";
      e.manifest.permissions = {"storage", "get_settings", "filesystem_read"};
      e.installed_path = dir / e.manifest.id;
      m->extensions.emplace(e.manifest.id, std::move(e));
    }
  }
  const auto& table = host::host_command_table();
  const std::optional<std::string> no_token;
  // Must be one of the ids registered above, ext-0 to ext-49.
  const std::string caller = "ext-17";

  // Built ahead, so that making the arguments is not counted in the host's times.
  std::vector<json::Value> put_args, get_args;
  for (int i = 0; i < kCalls; ++i) {
    put_args.push_back({{"key", "note-" + std::to_string(i)}, {"value", value_of(i)}});
    get_args.push_back({{"key", "note-" + std::to_string(i)}});
  }

  const double host_put = best_s([&] {
    for (const auto& a : put_args) {
      if (!host::invoke_host_command(ctx, table, caller, "storage_put", a, no_token)) die("storage_put failed");
    }
  });
  // Runs after the puts, which store the keys read here. Only success is checked, not the value
  // returned.
  const double host_get = best_s([&] {
    for (const auto& a : get_args) {
      if (!host::invoke_host_command(ctx, table, caller, "storage_get", a, no_token)) die("storage_get failed");
    }
  });

  Plain plain(dir / "plain.sqlite3");
  std::vector<std::string> keys;
  for (int i = 0; i < kCalls; ++i) keys.push_back(olv::extensions::storage::storage_record_id(caller, "note-" + std::to_string(i)));
  const double plain_put = best_s([&] {
    for (int i = 0; i < kCalls; ++i) {
      plain.put(keys[i], {{"extension_id", caller}, {"key", "note-" + std::to_string(i)}, {"value", value_of(i)}});
    }
  });
  const double plain_get = best_s([&] {
    for (int i = 0; i < kCalls; ++i) (void)plain.get(keys[i]);
  });

  // The router alone: registry look-up, manifest copy, gate, dispatch.
  host::HostCommandTable idle;
  // Bound under the name the calls below ask for, so they take the usual route and end in this
  // empty body.
  idle.bind("storage_get", [](const host::HostRequest&) -> host::HostAnswer { return json::Value(nullptr); });
  const double router = best_s([&] {
    for (const auto& a : get_args) (void)host::invoke_host_command(ctx, idle, caller, "storage_get", a, no_token);
  });

  auto report = [](const char* what, double ours, double peer) {
    // The ratio divides times, not rates, so above 1 means the host is slower: 0.5 s against 0.25
    // s prints 20000 and 40000 calls/s and 2.00x.
    std::printf("%-12s extension_invoke %9.0f calls/s   plain SQLite %9.0f calls/s   ratio %.2fx\n", what,
                kCalls / ours, kCalls / peer, ours / peer);
  };
  report("storage_put", host_put, plain_put);
  report("storage_get", host_get, plain_get);
  // Seconds for all calls become microseconds for one: 0.02 s / 10,000 * 1e6 = 2 us.
  std::printf("router share per call: %.2f us (target < 5 us)\n", router / kCalls * 1e6);
  std::filesystem::remove_all(dir);
  return 0;
}

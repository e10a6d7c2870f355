// The dashboard's stored row for a large snapshot (the ~5 MB resource reply
// of dashboard_snapshot_bench as views): replacing the row and reading it back
// offline through our store (the previous row's name and installed list read,
// the row written as text, keys sealed; read back, keys opened), against plain
// SQLite (delete + insert in one transaction, select) plus nlohmann's parse of
// the same stored text, in the same run.
// Target: at most 3 times the plain form's time.
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/json/write.h"
#include "src/dashboard_commands/sync_and_save.h"
#include "src/db/app_db.h"
#include "src/high_level_objects/views.h"

namespace {

namespace fs = std::filesystem;
using namespace olv;
using Clock = std::chrono::steady_clock;
// The two writes and the two reads each run this often and count only with their fastest run, so a
// round slowed by other load on the machine does not enter the ratios.
constexpr int kRounds = 5;

// Calls f kRounds times and returns the shortest duration in seconds; 1e9 is only a start value
// that a real run undercuts. Since f is repeated, it has to leave a state from which it can run
// again, as the write lambdas do by replacing the same row.
template <class F>
double best_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto began = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - began).count());
  }
  return best;
}

// id("m", 7) gives "m7". The same call makes both the map keys and the ids inside the objects,
// which is why the lookups for the workspaces below find their entries.
std::string id(const char* kind, int i) { return std::string(kind) + std::to_string(i); }

// The views of 50 workspaces of 10 groups over 2,000 models, agents, tools and
// servers, each workspace and group holding full copies as the conversion does.
high_level_objects::GetAvailableResourcesReplyHighLevel large_snapshot() {
  using namespace high_level_objects;
  GetAvailableResourcesReplyHighLevel s;
  // Filler that gives the row its bulk: two copies go into an agent, one into a tool and one,
  // behind a short prefix, into a server.
  const std::string text(180, 'd');
  for (int i = 0; i < 2000; ++i) {
    ModelHighLevel m;
    m.id = id("m", i);
    m.name = "Model " + std::to_string(i);
    s.model_id_mapping[m.id] = m;
    s.agent_id_mapping[id("a", i)] =
        AgentHighLevel{id("a", i), "Agent", text, text, 5, 1700000000, 1700000100, {id("t", i)}};
    s.tool_id_mapping[id("t", i)] = ToolHighLevel{id("t", i), "Tool", text, "web", R"({"u":1})", 1, 2};
    s.server_id_mapping[id("s", i)] = ServerHighLevel{id("s", i), "Server", "https://srv", "sk-" + text, 1, 2};
  }
  for (int w = 0; w < 50; ++w) {
    WorkspaceHighLevel ws;
    ws.id = id("w", w);
    ws.name = "Workspace";
    for (int k = 0; k < 40; ++k) {
      // Splits the 2,000 entries among the workspaces without overlap: w = 3, k = 5 gives 125, and
      // the last one, w = 49, k = 39, gives 1999. A larger index would make operator[] insert
      // empty entries into the mappings.
      const int n = w * 40 + k;
      ws.models.push_back(s.model_id_mapping[id("m", n)]);
      ws.agents.push_back(s.agent_id_mapping[id("a", n)]);
      ws.tools.push_back(s.tool_id_mapping[id("t", n)]);
      ws.servers.push_back(s.server_id_mapping[id("s", n)]);
    }
    for (int g = 0; g < 10; ++g) {
      GroupHighLevel gr;
      gr.id = id("g", w * 10 + g);
      gr.name = "Group";
      for (int k = 0; k < 4; ++k) {
        // Ten groups of four use up the workspace's 40 entries: g = 9, k = 3 reads index 39, the
        // last. Changing either count needs a matching change to the 40 above.
        gr.models.push_back(ws.models[g * 4 + k]);
        gr.agents.push_back(ws.agents[g * 4 + k]);
        gr.tools.push_back(ws.tools[g * 4 + k]);
      }
      ws.groups.push_back(std::move(gr));
    }
    s.workspaces.push_back(std::move(ws));
  }
  return s;
}

// Serves both sqlite3_exec, which succeeds with SQLITE_OK, and sqlite3_step, which succeeds with
// SQLITE_DONE or SQLITE_ROW. Any other code prints the connection's message and ends the program.
void check_sqlite(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/olv-synced-state-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const auto snapshot = large_snapshot();
  const std::string address = "http://127.0.0.1:1/";
  // Saving, looking up and to_stored all have to use this one key, because text sealed under one
  // AEAD key does not open under another.
  crypto::AeadKey key{};
  key.fill(7);

  auto session = db::open_app_store(dir / "store_db");
  if (!session) {
    std::fprintf(stderr, "app database: %s\n", session.error().c_str());
    return 1;
  }
  state::AppDbSlot slot = state::make_optional_slot<docstore::Session>();
  *slot->write() = std::move(*session);

  bool failed = false;
  // Holds the number of workspaces read back, which the check below compares with the 50 that
  // large_snapshot builds.
  std::size_t stored_text = 0;
  const double our_write = best_seconds([&] {
    auto saved = dashboard_commands::sync_dashboard_extensions_and_save_state(slot, nullptr, key, address,
                                                                              "Bench", snapshot);
    if (!saved) failed = true;
  });
  const double our_read = best_seconds([&] {
    auto read = slot->read();
    auto found = dashboard_commands::find_synced_state(**read, address, key);
    // The result has two layers: the outer one reports an error, the inner one is empty when no
    // row matched. Both count as failure here, since the row was just saved.
    if (!found || !*found) failed = true;
    else stored_text = (*found)->state.workspaces.size();
  });
  if (failed || stored_text != 50) {
    std::fprintf(stderr, "our store failed\n");
    return 1;
  }

  // The same row text (keys sealed, as at rest), stored by the plain form.
  dashboard_commands::DashboardSyncedState row;
  row.dashboard_url = address;
  row.dashboard_name = "Bench";
  row.state = snapshot;
  // Built once, before the clock starts, so the plain write stores finished text and its time
  // contains no serialising or sealing, while our write includes both.
  const std::string text = dashboard_commands::to_stored(row, key);
  sqlite3* db = nullptr;
  check_sqlite(sqlite3_open((dir / "plain.sqlite3").c_str(), &db), db, "open");
  check_sqlite(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE synced(url TEXT PRIMARY KEY, doc TEXT)",
                            nullptr, nullptr, nullptr),
               db, "create");
  sqlite3_stmt* del = nullptr;
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* sel = nullptr;
  // Prepared outside the measured lambdas, so a round pays only for binding, stepping and
  // resetting.
  sqlite3_prepare_v2(db, "DELETE FROM synced WHERE url = ?", -1, &del, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO synced(url, doc) VALUES (?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT doc FROM synced WHERE url = ? LIMIT 1", -1, &sel, nullptr);
  const double plain_write = best_seconds([&] {
    // One explicit transaction makes the replacement a single commit; without it the delete and
    // the insert would each commit on their own.
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so address and text must
    // stay alive and unchanged while the statements use them.
    sqlite3_bind_text(del, 1, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
    check_sqlite(sqlite3_step(del), db, "delete");
    // A statement that has been stepped must be reset before it can be bound again in the next
    // round.
    sqlite3_reset(del);
    sqlite3_bind_text(ins, 1, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    check_sqlite(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  });
  std::size_t plain_workspaces = 0;
  const double plain_read = best_seconds([&] {
    sqlite3_bind_text(sel, 1, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
    check_sqlite(sqlite3_step(sel), db, "select");
    // This pointer belongs to the statement and is valid only until the next step, reset or
    // finalize, so the parse has to finish before the reset below.
    const auto* doc = reinterpret_cast<const char*>(sqlite3_column_text(sel, 0));
    auto parsed = nlohmann::json::parse(doc, doc + sqlite3_column_bytes(sel, 0));
    plain_workspaces = parsed["state"]["workspaces"].size();
    sqlite3_reset(sel);
  });
  // sqlite3_close refuses with SQLITE_BUSY while statements are still open, so they are finalized
  // first.
  sqlite3_finalize(del);
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(db);
  fs::remove_all(dir);
  if (plain_workspaces != 50) return 1;

  std::printf("dashboard synced-state row of %zu bytes (best of %d)\n", text.size(), kRounds);
  std::printf("  replace  ours: %8.1f ms   plain SQLite: %8.1f ms   ratio %5.2fx (target <= 3)\n", our_write * 1e3,
              plain_write * 1e3, our_write / plain_write);
  std::printf("  read     ours: %8.1f ms   SQLite+nlohmann: %8.1f ms   ratio %5.2fx (target <= 3)\n",
              our_read * 1e3, plain_read * 1e3, our_read / plain_read);
  // Compares the summed times, so the slower operation weighs more: writes of 30 against 10 ms and
  // reads of 20 against 15 ms give 50 / 25 = 2.00x. The ratios are only printed and do not change
  // the exit status.
  std::printf("  ratio (replace + read): %5.2fx (target <= 3)\n",
              (our_write + our_read) / (plain_write + plain_read));
  return 0;
}

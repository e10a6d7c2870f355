// read_document as a model calls it: 10,000 calls on a 200-chunk document
// (chunks in an in-memory store; the thread record, with its messages, in the
// app database on disk). The same run times the same thread select through
// python3's sqlite3 on the same store file, and prints the ratio of one
// read_document call to one such select. Both sides run in ten interleaved
// rounds of 1,000 calls; the best round of each side counts. Both sides run
// on the one processor the benchmark starts on: python3 starts afresh each
// round and would otherwise land on whichever processor is idlest, a chance
// our one process does not get.

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/db/app_db.h"
#include "src/db/chat/stored_thread.h"
#include "src/logstore/logstore.h"
#include "src/model_engine/model_tools/read_document.h"
#include "src/model_engine/model_tools/register.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace chat = olv::db::chat;
namespace tools = olv::model_engine::model_tools;
namespace vdb = olv::vector_db;

constexpr int kRounds = 10;
constexpr int kRoundCalls = 1000;
constexpr int kChunks = 200;
constexpr const char* kThreadKey = "benchthread000001";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "read_document_bench: %s\n", message.c_str());
  std::exit(1);
}

// The chunks live in memory; a read lends the store's own list.
class MemoryStore final : public vdb::ChatDocumentStore {
 public:
  explicit MemoryStore(vdb::DocumentChunkList rows) : rows_(std::move(rows)) {}
  std::expected<std::uint32_t, std::string> count_chunks(std::string_view) override {
    return static_cast<std::uint32_t>(rows_->size());
  }
  std::expected<vdb::DocumentChunkList, std::string> get_document_chunks(std::string_view name) override {
    if (name != "report.pdf") return std::make_shared<const std::vector<vdb::DocumentChunkRow>>();
    return rows_;
  }
  std::expected<std::vector<vdb::RetrievedChunk>, std::string> retrieve(std::string_view,
                                                                        const std::vector<std::string>&) override {
    return std::vector<vdb::RetrievedChunk>{};
  }

 private:
  vdb::DocumentChunkList rows_;
};

std::shared_ptr<const std::vector<vdb::DocumentChunkRow>> make_rows() {
  auto rows = std::make_shared<std::vector<vdb::DocumentChunkRow>>();
  for (int i = 0; i < kChunks; ++i) {
    std::string text = "Section " + std::to_string(i) + ". ";
    while (text.size() < 400) text += "The quarterly figures \"rose\" again; see the table below.\n";
    rows->push_back({std::move(text), static_cast<std::uint32_t>(i)});
  }
  return rows;
}

chat::StoredThread make_thread() {
  chat::StoredThread t;
  t.id = olv::docstore::RecordId{"thread", kThreadKey};
  t.title = "Quarterly report";
  t.files = {"notes.docx", "report.pdf"};
  for (int m = 0; m < 20; ++m) {
    chat::Message message;
    message.role = m % 2 == 0 ? "user" : "assistant";
    message.content.push_back(chat::Text{std::string(300, 'x')});
    t.messages.push_back(std::move(message));
  }
  return t;
}

constexpr const char* kPython = R"PY(
import json, sqlite3, sys, time
path, key, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
conn = sqlite3.connect(path)
sql = "SELECT key, (doc->'$.files') FROM \"thread\" WHERE (key IS ?) LIMIT ?"
files = None
start = time.perf_counter()
for _ in range(calls):
    row = conn.execute(sql, (key, 1)).fetchone()
    files = json.loads(row[1])
elapsed = time.perf_counter() - start
assert "report.pdf" in files
print("%.3f" % (elapsed / calls * 1e6))
)PY";

}  // namespace

int main() {
  // python3, started from here, inherits the same single processor.
  const int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("read_document_bench: sched_setaffinity");
  }
  auto dir = olv::test::TempDir::create(std::filesystem::temp_directory_path(), "read-document-bench");
  if (!dir) die(dir.error());
  const std::filesystem::path store = dir->path() / "store_db";
  auto session = olv::db::open_app_store(store);
  if (!session) die(session.error());
  if (auto r = chat::upsert_thread(session->table("thread"), make_thread()); !r) die(r.error().message);

  tools::DocumentToolState state{olv::state::make_optional_slot<olv::docstore::Session>(),
                                 olv::state::make_optional_slot<olv::vector_db::VectorDB>(), {}};
  *state.app_db->write() = *session;
  *state.vector_db->write() = olv::vector_db::VectorDB(state.app_db, dir->path() / "models");
  const auto rows = make_rows();
  state.documents = [rows](const olv::vector_db::VectorDB&) { return std::make_unique<MemoryStore>(rows); };

  olv::model_engine::BuiltinTools registry;
  tools::register_builtin_tools(registry, state);
  auto tool = registry.make("read_document", {olv::docstore::RecordId{"thread", kThreadKey}});
  const std::string args = R"({"document_name":"report.pdf"})";

  std::size_t bytes = 0;
  for (int i = 0; i < 200; ++i) {  // warm-up
    auto out = tool->call(args, {});
    if (!out) die(out.error().text());
    bytes = out->size();
  }
  const std::string ranged = R"({"document_name":"report.pdf","chunk_range":"0-9"})";
  std::vector<const vdb::DocumentChunkRow*> listed;
  for (const auto& row : *rows) listed.push_back(&row);

  const std::filesystem::path script = dir->path() / "select.py";
  std::ofstream(script) << kPython;
  const std::filesystem::path db_file = store / (std::string(olv::db::kAppNamespace) + "." +
                                                 std::string(olv::db::kAppDatabase) + ".sqlite3");

  // The calls are made in rounds, each side's rounds taking turns, and the
  // best round of each side counts: on a shared machine a burst of other
  // work then slows one round, not one side.
  const auto per_call = [](Clock::time_point start, int calls) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
  };
  double ours_us = 1e300, ranged_us = 1e300, select_us = 1e300, json_us = 1e300, python_us = 1e300;
  std::string ratios;
  for (int round = 0; round < kRounds; ++round) {
    olv::logstore::LOGSTORE()->clear();
    auto start = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      auto out = tool->call(args, {});
      if (!out) die(out.error().text());
    }
    const double ours = per_call(start, kRoundCalls);
    ours_us = std::min(ours_us, ours);

    // A range of 9 chunks: the part of a call that does not grow with the
    // document.
    start = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      auto out = tool->call(ranged, {});
      if (!out) die(out.error().text());
    }
    ranged_us = std::min(ranged_us, per_call(start, kRoundCalls));

    start = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) {
      auto files = tools::select_thread_files(*session, kThreadKey);
      if (!files || !*files) die("thread select failed");
    }
    select_us = std::min(select_us, per_call(start, kRoundCalls));

    // The JSON text of all 200 chunks alone (the list already at hand).
    std::size_t written = 0;
    start = Clock::now();
    for (int i = 0; i < kRoundCalls; ++i) written += tools::chunks_json("report.pdf", listed).size();
    json_us = std::min(json_us, per_call(start, kRoundCalls));
    if (written != bytes * kRoundCalls) die("the JSON text differs from the tool's");

    auto py = olv::test::run_command(
        {.argv = {"/usr/bin/python3", script.string(), db_file.string(), kThreadKey, std::to_string(kRoundCalls)}});
    if (!py || py->exit_code != 0) die("python3 failed: " + (py ? py->output : py.error()));
    const double python = std::stod(py->output);
    python_us = std::min(python_us, python);
    char text[32];
    std::snprintf(text, sizeof text, " %.2f", ours / python);
    ratios += text;
  }

  std::printf("best of %d rounds of %d calls each (%d calls in all per side), both sides on processor %d\n",
              kRounds, kRoundCalls, kRounds * kRoundCalls, cpu);
  std::printf("read_document, %d chunks (%zu bytes of JSON):        %.2f us per call\n", kChunks, bytes, ours_us);
  std::printf("read_document, chunk_range 0-9:                       %.2f us per call\n", ranged_us);
  std::printf("its thread select alone:                              %.2f us per call\n", select_us);
  std::printf("its JSON text alone:                                  %.2f us per call\n", json_us);
  std::printf("python3 sqlite3, the same thread select:              %.2f us per call\n", python_us);
  std::printf("ratio read_document / python3 select, round by round:%s\n", ratios.c_str());
  const double ratio = ours_us / python_us;
  std::printf("ratio read_document / python3 select (best rounds): %.2f (target <= 3: %s)\n", ratio,
              ratio <= 3 ? "met" : "MISSED");
  return 0;
}

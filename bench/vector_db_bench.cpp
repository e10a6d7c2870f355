// The document store's two costs, each against a peer in the same run:
//  - embedding 1,000 chunks of 1,000 characters with the tiny ONNX model
//    through the store's model, against a raw ONNX Runtime session fed the
//    same token ids (target: within 1.10x);
//  - with 50 documents of 400 chunks stored, retrieval over 20 of them and a
//    400-chunk insert, against plain SQLite holding the same BLOB vectors with
//    the cosine computed in C++ (targets: retrieval within 3x, insert within
//    2x).

#include <onnxruntime_cxx_api.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/median_timing.h"
#include "platform/docstore/session.h"
#include "src/vector_db/embedding/onnx_text_embedding_model.h"
#include "src/vector_db/embedding/wordpiece_tokenizer.h"
#include "src/vector_db/model_files.h"
#include "src/vector_db/vector_db.h"
#include "tools/testing/fixtures.h"
#include "tools/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace vdb = olv::vector_db;

constexpr int kDocuments = 50;
constexpr int kChunksPerDocument = 400;
// Must not exceed kDocuments: the fill loop in store_bench divides kDocuments by it to space out
// the chosen documents, and the retrieval check expects exactly this many names.
constexpr int kAllowed = 20;
constexpr std::size_t kDim = 768;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Text comes from the caller's generator, so successive chunks differ while a fixed seed gives the
// same sequence of texts on each run.
std::string chunk_text(std::mt19937& rng) {
  static const char* words[] = {"apple", "river", "stone", "quick", "ledger", "orbit", "paper", "glass", "music", "north"};
  std::string s;
  while (s.size() < 1000) {
    s += words[rng() % 10];
    s += ' ';
  }
  // The loop stops somewhere from 1000 to 1006 characters, since the longest word plus its space
  // adds 7 to at most 999. Cutting here makes each chunk exactly 1000, and may split the last
  // word.
  s.resize(1000);
  return s;
}

// Draws each component from a normal distribution and then divides by the length, so the
// directions are spread evenly and the squares sum to about 1. The sum is kept in double to limit
// rounding over 768 terms.
std::vector<float> unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kDim);
  double n = 0;
  for (float& x : v) {
    x = d(rng);
    n += double{x} * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(n));
  return v;
}

// The model file, the tokenizer and the ref all have to be on disk before the model is created
// from the folder. The store's side is timed with tokenizing included, while the raw session gets
// ids prepared beforehand, so the ratio also carries the tokenizer's cost.
void embedding_bench(const fs::path& dir) {
  const fs::path model_dir = dir / "models";
  const fs::path snapshot = vdb::embedding_model_snapshot_dir(model_dir);
  if (auto m = olv::test::make_tiny_onnx(snapshot / vdb::kEmbeddingModelFiles[0]); !m) die(m.error());
  if (auto t = olv::test::make_bert_tokenizer_json(snapshot / "tokenizer.json"); !t) die(t.error());
  if (auto r = vdb::write_embedding_model_ref(model_dir); !r) die(r.error());
  auto model = vdb::create_onnx_text_embedding_model(model_dir);
  if (!model) die(model.error());
  auto tokenizer = vdb::WordPieceTokenizer::from_file(snapshot / "tokenizer.json");
  if (!tokenizer) die(tokenizer.error());

  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(chunk_text(rng));
  std::vector<std::vector<std::int64_t>> ids;
  // Encoded with the storage prefix and the token limit, outside the timed part. embed_for_storage
  // below is handed the bare text instead.
  for (const auto& t : texts) ids.push_back(tokenizer->encode(std::string(vdb::kStoragePrefix) + t, vdb::kMaxEmbeddingTokens));

  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "bench");
  Ort::SessionOptions options;
  // Idle worker threads of this session block instead of spinning, so they don't take processor
  // time while the other side is being measured.
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  Ort::Session session(env, (snapshot / vdb::kEmbeddingModelFiles[0]).c_str(), options);
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const char* inputs[] = {"input_ids", "attention_mask", "token_type_ids"};
  const char* outputs[] = {"last_hidden_state"};
  // Collects one number from each result, and the final printf depends on it, so the work done in
  // both lambdas counts as used.
  double sink = 0;
  auto raw = [&] {
    for (const auto& one : ids) {
      // One text per run means no padding, so the mask is all ones; a single segment means all
      // types are zero.
      std::vector<std::int64_t> mask(one.size(), 1), types(one.size(), 0);
      std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(one.size())};
      std::vector<Ort::Value> values;
      // The order here must match the names in inputs. CreateTensor wraps the buffer without
      // copying, hence the const_cast, and so mask, types and the ids have to stay alive until Run
      // has returned.
      for (const std::vector<std::int64_t>* data : std::initializer_list<const std::vector<std::int64_t>*>{&one, &mask, &types})
        values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, const_cast<std::int64_t*>(data->data()),
                                                                data->size(), shape.data(), 2));
      auto out = session.Run(Ort::RunOptions{nullptr}, inputs, values.data(), 3, outputs, 1);
      sink += out[0].GetTensorData<float>()[0];
    }
  };
  auto ours = [&] {
    for (const auto& t : texts) sink += (*model)->embed_for_storage(t).value()[0];
  };
  raw();  // warm both sessions
  ours();
  const auto [raw_ms, ours_ms] = bench::median_ms_in_turns(raw, ours, 5);
  std::printf("embedding 1000 chunks x 1000 chars: store model %.0f ms, raw ONNX Runtime session %.0f ms, ratio %.2f (target <= 1.10)%s\n",
              ours_ms, raw_ms, ours_ms / raw_ms, sink == 12345.0 ? " " : "");
}

// Owns the connection. Closing works only once its statements are finalized, which insert_plain
// and retrieve_plain do before returning; closing a null handle does nothing.
struct Plain {
  sqlite3* db = nullptr;
  ~Plain() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) die(err ? err : "sqlite");
  }
};

// Stores all chunks in one transaction with one prepared statement, so a document costs a single
// commit however many rows it has.
void insert_plain(Plain& p, const std::vector<vdb::TextEmbeddingChunk>& chunks) {
  p.exec("BEGIN IMMEDIATE");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(p.db, "INSERT INTO chunk(fileName, content, seq, embedding) VALUES(?, ?, ?, ?)", -1, &st, nullptr);
  for (const auto& c : chunks) {
    // SQLITE_STATIC makes SQLite read the caller's memory instead of copying it, which holds here
    // because chunks outlives the loop. With 768 floats the blob below is 3072 bytes.
    sqlite3_bind_text(st, 1, c.file_name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, c.content.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, c.seq);
    sqlite3_bind_blob(st, 4, c.embedding.data(), static_cast<int>(c.embedding.size() * sizeof(float)), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(p.db));
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  p.exec("COMMIT");
}

struct Hit {
  std::string file, content;
  std::int64_t seq;
  double similarity;
};

// Returns a hit for every chunk of the allowed files, neither sorted nor limited. q needs at least
// as many values as each stored vector, since the loop runs to the stored length.
std::vector<Hit> retrieve_plain(Plain& p, const std::vector<std::string>& allowed, const std::vector<float>& q) {
  std::string sql = "SELECT fileName, content, seq, embedding FROM chunk WHERE fileName IN (";
  // Builds one placeholder per name, so three names give "?,?,?". The names are bound afterwards,
  // counting from 1.
  for (std::size_t i = 0; i < allowed.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(p.db, sql.c_str(), -1, &st, nullptr);
  for (std::size_t i = 0; i < allowed.size(); ++i) sqlite3_bind_text(st, static_cast<int>(i + 1), allowed[i].c_str(), -1, SQLITE_STATIC);
  std::vector<Hit> hits;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // This pointer is valid only until the next step, so the similarity is worked out and the
    // texts are copied into the hit within the same pass.
    const auto* v = static_cast<const float*>(sqlite3_column_blob(st, 3));
    const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(st, 3)) / sizeof(float);
    double dot = 0, a = 0, b = 0;
    // Gathers the terms of the cosine, dot / sqrt(a * b). For (3, 4) and (4, 3) dot is 24 and a
    // and b are 25, giving 0.96.
    for (std::size_t i = 0; i < n; ++i) {
      dot += double{v[i]} * q[i];
      a += double{v[i]} * v[i];
      b += double{q[i]} * q[i];
    }
    hits.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sqlite3_column_int64(st, 2),
                    dot / std::sqrt(a * b)});
  }
  sqlite3_finalize(st);
  return hits;
}

void store_bench(const fs::path& dir) {
  auto session = olv::docstore::open_folder(dir / "store");
  if (!session) die(session.error().message);
  if (auto r = session->use("olv", "app"); !r) die(r.error().message);
  (void)session->table(vdb::kChunkTable).define_index("fileName", {"fileName"});
  // The session moves into the slot, so from here on the database is reached through the store and
  // no longer through the local variable.
  auto slot = olv::state::make_optional_slot<olv::docstore::Session>();
  *slot->write() = std::move(*session);
  // The models folder is still empty at this point, as main runs this part first. Only ready-made
  // vectors are used here, so no text needs embedding.
  vdb::VectorDB store(slot, dir / "models");

  Plain plain;
  sqlite3_open((dir / "plain.sqlite3").c_str(), &plain.db);
  plain.exec("PRAGMA journal_mode=WAL");
  plain.exec("PRAGMA synchronous=NORMAL");
  plain.exec("CREATE TABLE chunk(id INTEGER PRIMARY KEY, fileName TEXT, content TEXT, seq INTEGER, embedding BLOB)");
  plain.exec("CREATE INDEX chunk_file ON chunk(fileName)");

  std::mt19937 rng(11);
  // Takes from the shared generator, so the order of calls decides the content. Chunks are
  // numbered from 0 to 399.
  auto document = [&](const std::string& name) {
    std::vector<vdb::TextEmbeddingChunk> chunks;
    for (int c = 0; c < kChunksPerDocument; ++c) {
      vdb::TextEmbeddingChunk chunk;
      chunk.file_name = name;
      chunk.content = chunk_text(rng);
      chunk.seq = static_cast<std::uint32_t>(c);
      chunk.embedding = unit_vector(rng);
      chunks.push_back(std::move(chunk));
    }
    return chunks;
  };
  std::vector<std::string> allowed;
  for (int d = 0; d < kDocuments; ++d) {
    const std::string name = "document-" + std::to_string(d) + ".pdf";
    auto chunks = document(name);
    if (auto r = store.insert_prepared_document_chunks(name, chunks); !r) die(r.error());
    insert_plain(plain, chunks);
    // The step is 50 / 20 = 2 in whole numbers, so documents 0, 2, 4 up to 38 are chosen; the size
    // check stops it there, leaving out 40 to 48.
    if (d % (kDocuments / kAllowed) == 0 && static_cast<int>(allowed.size()) < kAllowed) allowed.push_back(name);
  }

  const std::vector<float> query = unit_vector(rng);
  std::size_t found = 0;
  const double ours_ms = bench::median_ms([&] { found = store.retrieve_by_vector(query, allowed).value().size(); }, 9);
  std::size_t plain_found = 0;
  const double plain_ms = bench::median_ms([&] { plain_found = retrieve_plain(plain, allowed, query).size(); }, 9);
  // Both sides must return 20 * 400 = 8000 chunks, otherwise the times would compare unequal work.
  // Only the counts are compared, not the similarities.
  if (found != plain_found || found != static_cast<std::size_t>(kAllowed * kChunksPerDocument))
    die("retrieval found " + std::to_string(found) + " chunks, plain SQLite " + std::to_string(plain_found));
  std::printf("retrieval over %d of %d documents (%zu chunks): store %.1f ms, plain SQLite %.1f ms, ratio %.2f (target <= 3)\n",
              kAllowed, kDocuments, found, ours_ms, plain_ms, ours_ms / plain_ms);

  // Sixty inserts on each side, in rounds of twelve taking turns, and the mean
  // of each: a commit that crosses the journal's limit also copies the journal
  // into the database, and a long run of inserts weighs that in as often as it
  // comes rather than by where a few single inserts fall.
  int round = 0;
  // The same chunks are used for each insert, so making them isn't timed. The store gets a new
  // document name each time, extra-0.pdf to extra-59.pdf, while the plain rows all carry
  // extra.pdf.
  const auto extra = document("extra.pdf");
  constexpr int kInsertsPerRound = 12;
  constexpr int kRounds = 5;
  double insert_ms = 0, plain_insert_ms = 0;
  for (int r = 0; r < kRounds; ++r) {
    // One run times twelve inserts together, and dividing by 60 adds this round's share of the
    // mean: five rounds of 240 ms add 4 ms each, making 20 ms per insert.
    insert_ms += bench::median_ms(
        [&] {
          for (int i = 0; i < kInsertsPerRound; ++i) {
            if (auto done = store.insert_prepared_document_chunks("extra-" + std::to_string(round++) + ".pdf", extra); !done)
              die(done.error());
          }
        },
        1) / (kInsertsPerRound * kRounds);
    plain_insert_ms += bench::median_ms(
        [&] {
          for (int i = 0; i < kInsertsPerRound; ++i) insert_plain(plain, extra);
        },
        1) / (kInsertsPerRound * kRounds);
  }
  std::printf("insert of %d chunks (mean of %d): store %.1f ms, plain SQLite %.1f ms, ratio %.2f (target <= 2)\n",
              kChunksPerDocument, kInsertsPerRound * kRounds, insert_ms, plain_insert_ms, insert_ms / plain_insert_ms);
}

}  // namespace

int main() {
  // The fixture generators find the llama.cpp source through the build's file.
  ::setenv("OLV_DEPS_ENV", OLV_DEPS_ENV_FILE, 0);
  auto dir = olv::test::TempDir::create(fs::temp_directory_path(), "vector-db-bench");
  if (!dir) die(dir.error());
  store_bench(dir->path());
  embedding_bench(dir->path());
  return 0;
}

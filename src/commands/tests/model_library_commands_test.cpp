// The model library commands through the dispatcher on a headless core, with
// real files, a loopback HTTP server and the real llama-server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/http/testing/server.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/commands/model_status_commands.h"
#include "src/model_engine/model_engine.h"
#include "src/utils/internal_model_registry.h"
#include "kavlo-core/src/hardware/system_memory.h"
#include "tools/testing/fixtures.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh temporary folder and its own headless core whose data lives in a
// subfolder of it, so files and registrations made through the core do not carry over between
// tests. Tests place files on disk, run commands by name through the core and compare the outcome.
class ModelLibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the parent is no error when it already exists, so every test can run this line.
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "model-library");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use dir_ and core_
    // without checking them.
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    data_ = dir_->path() / "data";
    auto core = app::HeadlessCore::start(data_);
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }

  // Goes through the core's dispatcher by name, as a caller outside would. Use it instead of
  // text() when single fields or the events of the outcome matter.
  app::CallOutcome call(std::string name, json::Value args = json::Value::object()) {
    return core_->call(std::move(name), std::move(args));
  }
  // "ok <json>" or "err <json>".
  std::string text(std::string name, json::Value args = json::Value::object()) {
    // Comparing the dumped text pins the order of the keys as well as their values, which a
    // comparison of parsed JSON objects may not do.
    auto out = call(std::move(name), std::move(args));
    return (out.ok ? "ok " : "err ") + json::dump(out.value);
  }
  // Creates missing parent folders and replaces what the file held before. The stream is a
  // temporary that closes at the end of its statement, so the bytes are written out before a
  // command reads the file.
  fs::path file(const fs::path& path, std::string_view bytes = "gguf") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Built by the test itself, not asked from the core, so a changed folder name shows up as a
  // failure.
  fs::path models() const { return data_ / "model"; }

  // Declared before core_ and therefore destroyed after it: the core is gone before its data
  // folder is cleaned up. Keep this order. It is optional because the folder is made in SetUp,
  // where a failure can be reported.
  std::optional<test::TempDir> dir_;
  fs::path data_;
  // Empty until SetUp has started the core. Tests also reach through it to the model engine, to
  // check registrations that the command answers do not show.
  std::unique_ptr<app::HeadlessCore> core_;
};

// ---- models folder ------------------------------------------------------------

TEST_F(ModelLibraryCommands, ModelsFolderIsCreatedAndListedByItsRules) {
  EXPECT_EQ(text("get_models_folder_path"), "ok " + json::dump(json::Value{{"path", models().string()}}));
  EXPECT_TRUE(fs::is_directory(models()));

  // One plain match and four edge cases: an upper-case suffix, a name that is nothing but the
  // suffix, a folder with a matching name and a link to a listed file. Only the match and the bare
  // suffix are expected back.
  file(models() / "a.gguf");
  file(models() / "b.GGUF");
  file(models() / ".gguf");
  fs::create_directories(models() / "dir.gguf");
  fs::create_symlink(models() / "a.gguf", models() / "link.gguf");
  // The parent step in the folder name still ends in the models folder, as the canonical paths
  // expected below show.
  auto out = call("list_local_models", {{"persistFolder", "../model"}});
  ASSERT_TRUE(out.ok);
  // ".gguf" is a name of five bytes ending in ".gguf", so it counts; the
  // listing keeps the folder's order, which is not fixed.
  std::vector<std::string> listed;
  for (const auto& m : out.value["models"]) listed.push_back(m.get<std::string>());
  std::sort(listed.begin(), listed.end());
  // Had the link been followed and listed, a.gguf would stand here twice, because the answers are
  // canonical paths.
  EXPECT_EQ(listed, (std::vector<std::string>{fs::canonical(models() / ".gguf").string(),
                                              fs::canonical(models() / "a.gguf").string()}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_EQ(text("list_local_models", {{"persistFolder", "nowhere"}}), R"(ok {"models":[]})");
}

// ---- import ----------------------------------------------------------------------

TEST_F(ModelLibraryCommands, ImportRefusesMissingAndNonGgufFiles) {
  const fs::path picked = dir_->path() / "picked";
  // This path is missing and also has the wrong extension. The expected error is file_not_found,
  // which pins that existence is checked before the extension.
  EXPECT_EQ(text("prepare_local_gguf_model", {{"filePath", (picked / "nope.txt").string()}, {"moveToModelsFolder", true}}),
            "err " + json::dump(json::Ordered{{"error", "file_not_found"},
                                              {"message", "File does not exist: " + (picked / "nope.txt").string()}}));
  // The name contains .gguf but does not end in it. The file exists, so the call gets past the
  // first check and must fail on the extension.
  file(picked / "model.gguf.part");
  EXPECT_EQ(text("prepare_local_gguf_model",
                 {{"filePath", (picked / "model.gguf.part").string()}, {"moveToModelsFolder", false}}),
            R"(err {"error":"invalid_extension","message":"Only .gguf files can be imported"})");
}

TEST_F(ModelLibraryCommands, ImportWithoutMovingAnswersTheCanonicalPath) {
  // The pick is a link, and the answer must describe its target: the name is real.gguf, not
  // alias.gguf, and the size 5 is the length of "12345", not that of the link.
  const fs::path real = file(dir_->path() / "picked" / "real.gguf", "12345");
  fs::create_symlink(real, dir_->path() / "picked" / "alias.gguf");
  auto out = call("prepare_local_gguf_model",
                  {{"filePath", (dir_->path() / "picked" / "alias.gguf").string()}, {"moveToModelsFolder", false}});
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_EQ(out.value, (json::Ordered{{"filename", "real.gguf"}, {"path", fs::canonical(real).string()},
                                      {"size", 5}, {"status", "ok"}}));
  // Without the move flag the picked file has to stay where it was.
  EXPECT_TRUE(fs::exists(real));
}

TEST_F(ModelLibraryCommands, ImportWithMovingNeverReplacesAFile) {
  // The wanted name is taken, so the import has to choose another. The upper-case extension is
  // accepted here and kept in the new name, although the folder listing leaves such files out.
  file(models() / "Model.GGUF", "old");
  const fs::path picked = file(dir_->path() / "picked" / "Model.GGUF", "new!");
  auto out = call("prepare_local_gguf_model", {{"filePath", picked.string()}, {"moveToModelsFolder", true}});
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_EQ(out.value["filename"], "Model-1.GGUF");
  // Four bytes for "new!" here and three for "old" below tell the two files apart: the import
  // landed under the new name and the earlier file kept its content.
  EXPECT_EQ(out.value["size"], 4);
  EXPECT_FALSE(fs::exists(picked));
  EXPECT_EQ(fs::file_size(models() / "Model.GGUF"), 3u);

  // The first import moved the pick away, so it is written again. Now Model.GGUF and Model-1.GGUF
  // are both taken, and the number has to go on to 2.
  file(picked, "third");
  out = call("prepare_local_gguf_model", {{"filePath", picked.string()}, {"moveToModelsFolder", true}});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value["filename"], "Model-2.GGUF");
}

TEST_F(ModelLibraryCommands, ImportAcrossFileSystemsCopiesThenRemovesThePick) {
  // /dev/shm is another file system than the test folder, so the rename fails
  // with EXDEV and the copy path runs.
  struct statvfs a {}, b {};
  // Equal file system ids would let a plain rename succeed and the copy path would go untested. In
  // that case, or when either folder can't be queried, the test skips instead of failing.
  if (::statvfs("/dev/shm", &a) != 0 || ::statvfs(OLV_TEST_TMP, &b) != 0 || a.f_fsid == b.f_fsid) {
    GTEST_SKIP() << "no second file system to import from";
  }
  auto shm = test::TempDir::create("/dev/shm", "olv-import");
  ASSERT_TRUE(shm) << shm.error();
  // The name is taken on purpose, so the copy path has to pick a numbered name too, just like the
  // rename path.
  file(models() / "m.gguf", "taken");
  const fs::path picked = file(shm->path() / "m.gguf", "copied");
  auto out = call("prepare_local_gguf_model", {{"filePath", picked.string()}, {"moveToModelsFolder", true}});
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_EQ(out.value["filename"], "m-1.gguf");
  EXPECT_FALSE(fs::exists(picked));
  // Reading the whole folder, not just testing for m-1.gguf, also catches a leftover under a name
  // the test can't foresee.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(models())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"m-1.gguf", "m.gguf"}));  // no temporary copy left
}

// ---- GGUF context length ----------------------------------------------------------

TEST_F(ModelLibraryCommands, TrainingContextFromAGgufHeader) {
  auto model = test::make_tiny_gguf(dir_->path() / "ctx.gguf", {"--context-length", "131072"});
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(text("extract_n_ctx_train_from_gguf_command", {{"modelPath", model->string()}}),
            R"(ok {"n_ctx_train":131072,"success":true})");
  // An unreadable file is still an "ok" outcome; the failure shows only in the success field. The
  // three bad inputs below share this one answer.
  const std::string failure =
      R"(ok {"error":"n_ctx_train not found in GGUF file or error parsing file","success":false})";
  // The fixed part of a header takes 24 bytes: 4 for the magic, 4 for the version and 8 for each
  // of two counts. 23 bytes are one short of it.
  EXPECT_EQ(text("extract_n_ctx_train_from_gguf_command",
                 {{"modelPath", file(dir_->path() / "short.gguf", std::string(23, 'G')).string()}}),
            failure);
  EXPECT_EQ(text("extract_n_ctx_train_from_gguf_command", {{"modelPath", (dir_->path() / "none.gguf").string()}}),
            failure);
  // A named pipe without a writer is answered at once, not waited on.
  const fs::path pipe = dir_->path() / "pipe.gguf";
  // Opening a pipe for reading normally blocks until a writer opens it, so a reader that opened
  // this path the plain way would hang the test here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(text("extract_n_ctx_train_from_gguf_command", {{"modelPath", pipe.string()}}), failure);
}

// Feeds the reader a thousand damaged copies of a valid file. What is checked is that each call
// returns a well-formed answer; the value itself can't be predicted, since the damage may hit the
// context length, miss it or make it unreachable.
TEST_F(ModelLibraryCommands, CorruptedGgufHeadersNeverCrashTheReader) {
  auto model = test::make_tiny_gguf(dir_->path() / "base.gguf");
  ASSERT_TRUE(model) << model.error();
  std::string original;
  {
    std::ifstream in(*model, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The metadata sits in the first pages; corrupt bytes there (lengths,
  // counts, types) and sometimes cut the file.
  const std::size_t head = std::min<std::size_t>(original.size(), 4096);
  // The fixed seed gives the same sequence of damaged files in every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(20261217);
  const fs::path path = dir_->path() / "corrupt.gguf";
  int answered = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string bytes = original;
    // One to eight bytes are changed per round, always starting from the intact copy, so damage
    // does not add up over the rounds.
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      std::size_t at = rng() % head;
      // About a third of the changes write 0xFF, which turns length and count fields into very
      // large numbers more often than random bytes would. Otherwise the low byte of the random
      // number is used.
      bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
    }
    // In about one round of four the file is cut to between 0 and head - 1 bytes, so an empty file
    // is possible too.
    if (rng() % 4 == 0) bytes.resize(rng() % head);
    file(path, bytes);
    auto out = call("extract_n_ctx_train_from_gguf_command", {{"modelPath", path.string()}});
    // Stops at the first bad round; corrupt.gguf then holds the bytes of that round, as the file
    // is rewritten only by the next one.
    ASSERT_TRUE(out.ok);
    ASSERT_TRUE(out.value["success"].is_boolean());
    ++answered;
  }
  EXPECT_EQ(answered, 1000);
}

// Hand-made GGUF metadata: each case is a header and its key/value pairs.
class GgufBytes {
 public:
  // Writes the 24 bytes that precede the pairs: the magic, version 3, a tensor count of zero and
  // the pair count. The count is taken as given and not compared with the pairs added later, so a
  // case can announce more than it holds.
  explicit GgufBytes(std::uint64_t kv_count) {
    bytes_ = "GGUF";
    u32(3).u64(0).u64(kv_count);
  }
  // The integer writers copy the value's bytes in the order of the host. GGUF data is
  // little-endian, so the cases mean what they say on a little-endian machine.
  GgufBytes& u8(std::uint8_t v) { return raw(&v, 1); }
  GgufBytes& u32(std::uint32_t v) { return raw(&v, 4); }
  GgufBytes& u64(std::uint64_t v) { return raw(&v, 8); }
  // A text is a 64-bit length followed by its bytes, with no terminator. A case that needs a false
  // length writes it with u64 instead.
  GgufBytes& str(std::string_view text) {
    u64(text.size());
    bytes_.append(text);
    return *this;
  }
  // A key and its value type; the value follows.
  GgufBytes& key(std::string_view name, std::uint32_t type) { return str(name).u32(type); }
  // The reference is valid only as long as the builder. The cases below call this on temporaries,
  // which works because the string is copied into the case within the same expression.
  const std::string& bytes() const { return bytes_; }

 private:
  // Returns the builder itself, which is what lets the writers be chained in file order.
  GgufBytes& raw(const void* p, std::size_t n) {
    bytes_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string bytes_;
};

TEST_F(ModelLibraryCommands, GgufWalkerOnHandMadeAndHostileHeaders) {
  // The value type codes of the GGUF format, limited to those the cases use. The format's codes
  // end at 12, which is why 13 serves as an unknown type further down.
  constexpr std::uint32_t U8 = 0, I8 = 1, U16 = 2, U32 = 4, I32 = 5, F32 = 6, BOOL = 7, STR = 8, ARR = 9, U64 = 10,
                          I64 = 11;
  // 2^64 - 1, the largest length or count a header can hold. Adding even one to it wraps to zero,
  // so it tests that bounds are checked without such a sum.
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::string bytes;
    // Empty means the command must answer with success false.
    std::optional<std::uint32_t> expected;
  };
  // Takes the builder by value and adds a valid context length pair. Placed behind something
  // unreadable, it shows whether the walk stops there or goes on and finds the pair.
  auto ctx_u32 = [](GgufBytes b, std::uint32_t v) { return b.key("llama.context_length", U32).u32(v).bytes(); };
  // Some expected numbers: the bytes 0x00 0x10 are 0x1000 in little-endian order, so 4096, and the
  // later 7 is ignored. 0xFF as a signed byte is -1, and 1 << 32 is one past the 32-bit range;
  // both are refused. In the huge fixed-size array, kHuge / 4 is 2^62 - 1, and times 8 bytes that
  // wraps in 64 bits to 2^64 - 8, which as an offset would step backwards. With the invalid UTF-8
  // key, the readable 512 behind it must not be found.
  const Case cases[] = {
      {"match after every kind of value",
       GgufBytes(6)
           .key("general.name", STR).str("tiny")
           .key("general.flag", BOOL).u8(1)
           .key("tokenizer.tokens", ARR).u32(STR).u64(2).str("a").str("bc")
           .key("tokenizer.scores", ARR).u32(F32).u64(2).u32(0).u32(0)
           .key("llama.block_count", U64).u64(2)
           .key("llama.context_length", U32).u32(32768)
           .bytes(),
       32768},
      {"first matching key wins",
       GgufBytes(2).key("a.context_length", U16).u8(0x00).u8(0x10).key("b.context_length", U32).u32(7).bytes(), 4096},
      {"signed 32 bits", GgufBytes(1).key("x.context_length", I32).u32(2048).bytes(), 2048},
      {"unsigned 8 bits", GgufBytes(1).key("context_length", U8).u8(200).bytes(), 200},
      {"negative signed value", GgufBytes(1).key("x.context_length", I8).u8(0xFF).bytes(), std::nullopt},
      {"negative 64-bit value", GgufBytes(1).key("x.context_length", I64).u64(kHuge).bytes(), std::nullopt},
      {"value past 32 bits", GgufBytes(1).key("x.context_length", U64).u64(1ull << 32).bytes(), std::nullopt},
      {"text value", GgufBytes(1).key("x.context_length", STR).str("4096").bytes(), std::nullopt},
      {"key shorter than the suffix", GgufBytes(1).key("context_lengt", U32).u32(1).bytes(), std::nullopt},
      {"no such key", GgufBytes(1).key("llama.block_count", U32).u32(2).bytes(), std::nullopt},
      {"more pairs announced than present", GgufBytes(5).key("a", U32).u32(1).bytes(), std::nullopt},
      {"count larger than the pairs, match first", ctx_u32(GgufBytes(kHuge), 512), 512},
      {"huge key length", GgufBytes(1).u64(kHuge).bytes() + "context_length", std::nullopt},
      {"huge string length", GgufBytes(2).key("s", STR).u64(kHuge).bytes(), std::nullopt},
      {"huge fixed-size array", GgufBytes(2).key("a", ARR).u32(U64).u64(kHuge / 4).bytes(), std::nullopt},
      {"huge array of texts", GgufBytes(2).key("a", ARR).u32(STR).u64(kHuge).str("x").bytes(), std::nullopt},
      {"array of arrays", GgufBytes(2).key("a", ARR).u32(ARR).u64(1).u32(U8).u64(1).u8(1).bytes(), std::nullopt},
      {"unknown value type", GgufBytes(2).key("a", 13).u32(0).bytes(), std::nullopt},
      {"unknown element type", GgufBytes(2).key("a", ARR).u32(99).u64(1).u32(0).bytes(), std::nullopt},
      {"key not UTF-8", ctx_u32(GgufBytes(2).key("\xC3(", U32).u32(1), 512), std::nullopt},
      {"header only", GgufBytes(0).bytes(), std::nullopt},
  };
  const fs::path path = dir_->path() / "made.gguf";
  for (const Case& c : cases) {
    file(path, c.bytes);
    auto out = call("extract_n_ctx_train_from_gguf_command", {{"modelPath", path.string()}});
    // The case name is printed with each failure, since all cases run through the same lines and
    // the same file.
    ASSERT_TRUE(out.ok) << c.name;
    if (c.expected) {
      EXPECT_EQ(out.value, (json::Ordered{{"n_ctx_train", *c.expected}, {"success", true}})) << c.name;
    } else {
      // Only the flag is compared, so these cases do not depend on the wording of the error.
      EXPECT_EQ(out.value["success"], false) << c.name << ": " << json::dump(out.value);
    }
  }
}

// ---- remote server model list -----------------------------------------------------

TEST_F(ModelLibraryCommands, ServerModelsAreSortedWithoutRegardToCase) {
  http::testing::TestServer server;
  // The order is mixed on purpose: sorting by bytes would put Zeta before a and b, while ignoring
  // case puts it last. Two entries lack an owner, which must come back as an empty text.
  server.on("GET", "/v1/models", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text(
        R"({"object":"list","data":[{"id":"b"},{"id":"Zeta","owned_by":"z"},{"id":"A","owned_by":"x"},{"id":"a"}]})",
        200, "application/json");
  });
  // This route answers without a data field, which counts as an empty list and not as a parse
  // error.
  server.on("GET", "/api/v1/models", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text(R"({"object":"list"})", 200, "application/json");
  });
  // The trailing slashes have to be dropped and /v1/models added, or the request would miss the
  // route registered above.
  EXPECT_EQ(text("fetch_server_models", {{"address", server.base_url() + "///"}, {"apiKey", ""}}),
            R"(ok [{"id":"A","ownedBy":"x"},{"id":"a","ownedBy":""},{"id":"b","ownedBy":""},{"id":"Zeta","ownedBy":"z"}])");
  // An address that already ends in v1 gets only /models added, not a second v1. This call leaves
  // the key out altogether, while the one above sends an empty key.
  EXPECT_EQ(text("fetch_server_models", {{"address", server.base_url() + "/api/v1/"}}), "ok []");
  // Neither an empty nor an absent key may produce an Authorization header. The check has to come
  // before the next call, which does send one.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.headers.get("Authorization")) << r.target;

  EXPECT_EQ(text("fetch_server_models", {{"address", server.base_url()}, {"apiKey", "sk 1"}}).substr(0, 3), "ok ");
  // The space inside the key must arrive unchanged behind the Bearer prefix.
  EXPECT_EQ(server.requests().back().headers.get("Authorization"), "Bearer sk 1");
}

TEST_F(ModelLibraryCommands, ServerModelFailures) {
  http::testing::TestServer server;
  server.on("GET", "/denied/v1/models",
            [](const http::testing::ServerRequest&) { return http::testing::Reply::text("Unauthorized", 401); });
  // The body is a single byte 0xE9 after "caf". The expected message holds the letter in UTF-8, so
  // the declared charset has to be applied before the text goes into the JSON answer.
  server.on("GET", "/latin/v1/models", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text("caf\xE9", 500, "text/plain; charset=ISO-8859-1");
  });
  // An entry without an id is an error, unlike one without an owner. An owner that is present but
  // null, as in the next route, is refused as well.
  server.on("GET", "/noid/v1/models", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text(R"({"data":[{"owned_by":"x"}]})", 200);
  });
  server.on("GET", "/nullowner/v1/models", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text(R"({"data":[{"id":"m","owned_by":null}]})", 200);
  });
  server.on("GET", "/html/v1/models",
            [](const http::testing::ServerRequest&) { return http::testing::Reply::text("<html>", 200); });
  // Longer than the 4096 bytes an error message may quote. The message expected below holds
  // "<html>" and 4090 of the x characters, followed by the note about the cut.
  const std::string page = "<html>" + std::string(200'000, 'x');
  server.on("GET", "/page/v1/models",
            [&page](const http::testing::ServerRequest&) { return http::testing::Reply::text(page, 500, "text/html"); });

  EXPECT_EQ(text("fetch_server_models", {{"address", server.base_url() + "/denied"}}),
            R"(err {"error":"server_error","message":"Server returned status 401: Unauthorized","status":401})");
  EXPECT_EQ(text("fetch_server_models", {{"address", server.base_url() + "/latin"}}),
            R"(err {"error":"server_error","message":"Server returned status 500: café","status":500})");
  // Of an error page, its start.
  EXPECT_EQ(call("fetch_server_models", {{"address", server.base_url() + "/page"}}).value["message"],
            "Server returned status 500: " + page.substr(0, 4096) + " (cut at 4 KiB)");
  // These three routes answer with status 200, so the failure has to come from reading the body.
  // Only the start of the message is compared, as the rest is the parser's own wording.
  for (const char* path : {"/noid", "/nullowner", "/html"}) {
    auto out = call("fetch_server_models", {{"address", server.base_url() + path}});
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value["error"], "parse_error") << path;
    EXPECT_TRUE(out.value["message"].get<std::string>().starts_with("Failed to parse server response: ")) << path;
  }
  // An empty address and a port where nothing is expected to listen must give the same error kind,
  // so a caller need not tell them apart.
  for (const std::string& address : {std::string(""), std::string("http://127.0.0.1:1")}) {
    auto out = call("fetch_server_models", {{"address", address}});
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value["error"], "connection_error") << address;
  }
  // A key that would break the header line is not sent at all.
  const std::size_t seen = server.requests().size();
  auto out = call("fetch_server_models", {{"address", server.base_url() + "/html"}, {"apiKey", "k\r\nX-Extra: 1"}});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value["error"], "connection_error");
  EXPECT_EQ(server.requests().size(), seen);
}

// Checks the parsing against a real server's answer, which the hand-written replies above can only
// imitate.
TEST_F(ModelLibraryCommands, ServerModelsOfTheRealLlamaServer) {
  auto model = test::make_tiny_gguf(dir_->path() / "served.gguf");
  ASSERT_TRUE(model) << model.error();
  auto server = test::LlamaServer::start({.model = *model});
  ASSERT_TRUE(server) << server.error();
  auto out = call("fetch_server_models", {{"address", server->base_url() + "/v1"}});
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  ASSERT_EQ(out.value.size(), 1u);
  // Only the stem of the file name is looked for, so the test does not depend on how the server
  // builds the rest of the id.
  EXPECT_NE(out.value[0]["id"].get<std::string>().find("served"), std::string::npos) << json::dump(out.value);
}

// ---- system information and downloaded state -------------------------------------

TEST_F(ModelLibraryCommands, SystemInfoReportsThisMachinesMemory) {
  auto out = call("get_system_info");
  ASSERT_TRUE(out.ok);
  // The 50 characters are exactly the length of the expected text. This pins that vram comes first
  // and is reported as zeros.
  EXPECT_EQ(json::dump(out.value).substr(0, 50), R"({"vram":{"available":0,"unavailable":0,"total":0},)");
  const auto& ram = out.value["ram"];
  std::uint64_t mem_total_kb = 0;
  {
    // Reads the total independently of the command. The loop skips line by line until the label
    // matches, and the number behind it is then read.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    meminfo >> mem_total_kb;
  }
  // Stays zero if the label was not found, so the comparison below can't pass on a failed read.
  ASSERT_GT(mem_total_kb, 0u);
  // The kernel gives this figure in units of 1024 bytes: 16384000 there must be 16777216000 here.
  EXPECT_EQ(ram["total"], mem_total_kb * 1024);
  EXPECT_LE(ram["available"].get<std::uint64_t>(), ram["total"].get<std::uint64_t>());
  EXPECT_EQ(ram["available"], ram["practical_available"]);
  // Available memory counts what the system can reclaim, not just what is free. Together with the
  // next check, the figures must add up exactly, without rounding.
  EXPECT_EQ(ram["available"].get<std::uint64_t>(),
            ram["free"].get<std::uint64_t>() + ram["inactive_or_cached"].get<std::uint64_t>());
  EXPECT_EQ(ram["unavailable"].get<std::uint64_t>() + ram["available"].get<std::uint64_t>(),
            ram["total"].get<std::uint64_t>());
  // Iterating shows the keys in the order they are sent, which a lookup by name would not reveal.
  std::vector<std::string> keys;
  for (auto it = ram.begin(); it != ram.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "practical_available", "free", "inactive_or_cached",
                                            "unavailable", "total"}));
}

TEST_F(ModelLibraryCommands, DownloadedStateByEntryKind) {
  // A remote model has no file to look for, so it counts as downloaded although nothing is
  // expected to answer at this address.
  EXPECT_EQ(text("check_model_downloaded",
                 {{"downloadEntry",
                   {{"openAICompatibleAPI", {{"apiKey", "k"}, {"model", "m"}, {"baseUrl", "http://127.0.0.1:9/v1"}}}}}}),
            R"(ok {"downloaded":true,"type":"api"})");
  // The entry is read before the command runs; variant names are exact.
  EXPECT_EQ(text("check_model_downloaded", {{"downloadEntry", {{"LocalFile", {{"path", "a"}}}}}}),
            R"(err "invalid args `downloadEntry` for command `check_model_downloaded`: unknown variant `LocalFile`, )"
            R"(expected one of `normalHttp`, `dashboardArtifact`, `localFile`, `openAICompatibleAPI`")");
  const fs::path model = file(dir_->path() / "local" / "m.gguf");
  const fs::path mmproj = dir_->path() / "local" / "mm.gguf";
  // Without a projector the key is left out entirely instead of being sent as null.
  auto local = [&](std::optional<fs::path> projector) {
    json::Value body{{"path", model.string()}};
    if (projector) body["mmprojPath"] = projector->string();
    return json::Value{{"downloadEntry", {{"localFile", body}}}};
  };
  // The model file exists but its projector does not, so the entry as a whole is not downloaded.
  // The two separate flags say which file is missing.
  EXPECT_EQ(text("check_model_downloaded", local(mmproj)),
            "ok " + json::dump(json::Ordered{{"downloaded", false}, {"mmprojExists", false},
                                             {"mmprojPath", mmproj.string()}, {"path", model.string()},
                                             {"primaryExists", true}}));
  // A folder at the path counts as present.
  EXPECT_EQ(call("check_model_downloaded", {{"downloadEntry", {{"localFile", {{"path", dir_->path().string()}}}}}})
                .value["downloaded"],
            true);
  // With no projector asked for, its fields are null, which keeps "not wanted" apart from the
  // false of "wanted but missing".
  EXPECT_EQ(text("check_model_downloaded", local(std::nullopt)),
            "ok " + json::dump(json::Ordered{{"downloaded", true}, {"mmprojExists", nullptr}, {"mmprojPath", nullptr},
                                             {"path", model.string()}, {"primaryExists", true}}));
  // Hub files sit in the repository folder; artifacts at their safe name.
  file(models() / "Owner--Repo" / "q4" / "m.gguf");
  // The owner and repository from the URL become one folder name, Owner--Repo, and the output file
  // keeps its q4 subfolder below it.
  auto hub = call("check_model_downloaded",
                  {{"downloadEntry",
                    {{"normalHttp",
                      {{"url", "https://huggingface.co/Owner/Repo/resolve/main/q4/m.gguf"},
                       {"outputFile", "q4/m.gguf"},
                       {"autoDownload", true}}}}}});
  ASSERT_TRUE(hub.ok);
  EXPECT_EQ(hub.value["path"], (models() / "Owner--Repo" / "q4" / "m.gguf").string());
  EXPECT_EQ(hub.value["downloaded"], true);
  // The parent steps of the output file must not lead out of the models folder: ../../x.gguf
  // becomes x.gguf directly inside it.
  auto artifact = call("check_model_downloaded",
                       {{"downloadEntry",
                         {{"dashboardArtifact",
                           {{"artifactId", "a"}, {"outputFile", "../../x.gguf"}, {"autoDownload", false}}}}}});
  ASSERT_TRUE(artifact.ok);
  EXPECT_EQ(artifact.value["path"], (models() / "x.gguf").string());
  EXPECT_EQ(artifact.value["downloaded"], false);
}

TEST_F(ModelLibraryCommands, InternalModelsAreListedByDisplayName) {
  EXPECT_EQ(text("get_internal_model_library_state_command"), "ok []");
  // The registry is reached through free functions, without going through this test's core.
  utils::upsert_internal_model({"glm-ocr", "GLM-OCR", "loading", {"vision", "ocr"}});
  EXPECT_EQ(text("get_internal_model_library_state_command"),
            R"(ok [{"modelId":"glm-ocr","displayName":"GLM-OCR","loadingStatus":"loading","attributes":["vision","ocr"]}])");
  // Removed again so the entry does not outlive the test; the empty list expected at the start
  // relies on that.
  utils::remove_internal_model("glm-ocr");
}

// ---- model selection ---------------------------------------------------------------

TEST_F(ModelLibraryCommands, SelectionRefusesMissingFilesAndModelsLargerThanMemory) {
  const fs::path missing = dir_->path() / "nope.gguf";
  EXPECT_EQ(text("set_model_command", {{"modelId", "m"}, {"modelRef", {{"localFile", {{"path", missing.string()}}}}}}),
            "err " + json::dump(json::Ordered{
                         {"error_type", "non_existent_path"}, {"path", missing.string()}, {"status", "error"}}));

  // A sparse file one byte larger than this machine's memory.
  const fs::path huge = dir_->path() / "huge.gguf";
  // The limit comes from the same machine the core runs on, so the test holds for any memory size.
  const std::uint64_t total = kavlo::hardware::read_memory_snapshot().total_ram_bytes;
  { std::ofstream(huge, std::ios::binary).put('x'); }
  // Growing the file this way leaves a hole, so on file systems with sparse files it takes almost
  // no disk space despite its size.
  fs::resize_file(huge, total + 1);
  // The projector is missing as well, yet the memory error is expected. For local files the size
  // check is reported first; downloaded entries do it the other way round.
  auto out = call("set_model_command",
                  {{"modelId", "m"},
                   {"modelRef", {{"localFile", {{"path", huge.string()}, {"mmprojPath", missing.string()}}}}}});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value["error_type"], "insufficient_total_memory_for_model");
  EXPECT_EQ(out.value["required_bytes"], total + 1);
  EXPECT_EQ(out.value["total_ram_bytes"], total);
  EXPECT_EQ(out.value["model_path"], huge.string());
  EXPECT_EQ(out.value["available_bytes"], out.value["practical_available_ram_bytes"]);
  for (const char* key : {"free_ram_bytes", "inactive_or_cached_ram_bytes", "status"}) {
    EXPECT_TRUE(out.value.contains(key)) << key;
  }
  // Nothing was registered.
  EXPECT_EQ(text("get_model_library_state_command",
                 {{"models", {{{"id", "m"}, {"downloadEntry", {{"localFile", {{"path", huge.string()}}}}}}}}}),
            R"(ok [{"modelId":"m","downloaded":true,"loaded":false,"loadingStatus":"unloaded","attributes":[]}])");
  EXPECT_FALSE(core_->state().model_engine->get_llm_status("m"));

  // Exactly this machine's memory fits.
  fs::resize_file(huge, total);
  EXPECT_EQ(text("set_model_command",
                 {{"modelId", "m"}, {"modelRef", {{"localFile", {{"path", huge.string()}}}}}, {"autoload", false}}),
            R"(ok {"status":"done"})");
  // Registered but not loaded is a status of its own, unlike the empty result checked after the
  // refusal.
  EXPECT_EQ(core_->state().model_engine->get_llm_status("m"), model_engine::LoadingStatus::unloaded());
}

TEST_F(ModelLibraryCommands, SelectionLooksWhereTheDownloadPutsTheFiles) {
  const std::string hub = "https://huggingface.co/Owner/Repo/resolve/main/q4/m.gguf";
  // The URL stays the same while the output name varies, so the expected paths depend on the
  // output name and the repository part of the URL.
  auto http_entry = [&](const char* output, std::optional<const char*> mmproj) {
    json::Value body{{"url", hub}, {"outputFile", output}, {"autoDownload", false}};
    if (mmproj) body["mmprojPath"] = *mmproj;
    return json::Value{{"normalHttp", body}};
  };
  // Loading is off, so an "ok" here speaks only for the checks and the registration.
  auto select = [&](json::Value entry) {
    return text("set_model_command", {{"modelId", "d"}, {"modelRef", std::move(entry)}, {"autoload", false}});
  };
  // Builds the error from the path the test expects, so each comparison also shows where the
  // command looked.
  auto path_error = [](const char* type, const fs::path& path) {
    return "err " + json::dump(json::Ordered{{"error_type", type}, {"path", path.string()}, {"status", "error"}});
  };
  const fs::path repo = models() / "Owner--Repo";

  // Nothing has been downloaded yet, so the reported path reveals the place searched. It matches
  // the one the downloaded check uses for the same kind of entry.
  EXPECT_EQ(select(http_entry("q4/m.gguf", std::nullopt)), path_error("non_existent_path", repo / "q4" / "m.gguf"));
  const json::Value artifact{
      {"dashboardArtifact", {{"artifactId", "a"}, {"outputFile", "../../a.gguf"}, {"autoDownload", true}}}};
  EXPECT_EQ(select(artifact), path_error("non_existent_path", models() / "a.gguf"));

  // For downloaded entries a missing projector is told before the memory
  // check, even for a model larger than this machine's memory.
  const fs::path huge = file(repo / "q4" / "m.gguf", "x");
  fs::resize_file(huge, kavlo::hardware::read_memory_snapshot().total_ram_bytes + 1);
  EXPECT_EQ(select(http_entry("q4/m.gguf", "mm.gguf")), path_error("non_existent_mmproj_path", repo / "mm.gguf"));
  // With the projector in place, the same oversized model now gets as far as the memory check.
  file(repo / "mm.gguf");
  auto out = call("set_model_command", {{"modelId", "d"}, {"modelRef", http_entry("q4/m.gguf", "mm.gguf")}});
  EXPECT_EQ(out.value["error_type"], "insufficient_total_memory_for_model") << json::dump(out.value);

  // Upper-case GGUF is not a model file here: nothing is checked or
  // registered.
  EXPECT_EQ(select(http_entry("q4/M.GGUF", std::nullopt)), R"(ok {"status":"done"})");
  // Holds for the whole test: the refused selections before this one used the same id and must not
  // have registered it either.
  EXPECT_FALSE(core_->state().model_engine->get_llm_status("d"));
}

// The selection itself passes over a file that is not GGUF, but loading is not switched off here.
// The load then finds no registration for the id, and that is the error the caller sees.
TEST_F(ModelLibraryCommands, ANonGgufDownloadRegistersNothing) {
  auto out = call("set_model_command",
                  {{"modelId", "bin"},
                   {"modelRef", {{"normalHttp", {{"url", "http://127.0.0.1:9/m.bin"}, {"outputFile", "m.bin"},
                                                 {"autoDownload", false}}}}}});
  EXPECT_EQ(json::dump(out.value),
            R"({"error":"cant_load_llm","from":"set_model_command","message":"No model registered for id bin"})");
}

// The expected texts fix the order message, modelId, pct, status. A failure carries its message
// even when that is empty, and loading carries its percentage even at 0, so a reader can rely on
// the fields of each state.
TEST(ModelStatusPayload, OneObjectPerStateWithKeysInByteOrder) {
  using model_engine::LoadingStatus;
  struct Case {
    LoadingStatus status;
    const char* payload;
    const char* word;
  };
  const Case cases[] = {
      {LoadingStatus::unloaded(), R"({"modelId":"m","status":"unloaded"})", "unloaded"},
      {LoadingStatus::loading(0), R"({"modelId":"m","pct":0,"status":"loading"})", "loading"},
      {LoadingStatus::loading(100), R"({"modelId":"m","pct":100,"status":"loading"})", "loading"},
      {LoadingStatus::loaded(), R"({"modelId":"m","status":"loaded"})", "loaded"},
      {LoadingStatus::failed(""), R"({"message":"","modelId":"m","status":"failed"})", "failed"},
      {LoadingStatus::failed("no GPU"), R"({"message":"no GPU","modelId":"m","status":"failed"})", "failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::dump(model_status_payload("m", c.status)), c.payload);
    // The short word drops the percentage and the message, so both loading cases give the same
    // word.
    EXPECT_EQ(loading_status_to_string(c.status), c.word);
  }
}

TEST_F(ModelLibraryCommands, RemoteSelectionRegistersTheSettingsAsGiven) {
  // Switching a tool off gives the core a setting of its own, so the test can show that it does
  // not leak into the stored settings.
  ASSERT_TRUE(call("set_builtin_tool_enabled", {{"toolId", "web_search"}, {"enabled", false}}).ok);
  const json::Value entry{
      {"openAICompatibleAPI", {{"apiKey", "sk-1"}, {"model", "gpt"}, {"baseUrl", "http://127.0.0.1:9/v1"}}}};
  // A reference into the core's state, valid as long as core_ is.
  auto& engine = *core_->state().model_engine;

  // A text is passed on as it is, to the registration and without switches.
  auto out = call("set_model_command",
                  {{"modelId", "api"}, {"modelRef", entry}, {"extraSettings", "plain"}, {"autoload", false}});
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  EXPECT_EQ(engine.get_llm_settings("api"), json::Value("plain"));
  EXPECT_EQ(engine.get_llm_status("api"), model_engine::LoadingStatus::unloaded());

  // The registration keeps the caller's object; the switches go only to the
  // load.
  out = call("set_model_command", {{"modelId", "api"}, {"modelRef", entry}, {"extraSettings", {{"temperature", 1}}}});
  ASSERT_TRUE(out.ok) << json::dump(out.value);
  // Equality with the one-key object proves that nothing about the disabled tool was added.
  EXPECT_EQ(engine.get_llm_settings("api"), (json::Value{{"temperature", 1}}));
  EXPECT_EQ(text("get_model_library_state_command", {{"models", {{{"id", "api"}, {"downloadEntry", entry}}}}}),
            R"(ok [{"modelId":"api","downloaded":true,"loaded":true,"loadingStatus":"loaded",)"
            R"("attributes":["toolCalling","vision"]}])");
}

// Follows a local model through registration and loading with a real server process, then checks
// that each step was also reported as an event.
TEST_F(ModelLibraryCommands, TheTinyModelRegistersAndLoadsThroughTheRealServer) {
  model_server::testing::ToolchainHome home("library-real");
  auto model = test::install_launcher_with_tiny_model(dir_->path() / "tiny.gguf");
  ASSERT_TRUE(model) << model.error();
  ::setenv("LLAMA_ARG_THREADS", "2", 1);

  // Runs before the first selection, so that the registration's own status change can be reported
  // too.
  ASSERT_EQ(text("init_model_status"), R"(ok {"status":"inited"})");
  const json::Value entry{{"localFile", {{"path", model->string()}}}};
  // The whole outcome is kept, as its events are searched further down; text() would drop them.
  auto registered = call("set_model_command", {{"modelId", "tiny"}, {"modelRef", entry}, {"autoload", false}});
  ASSERT_TRUE(registered.ok) << json::dump(registered.value);
  EXPECT_EQ(text("get_model_library_state_command", {{"models", {{{"id", "tiny"}, {"downloadEntry", entry}}}}}),
            R"(ok [{"modelId":"tiny","downloaded":true,"loaded":false,"loadingStatus":"unloaded","attributes":[]}])");

  // The same entry without the autoload argument, which makes this second call load the model
  // registered above.
  auto loaded = call("set_model_command", {{"modelId", "tiny"}, {"modelRef", entry}});
  ASSERT_TRUE(loaded.ok) << json::dump(loaded.value);
  EXPECT_EQ(loaded.value, (json::Ordered{{"status", "done"}}));
  auto state = call("get_model_library_state_command", {{"models", {{{"id", "tiny"}, {"downloadEntry", entry}}}}});
  ASSERT_TRUE(state.ok);
  EXPECT_EQ(state.value[0]["loaded"], true);
  EXPECT_EQ(state.value[0]["loadingStatus"], "loaded");

  // The forwarding task reported the way there as "onModelStatus" events.
  std::vector<std::string> seen;
  // Gathers the status words from any outcome, as events arrive attached to the answers of
  // commands.
  auto collect = [&](const app::CallOutcome& o) {
    for (const auto& e : o.events) {
      if (e.name == "onModelStatus") seen.push_back(e.payload["status"].get<std::string>());
    }
  };
  for (const auto* o : {&registered, &loaded, &state}) collect(*o);
  // Events may come later than the answer they belong to. Up to 50 rounds of 100 ms give them
  // about five seconds, and the loop ends as soon as "loaded" is seen. The command called here
  // matters only for the events it brings along.
  for (int i = 0; i < 50 && std::find(seen.begin(), seen.end(), "loaded") == seen.end(); ++i) {
    std::this_thread::sleep_for(100ms);
    collect(call("get_internal_model_library_state_command"));
  }
  // Each status must have been seen at least once; repeats and order are left open.
  for (const char* status : {"unloaded", "loading", "loaded"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), status), seen.end()) << status;
  }
  ::unsetenv("LLAMA_ARG_THREADS");
}

}  // namespace
}  // namespace olv::commands

// The three document tools on a stored thread (files a.pdf and b.docx) and a
// store of the test's own holding 20 chunks of a.pdf: ranges, searches, the
// failure texts, the log entries, and the plain operations on the
// process-wide cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/docstore/session.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/db/app_db.h"
#include "src/logstore/logstore.h"
#include "src/model_engine/model_tools/documents_in_conversation.h"
#include "src/model_engine/model_tools/read_document.h"
#include "src/model_engine/model_tools/register.h"
#include "src/model_engine/model_tools/search_documents.h"

namespace olv::model_engine::model_tools {
namespace {

using json::Value;

// 20 chunks of a.pdf, handed out of seq order unless `sorted`; search
// scores are fixed.
class FakeStore final : public vector_db::ChatDocumentStore {
 public:
  // When set, fetching and searching both fail with this text, which lets a test see the prefix
  // the tool adds.
  std::optional<std::string> fail;
  bool sorted = false;
  // Seven results, more than the default limit of five, in no score order. Two share 0.5 and one
  // is negative, so sorting, ties and the cut all show.
  std::vector<vector_db::RetrievedChunk> scored = {
      {"a.pdf", "low", 0.25f, 3}, {"b.docx", "tie-1", 0.5f, 0}, {"a.pdf", "top", 1.0f, 7},
      {"a.pdf", "tie-2", 0.5f, 1}, {"b.docx", "neg", -0.125f, 2}, {"a.pdf", "mid", 0.75f, 4},
      {"a.pdf", "x", 0.1f, 5}};

  std::expected<std::uint32_t, std::string> count_chunks(std::string_view name) override {
    return name == "a.pdf" ? 20u : 0u;
  }
  std::expected<vector_db::DocumentChunkList, std::string> get_document_chunks(std::string_view name) override {
    if (fail) return std::unexpected(*fail);
    auto out = std::make_shared<std::vector<vector_db::DocumentChunkRow>>();
    // Other names give an empty list and not an error, which is the case of a listed document
    // without chunks.
    if (name != "a.pdf") return out;
    for (std::uint32_t i = 0; i < 20; ++i) {
      // 7 and 20 share no factor, so the formula yields each seq from 0 to 19 once, but shuffled:
      // 0, 7, 14, 1, 8 and so on.
      const std::uint32_t seq = sorted ? i : (i * 7) % 20;
      out->push_back({"chunk " + std::to_string(seq), seq});
    }
    return out;
  }
  // Ignores the query and filters by name, keeping the stored order, so any ranking seen in a test
  // is the tool's work.
  std::expected<std::vector<vector_db::RetrievedChunk>, std::string> retrieve(
      std::string_view, const std::vector<std::string>& allowed) override {
    if (fail) return std::unexpected(*fail);
    std::vector<vector_db::RetrievedChunk> out;
    for (const auto& c : scored) {
      if (std::find(allowed.begin(), allowed.end(), c.file_name) != allowed.end()) out.push_back(c);
    }
    return out;
  }
};

// Opens an in-memory database with the application's namespace and database selected, the place
// where the tools look up threads.
docstore::Session open_store() {
  auto session = docstore::open_memory();
  EXPECT_TRUE(session.has_value());
  EXPECT_TRUE(session->use(db::kAppNamespace, db::kAppDatabase).has_value());
  return *session;
}

// ASSERT needs a function returning void and leaves just this helper when it fails; the calling
// test goes on.
void store_thread(const docstore::Session& db, std::string_view key, Value record) {
  ASSERT_TRUE(db.table("thread").upsert(key, docstore::Document(record)).has_value());
}

// Joins a real in-memory thread database with the fake store. A call registers the tools anew and
// makes one for the given thread, so a test can change the state, the failure text or the row
// order between calls.
class DocumentTools : public ::testing::Test {
 protected:
  void SetUp() override {
    const docstore::Session db = open_store();
    store_thread(db, "t1", Value{{"title", "T"}, {"files", {"a.pdf", "b.docx"}}, {"messages", Value::array()}});
    // A thread that exists but lists no files, as opposed to a key without a record.
    store_thread(db, "empty", Value{{"title", "E"}, {"files", Value::array()}});
    // Here files is a string and not a list, which makes reading the record fail.
    store_thread(db, "broken", Value{{"files", "a.pdf"}});
    // Quotes, control characters, non-ASCII text and a repeated name, for the output's escaping
    // and order.
    store_thread(db, "odd", Value{{"files", {"say \"hi\".pdf", "tab\there\nnext\\", "r\u00e9sum\u00e9 \u2014 \U0001F600.txt", "x.pdf", "x.pdf"}}});
    *state_.app_db->write() = db;
    *state_.vector_db->write() = vector_db::VectorDB(state_.app_db, "");
    // Runs when a tool asks for its store and reads the fixture's members at that moment, so
    // setting fail_ or sorted_ takes effect on the next call.
    state_.documents = [this](const vector_db::VectorDB&) {
      auto store = std::make_unique<FakeStore>();
      store->fail = fail_;
      store->sorted = sorted_;
      return store;
    };
    // The log store is shared by the whole process, and entries of earlier tests would upset the
    // ones that read it.
    logstore::LOGSTORE()->clear();
  }

  std::shared_ptr<BuiltinTools> tools() {
    auto out = std::make_shared<BuiltinTools>();
    register_builtin_tools(*out, state_);
    return out;
  }

  // The tool's answer, or "err <text>".
  std::string call(std::string_view tool, std::string_view arguments, std::optional<std::string> thread = "t1") {
    ToolRequestContext context;
    // Without a key the context has no thread at all; an empty key gives a record id whose key is
    // empty. Both cases are tested.
    if (thread) context.thread_id = docstore::RecordId{"thread", *thread};
    auto made = tools()->make(tool, context);
    EXPECT_TRUE(made) << tool;
    auto out = made->call(arguments, {});
    return out ? *out : "err " + out.error().text();
  }

  std::string read(std::string_view range) {
    return call("read_document", json::dump(Value{{"document_name", "a.pdf"}, {"chunk_range", std::string(range)}}));
  }

  // The seqs of a read_document answer.
  static std::string seqs(const std::string& answer) {
    auto parsed = json::parse(answer);
    // An answer that is not an array is returned as it is, so a failed comparison shows the tool's
    // error text.
    if (!parsed || !parsed->is_array()) return answer;
    std::string out;
    for (const auto& c : *parsed) out += (out.empty() ? "" : ",") + std::to_string(c["seq"].get<int>());
    return "[" + out + "]";
  }

  // The slots start empty and SetUp fills them, along with the store factory left blank here.
  DocumentToolState state_{state::make_optional_slot<docstore::Session>(),
                           state::make_optional_slot<vector_db::VectorDB>(), {}};
  std::optional<std::string> fail_;
  bool sorted_ = false;
};

// The second number is a count, so "0-9" ends at 8 and "15-10" is cut at the last of 20 chunks. A
// start at or past the end gives an empty list and no error. The sum for "1-4294967295" is
// 4294967296, which would wrap to 0 in 32 bits and lose all the chunks; added in 64 bits it is cut
// to 20.
TEST_F(DocumentTools, ReadRanges) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0-9", "[0,1,2,3,4,5,6,7,8]"},
      {"15-10", "[15,16,17,18,19]"},
      {"20-5", "[]"},
      {"25-1", "[]"},
      {"0-0", "[]"},
      {"+1-2", "[1,2]"},
      {"4294967295-4294967295", "[]"},
      {"1-4294967295", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]"},
  };
  // Rows in order are taken as they are, others sorted first.
  for (bool sorted : {false, true}) {
    // The next call builds a new store, which picks up this value.
    sorted_ = sorted;
    for (const auto& [range, expected] : cases) EXPECT_EQ(seqs(read(range)), expected) << range << " " << sorted;
  }
  sorted_ = false;

  // An explicit null means the same as a missing range.
  EXPECT_EQ(seqs(call("read_document", R"({"document_name":"a.pdf","chunk_range":null})")).size(),
            std::string("[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]").size());
  // The array form gives the arguments by position, in the order the parameter struct lists its
  // fields.
  EXPECT_EQ(call("read_document", R"(["a.pdf","0-2"])"),
            R"([{"file_name":"a.pdf","content":"chunk 0","seq":0},{"file_name":"a.pdf","content":"chunk 1","seq":1}])");
  // A listed document without chunks.
  EXPECT_EQ(call("read_document", R"({"document_name":"b.docx"})"), "[]");
}

TEST_F(DocumentTools, ReadFailures) {
  const std::string format = "err ToolCallError: Invalid chunk_range format. Use 'start-len' format (e.g., '0-9')";
  const std::string start = "err ToolCallError: Invalid start value in chunk_range";
  const std::string length = "err ToolCallError: Invalid length value in chunk_range";
  // 4294967296 is one past the largest 32-bit value. "-2" has an empty start and "+-2" a start of
  // "+" without digits. Spaces are not trimmed, and the message depends on which side they are on.
  // "3" and the empty text make one piece and "1-2-3" makes three, so these get the format
  // message.
  const std::pair<std::string_view, std::string> cases[] = {
      {"1-4294967296", length}, {"-2", start}, {"2-", length}, {" 1-2", start}, {"1-2 ", length}, {"+-2", start},
      {"3", format},            {"1-2-3", format}, {"", format}, {"a-1", start},
  };
  for (const auto& [range, expected] : cases) EXPECT_EQ(read(range), expected) << range;

  // Names are compared exactly, so a different letter case is not found.
  EXPECT_EQ(call("read_document", R"({"document_name":"A.pdf"})"),
            R"(err ToolCallError: Document 'A.pdf' not found in current conversation. Available documents: ["a.pdf", "b.docx"])");
  EXPECT_EQ(call("read_document", R"({"document_name":"a.pdf"})", "empty"),
            "err ToolCallError: Document 'a.pdf' not found in current conversation. Available documents: []");
  // The thread and document checks come before the range is read.
  EXPECT_EQ(call("read_document", R"({"document_name":"x","chunk_range":"bad"})", "nope"),
            "err ToolCallError: Thread not found");
  // The arguments are read before the thread is looked up, hence a reader error.
  EXPECT_TRUE(call("read_document", R"({"chunk_range":"0-1"})").starts_with("err JsonError: missing field `document_name`"));

  // Read by the store factory at the next call; the tool puts the name of the failing store
  // operation in front.
  fail_ = "disk gone";
  EXPECT_EQ(read("0-1"), "err ToolCallError: get_document_chunks error: disk gone");
  // Failures leave no log entry.
  EXPECT_EQ(logstore::LOGSTORE()->get_all(), "");
}

// Covers the ranking, the limit and the choice of documents. With seven scored chunks and no limit
// given, the two lowest scores, 0.1 and -0.125, fall away.
TEST_F(DocumentTools, Search) {
  auto search = [&](Value args) { return call("search_documents", json::dump(args)); };
  // Best first; equal scores keep the store's order; similarity 1 is 1.0.
  EXPECT_EQ(search(Value{{"query", "q"}}),
            R"([{"file_name":"a.pdf","content":"top","similarity":1.0,"seq":7},)"
            R"({"file_name":"a.pdf","content":"mid","similarity":0.75,"seq":4},)"
            R"({"file_name":"b.docx","content":"tie-1","similarity":0.5,"seq":0},)"
            R"({"file_name":"a.pdf","content":"tie-2","similarity":0.5,"seq":1},)"
            R"({"file_name":"a.pdf","content":"low","similarity":0.25,"seq":3}])");
  // Zero is a limit of its own and does not bring back the default of five.
  EXPECT_EQ(search(Value{{"query", "q"}, {"max_chunks", 0}}), "[]");
  // An empty list of names searches no document, unlike a missing list, which stands for the
  // thread's files.
  EXPECT_EQ(search(Value{{"query", "q"}, {"document_names", Value::array()}}), "[]");
  // 255 is the largest limit the 8-bit field takes. A negative score is no reason to leave a chunk
  // out.
  EXPECT_EQ(search(Value{{"query", "q"}, {"document_names", {"b.docx"}}, {"max_chunks", 255}}),
            R"([{"file_name":"b.docx","content":"tie-1","similarity":0.5,"seq":0},)"
            R"({"file_name":"b.docx","content":"neg","similarity":-0.125,"seq":2}])");
  // A limit that does not fit 8 bits is refused while the arguments are read; it is not cut to
  // 255.
  EXPECT_TRUE(search(Value{{"query", "q"}, {"max_chunks", 300}})
                  .starts_with("err JsonError: invalid value: integer `300`, expected u8"));
  // Names of its own need no thread record.
  EXPECT_EQ(call("search_documents", R"({"query":"q","document_names":["b.docx"],"max_chunks":1})", "nope"),
            R"([{"file_name":"b.docx","content":"tie-1","similarity":0.5,"seq":0}])");
  // Without names the file list has to come from the thread's record, so here a missing record is
  // an error.
  EXPECT_EQ(call("search_documents", R"({"query":"q"})", "nope"), "err ToolCallError: Thread not found");
  // The thread exists and lists no files, so there is nothing to search and nothing has failed.
  EXPECT_EQ(call("search_documents", R"({"query":"q"})", "empty"), "[]");
  fail_ = "no model";
  EXPECT_EQ(search(Value{{"query", "q"}}), "err ToolCallError: retrieve_documents error: no model");
}

// A score is written with the float's own shortest digits.
TEST(DocumentToolsText, SearchResultsKeepEachScoresDigits) {
  // Widened to double, 0.8f would print as 0.800000011920929, so the writer has to work on the
  // float itself. The second row carries the largest 32-bit seq.
  EXPECT_EQ(search_results_json({{"a \"b\"", "c\n", 0.8f, 2}, {"d", "", -0.33333334f, 4294967295u}, {"e", "f", 1e-8f, 0}}),
            R"([{"file_name":"a \"b\"","content":"c\n","similarity":0.8,"seq":2},)"
            R"({"file_name":"d","content":"","similarity":-0.33333334,"seq":4294967295},)"
            R"({"file_name":"e","content":"f","similarity":1e-8,"seq":0}])");
  EXPECT_EQ(search_results_json({}), "[]");
}

TEST_F(DocumentTools, DocumentsInConversation) {
  const std::string both = R"([{"name":"a.pdf"},{"name":"b.docx"}])";
  EXPECT_EQ(call("documents_in_conversation", "{}"), both);
  // Unknown fields do not matter to a tool that takes no arguments.
  EXPECT_EQ(call("documents_in_conversation", R"({"unknown":1})"), both);
  // Empty text is not taken for an empty object.
  EXPECT_TRUE(call("documents_in_conversation", "").starts_with("err JsonError: EOF while parsing"));
  EXPECT_EQ(call("documents_in_conversation", "{}", "nope"), "err ToolCallError: Thread not found");
  // Names that need escapes, non-ASCII names and repeats, in the thread's order.
  Value odd = Value::array();
  for (const char* name : {"say \"hi\".pdf", "tab\there\nnext\\", "r\u00e9sum\u00e9 \u2014 \U0001F600.txt", "x.pdf", "x.pdf"}) {
    odd.push_back(Value{{"name", name}});
  }
  // Checks the answer against the general JSON writer; the next check spells out the exact bytes,
  // so a mistake common to both writers would still show.
  EXPECT_EQ(call("documents_in_conversation", "[]", "odd"), json::dump(odd));
  EXPECT_EQ(call("documents_in_conversation", "[]", "odd"),
            "[{\"name\":\"say \\\"hi\\\".pdf\"},{\"name\":\"tab\\there\\nnext\\\\\"},"
            "{\"name\":\"r\u00e9sum\u00e9 \u2014 \U0001F600.txt\"},{\"name\":\"x.pdf\"},{\"name\":\"x.pdf\"}]");
  // 48 characters reach to the end of "invalid"; the rest of the reader's message is left open.
  EXPECT_EQ(call("documents_in_conversation", "{}", "broken").substr(0, 48),
            "err ToolCallError: Thread lookup failed: invalid");
}

// Takes the preconditions away one after the other: first the conversation, then the vector
// database, then the application database.
TEST_F(DocumentTools, MissingThreadDatabaseOrStore) {
  // The last row names its documents and so needs no thread record, yet it must fail like the
  // others.
  const char* tools[][2] = {{"documents_in_conversation", "{}"},
                            {"read_document", R"({"document_name":"a.pdf"})"},
                            {"search_documents", R"({"query":"q"})"},
                            {"search_documents", R"({"query":"q","document_names":["a.pdf"]})"}};
  for (const auto& [tool, args] : tools) {
    // A missing key and an empty one get the same message.
    EXPECT_EQ(call(tool, args, std::nullopt), "err ToolCallError: No conversation is active") << tool << args;
    EXPECT_EQ(call(tool, args, ""), "err ToolCallError: No conversation is active") << tool << args;
  }
  *state_.vector_db->write() = std::nullopt;
  // The thread still resolves here, so the failure comes from the store step.
  EXPECT_EQ(call("read_document", R"({"document_name":"a.pdf"})"), "err ToolCallError: VectorDB not initialized");
  EXPECT_EQ(call("search_documents", R"({"query":"q"})"), "err ToolCallError: VectorDB not initialized");
  *state_.app_db->write() = std::nullopt;
  // Both databases are gone by now, and the application database is the one reported.
  for (const auto& [tool, args] : tools) {
    EXPECT_EQ(call(tool, args), "err ToolCallError: Local database is not available") << tool << args;
  }
}

// Makes three successful calls and reads their entries back from the log text, where document
// names must appear as fingerprints.
TEST_F(DocumentTools, LogEntriesCarryFingerprints) {
  // Asks for five chunks where two are left; the entry must record the two returned.
  ASSERT_EQ(seqs(read("18-5")), "[18,19]");
  ASSERT_EQ(call("read_document", R"({"document_name":"a.pdf"})").front(), '[');
  ASSERT_EQ(call("search_documents", R"({"query":"q","max_chunks":2})").front(), '[');
  const std::string log = logstore::LOGSTORE()->get_all();
  std::vector<Value> metadata;
  std::size_t at = 0;
  while ((at = log.find("  Metadata: ", at)) != std::string::npos) {
    // Skips the 12 characters of the marker, so the JSON runs from here to the end of the line.
    at += 12;
    metadata.push_back(*json::parse(log.substr(at, log.find('\n', at) - at)));
  }
  // One entry per call, in call order; an ASSERT, because the lines below index into the list.
  ASSERT_EQ(metadata.size(), 3u) << log;
  // A fingerprint is eight lower-case hex digits followed by the document's extension.
  const std::regex pdf("^[0-9a-f]{8}\\.pdf$"), docx("^[0-9a-f]{8}\\.docx$");
  EXPECT_EQ(metadata[0]["source"], "read_document");
  EXPECT_TRUE(std::regex_match(metadata[0]["document_name"].get<std::string>(), pdf)) << metadata[0];
  EXPECT_EQ(metadata[0]["chunk_range"], "18-5");
  EXPECT_EQ(metadata[0]["chunks_returned"], 2);
  // A read without a range logs null in its place.
  EXPECT_EQ(metadata[1]["chunk_range"], nullptr);
  EXPECT_EQ(metadata[1]["chunks_returned"], 20);
  EXPECT_EQ(metadata[2]["source"], "search_documents");
  EXPECT_EQ(metadata[2]["n_results"], 7);  // before the cut to 2
  ASSERT_EQ(metadata[2]["document_names"].size(), 2u);
  // The same name gives the same fingerprint in both tools, so their entries can be matched.
  EXPECT_EQ(metadata[2]["document_names"][0], metadata[0]["document_name"]);
  EXPECT_TRUE(std::regex_match(metadata[2]["document_names"][1].get<std::string>(), docx));
  // Quoted: a fingerprint is keyed per installation and may itself end in "b" before ".docx".
  EXPECT_EQ(log.find("\"a.pdf"), std::string::npos);
  EXPECT_EQ(log.find("\"b.docx"), std::string::npos);
  // A name without a dot is carried whole after the eight digits.
  EXPECT_EQ(document_fingerprint("README").substr(8), ".README");
}

TEST_F(DocumentTools, Definitions) {
  auto definition = [&](std::string_view name) {
    // A definition needs no thread, so an empty context will do.
    auto tool = tools()->make(name, {});
    return tool->definition();
  };
  const auto read_def = definition("read_document");
  // Keys are written in alphabetical order, so chunk_range comes first although the definition
  // sets document_name first.
  EXPECT_EQ(json::dump(read_def.parameters),
            R"({"properties":{"chunk_range":{"type":"string"},"document_name":{"description":"The name of the )"
            R"(document to read chunks from","type":"string"}},"required":["document_name"],"type":"object"})");
  EXPECT_TRUE(read_def.description.starts_with("Read specific chunks from a document by name."));
  const auto search_def = definition("search_documents");
  EXPECT_EQ(json::dump(search_def.parameters["required"]), R"(["query"])");
  // The property is published without a type.
  EXPECT_FALSE(search_def.parameters["properties"]["max_chunks"].contains("type"));
  const auto list_def = definition("documents_in_conversation");
  // A tool without arguments still lists empty properties and an empty required array.
  EXPECT_EQ(json::dump(list_def.parameters), R"({"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(definition("calculator").name, "calculator");
}

// The plain operations read the app database and what the last chat
// answered: an empty thread key is a failure, never a crash, and the next
// call works.
TEST(DocumentOperations, LastChatCells) {
  // Uses no fixture and no fake store: the operations work on the real vector store over the
  // in-memory database.
  state::AppState state;
  const state::AppDbSlot app_db = state::make_optional_slot<docstore::Session>();
  // The state has not been given the database slot yet; two lines on, the slot is there but empty,
  // with the same message.
  EXPECT_EQ(documents_in_conversation(state).error().text(), "ToolCallError: Local database is not available");
  state.app_db = app_db;
  EXPECT_EQ(documents_in_conversation(state).error().text(), "ToolCallError: Local database is not available");
  const docstore::Session db = open_store();
  // Stored through the session before the slot receives it, so the record is there when the tools
  // first look.
  store_thread(db, "p1", Value{{"files", {"a.pdf", "b.docx"}}});
  *app_db->write() = db;

  *state.last_chat->thread_key.write() = "";
  EXPECT_EQ(documents_in_conversation(state).error().text(), "ToolCallError: No conversation is active");
  *state.last_chat->thread_key.write() = std::nullopt;
  // The conversation check comes first, so a missing key is reported without regard to the vector
  // database.
  EXPECT_EQ(read_document({"a.pdf", std::nullopt}, state).error().text(), "ToolCallError: No conversation is active");

  *state.last_chat->thread_key.write() = "p1";
  auto names = documents_in_conversation(state);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(document_names_json(*names), R"([{"name":"a.pdf"},{"name":"b.docx"}])");
  *state.last_chat->vector_db.write() = std::nullopt;
  EXPECT_EQ(read_document({"a.pdf", std::nullopt}, state).error().text(), "ToolCallError: VectorDB not initialized");
  // Two levels can be empty: the last chat may have no slot, or a slot that holds no database.
  // Both give the same message.
  auto vector_slot = state::make_optional_slot<vector_db::VectorDB>();
  *state.last_chat->vector_db.write() = vector_slot;
  EXPECT_EQ(search_documents({"q", std::nullopt, std::nullopt}, state).error().text(),
            "ToolCallError: VectorDB not initialized");
  *vector_slot->write() = vector_db::VectorDB(app_db, "");
  // The store's chunk table exists but holds no chunks.
  ASSERT_TRUE((*app_db->read())->table("text_embedding_chunk", docstore::TableOptions{"embedding"}).define());
  // A range over a document without chunks is an empty success, as with the tool.
  auto chunks = read_document({"a.pdf", "0-9"}, state);
  ASSERT_TRUE(chunks.has_value()) << chunks.error().text();
  EXPECT_TRUE(chunks->empty());
  // The file list of the last chat's thread limits this route too.
  EXPECT_EQ(read_document({"c.pdf", std::nullopt}, state).error().text(),
            R"(ToolCallError: Document 'c.pdf' not found in current conversation. Available documents: ["a.pdf", "b.docx"])");
  *state.last_chat->thread_key.write() = "gone";
  EXPECT_EQ(documents_in_conversation(state).error().text(), "ToolCallError: Thread not found");
}

}  // namespace
}  // namespace olv::model_engine::model_tools

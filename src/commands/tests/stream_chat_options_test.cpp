// Preparing a chat request: the system prompt as a template (checked against
// python3-jinja2), tagged documents, date texts, and the document context
// (reserve, budget walk, ordering, the context prompt and its sources).

#include <gtest/gtest.h>

#include <fstream>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/commands/chat_document_context.h"
#include "src/commands/stream_chat_command.h"
#include "src/db/chat/thread_settings.h"
#include "src/model_engine/tests/fake_backend.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The dates and the language are fixed here, so a test varies only the prompt, the documents and
// the extension, and expected texts can spell those values out. Comparing the result with a plain
// string passes only when rendering succeeded.
std::expected<std::string, std::string> render(std::string_view prompt, const std::vector<DocumentInfo>& docs = {},
                                               const json::Value* extension = nullptr) {
  return parse_jinja_template(prompt, "Thursday, 17 December 2026 20:41", "English", docs,
                              "Monday, 14 December 2026 08:05", extension);
}

TEST(SystemPromptTemplate, RendersOnlyWithBothMarkersAndReportsEngineFailures) {
  // A prompt reaches the engine only if it holds both an opening and a closing expression marker.
  // Statement tags alone do not count, and neither does a lone opening marker, so these two
  // prompts come back unchanged, with no error.
  EXPECT_EQ(render("Plain prompt {% if x %}y{% endif %}"), "Plain prompt {% if x %}y{% endif %}");
  EXPECT_EQ(render("Only {{ half"), "Only {{ half");
  // The single newline at the end of the template is dropped, as Jinja does by default.
  EXPECT_EQ(render("Today is {{ current_date }}.\n"), "Today is Thursday, 17 December 2026 20:41.");
  // An unknown name such as `nothing` renders as empty text and is not an error.
  EXPECT_EQ(render("{{ detected_language }} since {{ conversation_started_date }}{{ nothing }}"),
            "English since Monday, 14 December 2026 08:05");
  EXPECT_EQ(render("{% for d in documents %}{{ d.name }}:{{ d.chunks }};{% endfor %}", {{"a.pdf", 3}, {"b.md", 0}}),
            "a.pdf:3;b.md:0;");

  // The first, complete expression supplies both markers, so this prompt is really parsed and the
  // unclosed second one fails. Without it the text would pass through like "Only {{ half" above.
  auto unclosed = render("Date {{ current_date }} and {{ oops");
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_TRUE(unclosed.error().starts_with("jinja template error: ")) << unclosed.error();
  // The engine's own message must follow the prefix; the prefix alone would tell the user nothing.
  EXPECT_GT(unclosed.error().size(), std::string_view("jinja template error: ").size());

  auto bad_filter = render("{{ current_date | no_such_filter }}");
  ASSERT_FALSE(bad_filter.has_value());
  // Only the common start of the error is checked, so the test does not depend on whether an
  // unknown filter is noticed while parsing or while rendering.
  EXPECT_TRUE(bad_filter.error().starts_with("jinja ")) << bad_filter.error();

  // Extension entries join the top level and win over the built-in names.
  const json::Value extension{{"current_date", "x"}, {"who", "ext"}};
  // An extension entry can be reached both by its bare name and through `extension`.
  EXPECT_EQ(render("{{ current_date }}/{{ who }}/{{ extension.who }}", {}, &extension), "x/ext/ext");
}

// The built-in prompt rendered by our engine and by python3-jinja2 with the
// same values must agree byte for byte.
TEST(SystemPromptTemplate, BuiltinPromptMatchesPythonJinja2) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "jinja-oracle");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path tmpl = dir->path() / "prompt.jinja";
  std::ofstream(tmpl, std::ios::binary) << db::chat::builtin_system_prompt;
  const fs::path script = dir->path() / "render.py";
  // The script takes the template, the values and the output path as arguments. The rendered text
  // goes to a file, which leaves the captured process output free for the failure message.
  std::ofstream(script) << "import json, sys, jinja2\n"
                           "src = open(sys.argv[1], encoding='utf-8').read()\n"
                           "values = json.load(open(sys.argv[2], encoding='utf-8'))\n"
                           "out = jinja2.Environment().from_string(src).render(**values)\n"
                           "open(sys.argv[3], 'w', encoding='utf-8').write(out)\n";

  // The cases cover no documents, one document, a name with quotes, a name with a non-ASCII
  // letter, and the chunk counts 0 and 4294967295, the largest unsigned 32-bit number.
  const std::vector<std::vector<DocumentInfo>> cases = {
      {}, {{"report.pdf", 12}}, {{"notes \"q\".md", 0}, {"Übersicht.docx", 4294967295u}}};
  for (const auto& docs : cases) {
    auto ours = render(db::chat::builtin_system_prompt, docs);
    ASSERT_TRUE(ours.has_value()) << ours.error();

    // These texts must stay equal to the ones fixed in `render`, or the two outputs differ for a
    // reason unrelated to the engines.
    json::Value values{{"current_date", "Thursday, 17 December 2026 20:41"},
                       {"detected_language", "English"},
                       {"conversation_started_date", "Monday, 14 December 2026 08:05"},
                       {"documents", json::to_value(docs)}};
    const fs::path values_file = dir->path() / "values.json";
    const fs::path out_file = dir->path() / "out.txt";
    // The temporary stream is closed at the end of this statement, so the values are fully on disk
    // before Python opens the file.
    std::ofstream(values_file) << json::dump(values);
    auto run = test::run_command(
        {.argv = {"/usr/bin/python3", script.string(), tmpl.string(), values_file.string(), out_file.string()}});
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->output;
    std::ifstream in(out_file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*ours, theirs) << docs.size() << " documents";
    // Two engines could agree on a text that lacks the documents section, so its heading is
    // checked separately: present exactly when there are documents.
    EXPECT_EQ(ours->find("## Available Documents") != std::string::npos, !docs.empty());
  }
}

TEST(ChatDates, UtcWithEnglishNamesAndUnknownOutsideTheCalendar) {
  EXPECT_EQ(format_chat_date(0), "Thursday, 01 January 1970 00:00");
  // This moment is 22:13:20; the seconds are cut off, not rounded.
  EXPECT_EQ(format_chat_date(1700000000), "Tuesday, 14 November 2023 22:13");
  EXPECT_EQ(format_chat_date(951782400), "Tuesday, 29 February 2000 00:00");
  // Times before 1970 must round down to the earlier minute and day. Cutting toward zero would
  // turn -1 into 00:00 on 1 January 1970.
  EXPECT_EQ(format_chat_date(-1), "Wednesday, 31 December 1969 23:59");
  // This is one second after the end of the year 9999; a year with five digits is written with a
  // plus sign.
  EXPECT_EQ(format_chat_date(253402300800), "Saturday, 01 January +10000 00:00");
  EXPECT_TRUE(format_chat_date(8210298412799).has_value());   // 262143-12-31 23:59:59
  EXPECT_FALSE(format_chat_date(8210298412800).has_value());  // one second later
}

db::chat::StoredThread thread_with_files(Strings files) {
  db::chat::StoredThread t;
  t.files = std::move(files);
  return t;
}

TEST(TaggedFiles, ThreadFilesTaggedSettingsAndDatasetSnapshots) {
  const auto t = thread_with_files({"a", "b"});
  // The result follows the order of the tags, not of the thread's files: the second "b" is dropped
  // as a duplicate and "z" because the thread does not have it.
  EXPECT_EQ(validated_tagged_files(t, DocumentRetrievalSettings{0, {"b", "a", "b", "z"}}), (Strings{"b", "a"}));
  EXPECT_EQ(validated_tagged_files(t, DocumentRetrievalSettings{}), Strings{});
  EXPECT_EQ(validated_tagged_files(t, std::nullopt), Strings{});

  struct Case {
    const char* options;
    Strings expected;
  };
  // The path wins over the name. A path that is not a string counts as absent, so the name is used
  // if there is one, and otherwise nothing is tagged.
  const Case snapshots[] = {
      {R"({"datasetSnapshot":{"documentPath":"p.pdf","documentName":"n.pdf"}})", {"p.pdf"}},
      {R"({"datasetSnapshot":{"documentName":"n.pdf"}})", {"n.pdf"}},
      {R"({"datasetSnapshot":{"documentPath":5}})", {}},
      {R"({"datasetSnapshot":{"documentPath":5,"documentName":"n"}})", {"n"}},
      {R"({"other":1})", {}},
      {"null", {}},
  };
  for (const auto& c : snapshots) {
    // The thread has no files here, so a snapshot's document does not have to belong to the
    // thread, unlike a tag from the settings.
    EXPECT_EQ(extra_option_tagged_files(thread_with_files({}), *json::parse(c.options)), c.expected) << c.options;
  }

  const auto options = *json::parse(R"({"datasetSnapshot":{"documentName":"a"}})");
  const auto other = *json::parse(R"({"datasetSnapshot":{"documentName":"z"}})");
  const DocumentRetrievalSettings tagged{0, {"b"}};
  // With the flag set, only the snapshot's document is used and the tag "b" is ignored. Without it
  // the snapshot's document is appended after the tags, and the next check shows that one already
  // tagged is not added twice.
  EXPECT_EQ(select_tagged_files(t, tagged, other, true), Strings{"z"});
  EXPECT_EQ(select_tagged_files(t, tagged, other, false), (Strings{"b", "z"}));
  EXPECT_EQ(select_tagged_files(t, DocumentRetrievalSettings{0, {"a", "b"}}, options, false), (Strings{"a", "b"}));
}

TEST(TaggedFiles, RetrievalSettingsRecord) {
  auto empty = json::read<DocumentRetrievalSettings>(json::Value::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, DocumentRetrievalSettings{});
  // 255 is accepted and 300 below is refused, while the unknown key "y" is ignored. A missing
  // field takes its default, but an explicit null is an error.
  auto full = json::read<DocumentRetrievalSettings>(*json::parse(R"({"maxChunks":255,"taggedFiles":["x"],"y":1})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (DocumentRetrievalSettings{255, {"x"}}));
  for (const char* bad : {R"({"maxChunks":300})", R"({"maxChunks":-1})", R"({"maxChunks":null})",
                          R"({"taggedFiles":[1]})", R"({"taggedFiles":"a"})"}) {
    EXPECT_FALSE(json::read<DocumentRetrievalSettings>(*json::parse(bad)).has_value()) << bad;
  }
}

// A store with fixed chunks; counts or retrieval can be made to fail.
class OptionsFixedStore : public ChatDocumentStore {
 public:
  std::vector<RetrievedChunk> chunks;
  bool fail = false;
  std::expected<std::uint32_t, std::string> count_chunks(std::string_view name) override {
    if (fail) return std::unexpected("count failed");
    std::uint32_t n = 0;
    for (const auto& c : chunks) n += c.file_name == name;
    return n;
  }
  std::expected<vector_db::DocumentChunkList, std::string> get_document_chunks(std::string_view) override {
    return std::make_shared<const std::vector<vector_db::DocumentChunkRow>>();
  }
  std::expected<std::vector<RetrievedChunk>, std::string> retrieve(std::string_view,
                                                                   const std::vector<std::string>& allowed) override {
    if (fail) return std::unexpected("embedding failed");
    // Matches are returned in stored order, unsorted, so any ranking seen in the tests is the work
    // of the code under test.
    std::vector<RetrievedChunk> out;
    for (const auto& c : chunks) {
      if (std::find(allowed.begin(), allowed.end(), c.file_name) != allowed.end()) out.push_back(c);
    }
    return out;
  }
};

// The content is `tokens` bytes long, which makes its length the token count under the fake
// backend's one token per byte.
RetrievedChunk chunk(std::string file, std::size_t tokens, float similarity, std::uint32_t seq) {
  return {std::move(file), std::string(tokens, 'x'), similarity, seq};
}

TEST(DocumentContext, DocumentListAndRetrieval) {
  OptionsFixedStore store;
  store.chunks = {chunk("a", 1, 0.5f, 0), chunk("b", 1, 0.9f, 0), chunk("a", 1, 0.9f, 1), chunk("c", 1, 1.0f, 0)};
  EXPECT_EQ(build_document_list({"a", "b", "z"}, &store),
            (std::vector<DocumentInfo>{{"a", 2}, {"b", 1}, {"z", 0}}));
  EXPECT_EQ(build_document_list({"a"}, nullptr), (std::vector<DocumentInfo>{{"a", 0}}));

  // Highest similarity first; equal ones keep the store's order.
  auto ranked = retrieve_tagged_chunks(&store, "q", {"a", "b"});
  ASSERT_TRUE(ranked.has_value());
  ASSERT_EQ(ranked->size(), 3u);
  // "b" and the second "a" chunk tie at 0.9, and "b" comes first in the store. The "c" chunk
  // scores highest but was not tagged, so it is absent.
  EXPECT_EQ((*ranked)[0], chunk("b", 1, 0.9f, 0));
  EXPECT_EQ((*ranked)[1], chunk("a", 1, 0.9f, 1));
  EXPECT_EQ((*ranked)[2], chunk("a", 1, 0.5f, 0));

  // With nothing tagged the answer is an empty list even without a store; the missing store is an
  // error only once a file is asked for.
  EXPECT_EQ(retrieve_tagged_chunks(nullptr, "q", {}).value(), std::vector<RetrievedChunk>{});
  EXPECT_EQ(json::dump(retrieve_tagged_chunks(nullptr, "q", {"a"}).error()),
            R"({"error":"Vector db not initialized yet"})");
  store.fail = true;
  // A failed count shows as 0 chunks and does not stop the request, whereas a failed retrieval is
  // reported.
  EXPECT_EQ(build_document_list({"a"}, &store), (std::vector<DocumentInfo>{{"a", 0}}));
  EXPECT_EQ(json::dump(retrieve_tagged_chunks(&store, "q", {"a"}).error()),
            R"("retrieve_documents error: embedding failed")");

  // A store that is not open and has no model files: no chunks are counted,
  // and retrieval answers why it cannot embed the query.
  vector_db::VectorDB db(nullptr, "/nowhere");
  auto docs = vector_store_documents(db);
  EXPECT_EQ(build_document_list({"a"}, docs.get()), (std::vector<DocumentInfo>{{"a", 0}}));
  auto unopened = retrieve_tagged_chunks(docs.get(), "q", {"a"});
  ASSERT_FALSE(unopened.has_value());
  EXPECT_EQ(json::dump(unopened.error()),
            R"("retrieve_documents error: text embedding model files are missing: cannot read )"
            R"(/nowhere/models--nomic-ai--nomic-embed-text-v1.5/refs/main")");
}

TEST(DocumentContext, ReserveAndBudgetWalk) {
  // A quarter of the window, at least 4096 tokens, at most half the window.
  for (auto [window, reserve] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {10000, 4096}, {16384, 4096}, {32768, 8192}, {8192, 4096}, {4096, 2048}, {2048, 1024}, {0, 0}}) {
    // For 10000 a quarter is 2500, raised to 4096. For 4096 a quarter is 1024, raised to 4096 and
    // then cut to half the window, 2048.
    EXPECT_EQ(context_reserve(window), reserve) << window;
  }

  // The fake backend counts one token per byte.
  model_engine::testing::FakeBackend llm;
  struct Case {
    std::vector<std::size_t> tokens;
    std::size_t accepted;
  };
  // C = 10000, E = 5000: 904 tokens are free.
  const Case cases[] = {{{500, 404}, 2}, {{905, 1}, 0}, {{600, 400, 100}, 1}, {{904}, 1}, {{}, 0}};
  // 10000 - 5000 - 4096 leaves 904, and 500 + 404 fills it exactly. The walk ends at the first
  // chunk that does not fit: after 600, the 400 is too much, and the 100 behind it is not tried
  // although it would fit.
  for (const auto& c : cases) {
    std::vector<RetrievedChunk> chunks;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) chunks.push_back(chunk("a", c.tokens[i], 1.0f, i));
    auto fitted = fit_chunks_to_context(llm, chunks, 10000, 5000);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(fitted->size(), c.accepted) << c.tokens.size();
  }
  // A 4096-token window keeps half of itself for documents.
  EXPECT_EQ(fit_chunks_to_context(llm, {chunk("a", 1500, 1, 0), chunk("a", 600, 1, 1)}, 4096, 0)->size(), 1u);
  // A thread estimate near the top of 32 bits does not wrap into "fits".
  EXPECT_TRUE(fit_chunks_to_context(llm, {chunk("a", 1, 1, 0)}, 10000, 4294967295u)->empty());

  // Accepted chunks come back by seq; equal seqs keep their similarity order.
  auto ordered = fit_chunks_to_context(
      llm, {chunk("x", 1, 0.9f, 3), chunk("y", 1, 0.8f, 1), chunk("z", 1, 0.7f, 3)}, 10000, 0);
  ASSERT_TRUE(ordered.has_value());
  ASSERT_EQ(ordered->size(), 3u);
  // "y" has seq 1 and moves to the front; "x" and "z" share seq 3 and stay in the order they were
  // given.
  EXPECT_EQ((*ordered)[0].file_name, "y");
  EXPECT_EQ((*ordered)[1].file_name, "x");
  EXPECT_EQ((*ordered)[2].file_name, "z");

  // Only the token count fails. The override is private in this class but is still reached through
  // the virtual call on the base.
  class FailingCount : public model_engine::testing::FakeBackend {
    model_engine::Result<std::uint32_t> get_token_length(std::string_view) override {
      return std::unexpected(model_engine::Error("tokenizer down"));
    }
  } failing;
  EXPECT_EQ(json::dump(fit_chunks_to_context(failing, {chunk("a", 1, 1, 0)}, 10000, 0).error()),
            R"({"error":"get_token_length_per_chunk","message":"tokenizer down"})");
}

TEST(DocumentContext, ContextPromptAndSources) {
  const std::vector<RetrievedChunk> chunks = {{"a.pdf", "A", 0.5f, 0}, {"b.pdf", "B", 0.4f, 2}};
  // The chunks are joined in the order given, with a dashed line between them. File names do not
  // appear in the prompt; they are passed on through `chunk_sources`, which leaves out similarity
  // and seq.
  EXPECT_EQ(render_context_prompt("Dutch", chunks, "Why?"),
            "Based on the context below, reply to the the prompt in clear Dutch.\nContext: A\n------\nB\nPrompt: Why?");
  EXPECT_EQ(json::dump(json::to_ordered(chunk_sources(chunks))),
            R"([{"file":"a.pdf","content":"A"},{"file":"b.pdf","content":"B"}])");
}

}  // namespace
}  // namespace olv::commands

/*
 * Takes a chat request from its tagged files to a prompt that carries their text. File names are
 * chosen first, their chunks are ranked against the prompt, the ranking is cut to what the context
 * window can take, and the template is rendered around the rest. Each step relies on the order
 * left by the one before: fitting accepts chunks from the front, so it needs the similarity order,
 * and rendering joins chunks as they come, so it needs the seq order that fitting restores.
 * Failures travel back as JSON values, either a plain string or an object with an "error" key.
 */
#include "src/commands/chat_document_context.h"

#include <algorithm>

#include "platform/log/log.h"
#include "platform/templating/environment.h"

namespace olv::commands {

namespace {

constexpr std::string_view kLog = "commands::stream_chat_command";

// 114 characters; the words are the model's, doubled "the" included.
constexpr std::string_view kChatTemplate =
    "Based on the context below, reply to the the prompt in clear {{language}}.\nContext: {{context}}\nPrompt: "
    "{{prompt}}";
constexpr std::string_view kChunkSeparator = "\n------\n";
constexpr std::uint32_t kMinReserve = 4096;

ChatError error_object(std::string_view key, std::string message) {
  json::Value out = json::Value::object();
  out["error"] = key;
  out["message"] = std::move(message);
  return out;
}

}  // namespace

// Lists every file of the thread, whether tagged or not. A failed count is swallowed and leaves 0,
// so one file that cannot be counted does not keep the others off the list.
std::vector<DocumentInfo> build_document_list(const std::vector<std::string>& files, ChatDocumentStore* store) {
  std::vector<DocumentInfo> out;
  out.reserve(files.size());
  for (const auto& name : files) {
    std::uint32_t chunks = 0;
    if (store) {
      if (auto counted = store->count_chunks(name)) chunks = *counted;
    }
    out.push_back({name, chunks});
  }
  return out;
}

std::vector<std::string> select_tagged_files(const db::chat::StoredThread& thread,
                                             const std::optional<DocumentRetrievalSettings>& with_documents,
                                             const std::optional<json::Value>& extra_options, bool dataset_chat_mode) {
  if (dataset_chat_mode) return extra_option_tagged_files(thread, extra_options);
  auto tagged = validated_tagged_files(thread, with_documents);
  // The snapshot yields at most one name, so this linear search stays cheap. With tagged files [a,
  // b], a snapshot of b leaves [a, b] and a snapshot of c gives [a, b, c].
  for (auto& name : extra_option_tagged_files(thread, extra_options)) {
    if (std::find(tagged.begin(), tagged.end(), name) == tagged.end()) tagged.push_back(std::move(name));
  }
  return tagged;
}

std::expected<std::vector<RetrievedChunk>, ChatError> retrieve_tagged_chunks(ChatDocumentStore* store,
                                                                             std::string_view prompt,
                                                                             const std::vector<std::string>& tagged) {
  // Must stay ahead of the store check, or a chat without tagged files would fail with the "not
  // initialized" error whenever there is no store.
  if (tagged.empty()) return std::vector<RetrievedChunk>{};
  if (!store) return std::unexpected(json::Value{{"error", "Vector db not initialized yet"}});
  auto chunks = store->retrieve(prompt, tagged);
  if (!chunks) return std::unexpected(json::Value("retrieve_documents error: " + chunks.error()));
  // This order decides which chunks survive, because fit_chunks_to_context accepts from the front
  // and drops the tail. Chunks of equal similarity keep the order in which the store returned
  // them.
  std::stable_sort(chunks->begin(), chunks->end(),
                   [](const RetrievedChunk& a, const RetrievedChunk& b) { return a.similarity > b.similarity; });
  return std::move(*chunks);
}

// The three bounds in numbers: a window of 32768 reserves its quarter, 8192; one of 8192 has a
// quarter of 2048, is raised to the floor and reserves 4096; one of 4096 is raised to 4096 as well
// but capped at half, 2048.
std::uint32_t context_reserve(std::uint32_t context_size) {
  const float quarter = static_cast<float>(context_size) * 0.25f;
  const auto reserve = static_cast<std::uint32_t>(quarter);
  // The floor alone would swallow a small window whole (4096 of 4096), so no
  // document could ever reach such a model; half the window stays for them.
  return std::min(std::max(reserve, kMinReserve), context_size / 2);
}

std::expected<std::vector<RetrievedChunk>, ChatError> fit_chunks_to_context(model_engine::OlvLlm& llm,
                                                                            std::vector<RetrievedChunk> chunks,
                                                                            std::uint32_t context_size,
                                                                            std::uint32_t thread_estimate) {
  const std::uint32_t reserve = context_reserve(context_size);
  // Summed wide: a thread estimate near the top of 32 bits must not wrap
  // around into "fits".
  std::uint64_t total = std::uint64_t{thread_estimate} + reserve;
  std::size_t accepted = 0;
  for (const auto& chunk : chunks) {
    auto tokens = llm.get_token_length(chunk.content);
    // A chunk that cannot be counted fails the whole call instead of being skipped, so no chunk
    // enters the prompt with an unknown size.
    if (!tokens) return std::unexpected(error_object("get_token_length_per_chunk", tokens.error().message));
    // Stops instead of trying smaller chunks further down, so a less similar chunk never takes the
    // place of a better one. With a window of 8192, a thread of 3000 and the reserve of 4096, the
    // total starts at 7096; a chunk of 600 makes 7696, one of 700 would make 8396 and ends the
    // loop. If the thread and reserve already fill the window, the result is an empty list, not an
    // error.
    if (total + *tokens > context_size) break;
    total += *tokens;
    ++accepted;
  }
  const std::size_t retrieved = chunks.size();
  chunks.resize(accepted);
  // Sorted only after the cut, since sorting earlier would let position instead of similarity pick
  // the chunks. Only seq is compared, not the file, so with several files the chunks interleave:
  // every seq 0 comes before any seq 1.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const RetrievedChunk& a, const RetrievedChunk& b) { return a.seq < b.seq; });
  log::debug(kLog,
             "All chunks: {} chunks that fit right now in max context {} based on safety margin: {}: {} (Approx "
             "using {} tokens)",
             retrieved, context_size, reserve, accepted, total);
  return chunks;
}

std::expected<std::string, ChatError> render_context_prompt(std::string_view language,
                                                            const std::vector<RetrievedChunk>& chunks,
                                                            std::string_view prompt) {
  templating::Environment env;
  if (auto added = env.add_template("chat", kChatTemplate); !added) {
    return std::unexpected(json::Value("jinja error: " + added.error().message));
  }
  auto tmpl = env.get_template("chat");
  if (!tmpl) return std::unexpected(json::Value("jinja error: " + tmpl.error().message));
  std::string context;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i) context += kChunkSeparator;
    context += chunks[i].content;
  }
  // The texts go in as variables and not as part of the template source, so braces inside a
  // document or the prompt are not parsed along with the template.
  json::Value vars = json::Value::object();
  vars["language"] = language;
  vars["context"] = std::move(context);
  vars["prompt"] = prompt;
  auto rendered = tmpl->render(vars);
  if (!rendered) return std::unexpected(json::Value("jinja error: " + rendered.error().message));
  return std::move(*rendered);
}

// One source per chunk, not per file: a file with three accepted chunks appears three times.
std::vector<db::chat::Source> chunk_sources(const std::vector<RetrievedChunk>& chunks) {
  std::vector<db::chat::Source> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) out.push_back({c.file_name, c.content});
  return out;
}

}  // namespace olv::commands

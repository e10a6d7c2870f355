/*
 * Serves a request for a document's stored chunks, either as a vector of structs or as JSON text.
 * Both routes share one selection step, which checks the name against the thread's files, parses
 * the range, fetches the rows through the access object, puts them in seq order and logs the read.
 * The selection holds pointers into the store's shared list, so the JSON route writes straight
 * from those rows while the struct route copies them out. The first failing check ends the read
 * with a tool error, before an entry reaches the log store.
 */
#include "src/model_engine/model_tools/read_document.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/json/format.h"
#include "platform/log/log.h"
#include "src/logstore/logstore.h"
#include "platform/json/write.h"
#include "src/model_engine/model_tools/tool_arguments.h"

namespace olv::model_engine::model_tools {

namespace {

constexpr std::string_view kLog = "model_engine::model_tools::read_document";

constexpr std::string_view kReadDescription =
    "Read specific chunks from a document by name. Use chunk_range in 'start-len' format (e.g., '0-9' to read "
    "chunks 0-8). If chunk_range is not provided, all chunks are returned. Use documents_in_conversation to see "
    "available document names.";

// Takes one optional "+" and then digits alone: "+1" gives 1, while "+", "++1", "-1" and " 1" give
// nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The empty test is needed because all_of is true for an empty range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 4294967295 fits, 4294967296 is out of range and gives
  // nothing.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string not_found(std::string_view name, const std::vector<std::string>& files) {
  std::string list = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) list += ", ";
    list += json::debug_quoted(files[i]);
  }
  list += "]";
  return "Document '" + std::string(name) + "' not found in current conversation. Available documents: " + list;
}

}  // namespace

OLV_JSON_FIELDS_IO(ReadDocumentParameters)

std::string chunks_json(std::string_view file_name, std::span<const vector_db::DocumentChunkRow* const> chunks) {
  // Every chunk carries the same file name: its opening, up to the content,
  // is written once. The room covers the usual few escapes, and the worst
  // case of the longest content, which the string writer asks for before
  // writing it.
  std::string opening = "{\"file_name\":";
  json::append_string(opening, file_name);
  opening += ",\"content\":";
  std::size_t size = 2, longest = 0;
  for (const auto* c : chunks) {
    // The 24 covers the comma between chunks and the closing part: 7 bytes of key, at most 10
    // digits and a brace, 19 in total.
    size += opening.size() + c->content.size() + c->content.size() / 8 + 24;
    longest = std::max(longest, c->content.size());
  }
  std::string out;
  out.reserve(size + 6 * longest + 128);
  out += '[';
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i) out += ',';
    out += opening;
    json::append_string(out, chunks[i]->content);
    char closing[32] = ",\"seq\":";
    // The digits go right after the seven-character key. Ten of them end at offset 17, so the
    // brace still fits in the buffer, and append gets an explicit length instead of relying on a
    // terminator.
    char* const end = std::to_chars(closing + 7, closing + sizeof closing - 1, chunks[i]->seq).ptr;
    *end = '}';
    out.append(closing, static_cast<std::size_t>(end + 1 - closing));
  }
  out += ']';
  return out;
}

// Splits at each dash before reading a number, so the count of pieces is judged first: "3" and
// "1-2-3" get the format message, while "-2" splits into an empty start and "2" and gets the start
// message.
std::expected<ChunkRange, std::string> parse_chunk_range(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const auto dash = text.find('-', from);
    pieces.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    // After a trailing dash this equals the text's size, where substr is still valid and yields an
    // empty last piece: "2-" gives "2" and "".
    from = dash + 1;
  }
  if (pieces.size() != 2) return std::unexpected("Invalid chunk_range format. Use 'start-len' format (e.g., '0-9')");
  auto start = parse_u32(pieces[0]);
  if (!start) return std::unexpected("Invalid start value in chunk_range");
  auto length = parse_u32(pieces[1]);
  if (!length) return std::unexpected("Invalid length value in chunk_range");
  return ChunkRange{*start, *length};
}

namespace {

// The chunks one read returns, in order: rows of the store's list, which it
// keeps alive.
struct ChunkSelection {
  vector_db::DocumentChunkList rows;
  // Points into the vector behind rows. Moving the selection moves the shared handle and leaves
  // the elements in place, so the pointers hold as long as rows does.
  std::vector<const vector_db::DocumentChunkRow*> picked;
};

// The order of the checks decides which message the caller sees: a missing thread comes before an
// unlisted document, and that before a malformed range.
std::expected<ChunkSelection, llm::ToolError> select_chunks(const ReadDocumentParameters& params,
                                                            const DocumentAccess& access) {
  auto files = access.thread_files();
  if (!files) return std::unexpected(call_error(std::move(files.error())));
  if (!*files) return std::unexpected(call_error(std::string(kThreadNotFound)));
  const std::vector<std::string>& listed = **files;
  if (std::find(listed.begin(), listed.end(), params.document_name) == listed.end()) {
    return std::unexpected(call_error(not_found(params.document_name, listed)));
  }

  std::optional<ChunkRange> range;
  if (params.chunk_range) {
    auto parsed = parse_chunk_range(*params.chunk_range);
    if (!parsed) return std::unexpected(call_error(std::move(parsed.error())));
    range = *parsed;
  }

  // Starts as a success with an empty handle, which the callback overwrites. The result of
  // with_store is tested first, since a callback that did not run would leave this placeholder.
  std::expected<vector_db::DocumentChunkList, std::string> rows;
  auto ran = access.with_store(
      [&](vector_db::ChatDocumentStore& store) { rows = store.get_document_chunks(params.document_name); });
  if (!ran) return std::unexpected(call_error(std::move(ran.error())));
  if (!rows) return std::unexpected(call_error("get_document_chunks error: " + rows.error()));

  ChunkSelection out{std::move(*rows), {}};
  // A null list counts as a document without chunks, which keeps the dereference below valid.
  if (!out.rows) out.rows = std::make_shared<const std::vector<vector_db::DocumentChunkRow>>();
  const auto& all = *out.rows;
  // Positions in seq order, last exclusive; they count rows and not seq values. With 20 rows,
  // "15-10" gives 15 and 20, and "25-1" gives 20 and 20, an empty range.
  std::size_t first = 0, last = all.size();
  if (range) {
    // Summed wide: a start near the top of 32 bits must not wrap around.
    first = std::min<std::uint64_t>(range->start, all.size());
    last = std::min<std::uint64_t>(std::uint64_t{range->start} + range->length, all.size());
    last = std::max(first, last);
  }
  const auto by_seq = [](const vector_db::DocumentChunkRow& a, const vector_db::DocumentChunkRow& b) {
    return a.seq < b.seq;
  };
  if (std::is_sorted(all.begin(), all.end(), by_seq)) {
    // As stores give them.
    out.picked.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) out.picked.push_back(&all[i]);
  } else {
    // The order is sorted, the shared rows stay as they are.
    for (const auto& row : all) out.picked.push_back(&row);
    // Stable, so rows of equal seq keep the store's order. The cut has to wait for the sort,
    // because the positions refer to sorted rows.
    std::stable_sort(out.picked.begin(), out.picked.end(),
                     [&](const vector_db::DocumentChunkRow* a, const vector_db::DocumentChunkRow* b) {
                       return by_seq(*a, *b);
                     });
    // The tail goes first: last counts from the front of the full list, and dropping the head
    // would shift it. For "2-3" the first erase leaves 5 pointers and the second leaves 3.
    out.picked.erase(out.picked.begin() + static_cast<std::ptrdiff_t>(last), out.picked.end());
    out.picked.erase(out.picked.begin(), out.picked.begin() + static_cast<std::ptrdiff_t>(first));
  }

  // Built member by member: an initializer list copies every value.
  json::Value entry = json::Value::object();
  auto& members = entry.get_ref<json::Value::object_t&>();
  members.emplace("source", "read_document");
  // The entry holds a fingerprint in place of the document's name.
  members.emplace("document_name", document_fingerprint(params.document_name));
  members.emplace("chunk_range", params.chunk_range ? json::Value(*params.chunk_range) : json::Value(nullptr));
  members.emplace("chunks_returned", out.picked.size());
  logstore::LOGSTORE()->add("read_document", std::move(entry));
  log::debug(kLog, "Read {} chunks from document '{}'", out.picked.size(), params.document_name);
  return out;
}

}  // namespace

std::expected<std::vector<DocumentChunk>, llm::ToolError> read_document(const ReadDocumentParameters& params,
                                                                        const DocumentAccess& access) {
  auto selected = select_chunks(params, access);
  if (!selected) return std::unexpected(std::move(selected.error()));
  std::vector<DocumentChunk> chunks;
  chunks.reserve(selected->picked.size());
  // Rows are copied, so the result does not depend on the store's list staying alive. The file
  // name comes from the request.
  for (const auto* row : selected->picked) chunks.push_back({params.document_name, row->content, row->seq});
  return chunks;
}

std::expected<std::vector<DocumentChunk>, llm::ToolError> read_document(const ReadDocumentParameters& params, const state::AppState& state) {
  return read_document(params, *last_chat_access(state));
}

llm::ToolDefinition read_document_definition() {
  json::Value properties = json::Value::object();
  properties["document_name"] = {{"type", "string"}, {"description", "The name of the document to read chunks from"}};
  // Published with a type alone; the "start-len" format reaches the model through the tool's
  // description.
  properties["chunk_range"] = {{"type", "string"}};
  return {std::string(kReadDocumentName), std::string(kReadDescription),
          json::Value{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"document_name"}}}};
}

std::expected<std::string, llm::ToolError> read_document_call(std::string_view arguments,
                                                              const DocumentAccess& access) {
  auto params = read_tool_arguments<ReadDocumentParameters>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  // Written straight from the store's rows, which are not copied.
  auto selected = select_chunks(*params, access);
  if (!selected) return std::unexpected(std::move(selected.error()));
  // The selection must outlive this call, as it keeps the rows behind the pointers alive.
  return chunks_json(params->document_name, selected->picked);
}

}  // namespace olv::model_engine::model_tools

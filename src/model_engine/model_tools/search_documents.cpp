/*
 * Ranks chunks of the chosen documents against a query and returns the best as structs or JSON
 * text. The documents are the ones named in the request, or else the thread's files. Inside the
 * access object's callback the store scores them and the results are sorted, cut to the limit and
 * logged. A store failure leaves the callback through a variable declared outside it and becomes a
 * tool error, like a failure of the access itself.
 */
#include "src/model_engine/model_tools/search_documents.h"

#include <algorithm>

#include "platform/json/format.h"
#include "platform/log/log.h"
#include "src/logstore/logstore.h"
#include "platform/json/write.h"
#include "src/model_engine/model_tools/tool_arguments.h"

namespace olv::model_engine::model_tools {

namespace {

constexpr std::string_view kSearchLog = "model_engine::model_tools::search_documents";

constexpr std::string_view kSearchDescription =
    "Search through document chunks in the current conversation. Returns relevant chunks from "
    "`documents_in_conversation` (or a given document name) with their content and similarity scores.";

}  // namespace

OLV_JSON_FIELDS_IO(SearchDocumentsParameters)
OLV_JSON_FIELDS_IO(SearchResult)

std::string search_results_json(const std::vector<SearchResult>& results) {
  std::string out;
  json::append_text(out, results);
  return out;
}

std::expected<std::vector<SearchResult>, llm::ToolError> search_documents(const SearchDocumentsParameters& params,
                                                                          const DocumentAccess& access) {
  std::vector<std::string> allowed;
  if (params.document_names) {
    // Names of its own need no thread record, but still a conversation and
    // an open database.
    if (auto ok = access.check_thread_and_database(); !ok) return std::unexpected(call_error(std::move(ok.error())));
    // An empty list stays empty and does not fall back to the thread's files.
    allowed = *params.document_names;
  } else {
    auto files = access.thread_files();
    if (!files) return std::unexpected(call_error(std::move(files.error())));
    if (!*files) return std::unexpected(call_error(std::string(kThreadNotFound)));
    allowed = std::move(**files);
  }
  // An explicit 0 is kept and gives an empty result; the default stands in for a limit that was
  // not given.
  const std::size_t k = params.max_chunks.value_or(kDefaultMaxChunks);

  // Filled by the callback. It starts as an empty success, so the result of with_store has to be
  // checked before it.
  std::expected<std::vector<SearchResult>, std::string> out;
  auto ran = access.with_store([&](vector_db::ChatDocumentStore& store) {
    auto scored = store.retrieve(params.query, allowed);
    if (!scored) {
      out = std::unexpected("retrieve_documents error: " + scored.error());
      return;
    }
    // Stable, so chunks of equal score keep the store's order and a cut between them gives the
    // same chunks for the same input.
    std::stable_sort(scored->begin(), scored->end(),
                     [](const vector_db::RetrievedChunk& a, const vector_db::RetrievedChunk& b) {
                       return a.similarity > b.similarity;
                     });
    // Counted before the cut, because the log entry reports matches: 7 matches under a limit of 2
    // log 7.
    const std::size_t n_results = scored->size();
    std::vector<SearchResult> results;
    results.reserve(std::min(k, n_results));
    for (std::size_t i = 0; i < n_results && i < k; ++i) {
      auto& c = (*scored)[i];
      // Moves the strings out of the scored list, whose texts are spent afterwards; the steps
      // below use the saved count and the new results.
      results.push_back({std::move(c.file_name), std::move(c.content), c.similarity, c.seq});
    }

    json::Value names = json::Value::array();
    for (const auto& name : allowed) names.push_back(document_fingerprint(name));
    // Placed after the store's error check, so a failed search adds no entry.
    logstore::LOGSTORE()->add("search_documents", json::Value{{"source", "search_documents"},
                                                              {"document_names", std::move(names)},
                                                              {"n_results", n_results}});
    log::debug(kSearchLog, "Found {} matching chunks", results.size());
    out = std::move(results);
  });
  if (!ran) return std::unexpected(call_error(std::move(ran.error())));
  if (!out) return std::unexpected(call_error(std::move(out.error())));
  return std::move(*out);
}

std::expected<std::vector<SearchResult>, llm::ToolError> search_documents(const SearchDocumentsParameters& params, const state::AppState& state) {
  return search_documents(params, *last_chat_access(state));
}

llm::ToolDefinition search_documents_definition() {
  json::Value properties = json::Value::object();
  properties["query"] = {{"type", "string"}, {"description", "The search query to find relevant document chunks"}};
  properties["document_names"] = {
      {"description",
       "Optional: list of document names to search through. If not provided, searches all documents in the current "
       "conversation."}};
  // Neither optional property states a type; the accepted range is enforced when the arguments are
  // read.
  properties["max_chunks"] = {{"description", "Maximum number of chunks to return (default: 5)"}};
  return {std::string(kSearchDocumentsName), std::string(kSearchDescription),
          json::Value{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"query"}}}};
}

std::expected<std::string, llm::ToolError> search_documents_call(std::string_view arguments,
                                                                 const DocumentAccess& access) {
  auto params = read_tool_arguments<SearchDocumentsParameters>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  auto results = search_documents(*params, access);
  if (!results) return std::unexpected(std::move(results.error()));
  return search_results_json(*results);
}

}  // namespace olv::model_engine::model_tools

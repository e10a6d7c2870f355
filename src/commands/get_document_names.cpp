/*
 * Answers with the document names the vector database holds, and logs the same list with each name
 * anonymised. A database that is not ready and a failed listing are both logged before they become
 * a failure answer.
 */
#include "src/commands/document_commands.h"
#include "src/logstore/logstore.h"
#include "src/vector_db/vector_db.h"

namespace olv::commands {

Answer get_document_names(CommandContext& ctx, const Args&) {
  auto& log = *logstore::LOGSTORE();
  auto guard = ctx.state.vector_db->read();
  if (!guard->has_value()) {
    log.add("vector db error", {{"source", "get_document_names"}, {"error", "Vector db not initialized yet"}});
    return command_bindings::fail("Vector db not initialized yet");
  }
  auto names = (*guard)->get_document_names();
  if (!names) {
    log.add("get_document_names error", {{"source", "get_document_names"}, {"error", names.error()}});
    return command_bindings::fail("get_document_names error: " + names.error());
  }
  // The log gets the anonymised copies; the caller below gets the names unchanged.
  json::Value anonymised = json::Value::array();
  for (const std::string& name : *names) anonymised.push_back(log.anonymize_content(name));
  log.add("get_document_names", {{"source", "get_document_names"}, {"file_names", std::move(anonymised)}});
  return json::Ordered(*names);
}

}  // namespace olv::commands

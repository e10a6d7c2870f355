/*
 * Removes one document from the vector store by its path and writes the outcome, success or
 * failure, to the log store.
 */
#include <filesystem>

#include "platform/url/utf8.h"
#include "src/commands/document_commands.h"
#include "src/logstore/logstore.h"
#include "src/vector_db/vector_db.h"

namespace olv::commands {

Answer delete_document(CommandContext& ctx, const Args& args) {
  const std::filesystem::path path = args.get<std::string>("docPath");
  auto& log = *logstore::LOGSTORE();
  // The guard lives until the return, so the optional store tested next is the same one the delete
  // uses.
  auto guard = ctx.state.vector_db->read();
  if (!guard->has_value()) {
    log.add("vector db error", {{"source", "delete_document"}, {"error", "Vector db not initialized yet"}});
    return command_bindings::fail("Vector db not initialized yet");
  }
  if (auto deleted = (*guard)->delete_document(path); !deleted) {
    log.add("delete_document error", {{"source", "delete_document"}, {"error", deleted.error()}});
    return command_bindings::fail("delete_document error: " + deleted.error());
  }
  const std::string name = url::sanitize_utf8(path.filename().native());
  // For a/report.pdf this gives pdf, with the dot dropped; the empty test matters because
  // substr(1) on an empty string would throw.
  const std::string extension = path.extension().empty() ? "" : url::sanitize_utf8(path.extension().native().substr(1));
  log.add("delete_document", {{"source", "delete_document"}, {"file_name", log.anonymize_content(name) + "." + extension}});
  return command_bindings::nothing();
}

}  // namespace olv::commands

#pragma once

// Where a document tool finds what it reads: the files of the thread it works
// on, and the document store. On the chat path the thread is the request's
// and the database and store are the application's slots the tools were
// registered with; the plain operations that the extension host calls read
// the app database slot and what the last chat answered instead.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/record_id.h"
#include "src/model_engine/llm/tool.h"
#include "src/state/slots.h"
#include "src/vector_db/chat_document_store.h"
#include "src/vector_db/document_services.h"

namespace olv::model_engine::model_tools {

// Failure texts of the thread lookup.
inline constexpr std::string_view kNoConversation = "No conversation is active";
inline constexpr std::string_view kDatabaseUnavailable = "Local database is not available";
inline constexpr std::string_view kThreadLookupFailed = "Thread lookup failed: ";
inline constexpr std::string_view kThreadNotFound = "Thread not found";
inline constexpr std::string_view kVectorDbMissing = "VectorDB not initialized";

// The document side of a filled vector-store slot; empty: the store's own
// (vector_db::vector_store_documents).
using DocumentStoreMaker =
    std::function<std::unique_ptr<vector_db::ChatDocumentStore>(const vector_db::VectorDB&)>;

// The application state the built-in tools are registered with.
struct DocumentToolState {
  state::AppDbSlot app_db;
  state::VectorDbSlot vector_db;
  DocumentStoreMaker documents;
  // The application's HTML converter, for the two page tools; empty: the one
  // of this process.
  vector_db::ConvertText convert_html;
};

// The thread's files; none when there is no thread record. Fails with one of
// the lookup texts above.
using ThreadFiles = std::expected<std::optional<std::vector<std::string>>, std::string>;

class DocumentAccess {
 public:
  virtual ~DocumentAccess() = default;
  // Selects the thread record (only when a thread is active and the database
  // open; locks held for the select only).
  virtual ThreadFiles thread_files() const = 0;
  // Whether a thread id is at hand at all, and the database open, without a
  // select: search_documents with names of its own needs no record.
  virtual std::expected<void, std::string> check_thread_and_database() const = 0;
  // Runs `body` on the store with the vector-store locks held; fails with
  // "VectorDB not initialized" when there is no store.
  virtual std::expected<void, std::string> with_store(
      const std::function<void(vector_db::ChatDocumentStore&)>& body) const = 0;
};

// The chat path: the request's thread, the registered slots.
std::unique_ptr<DocumentAccess> request_access(const DocumentToolState& state,
                                               std::optional<docstore::RecordId> thread);
// The plain path: the app database slot, the last chat's thread and vector store.
std::unique_ptr<DocumentAccess> last_chat_access(const state::AppState& state, DocumentStoreMaker documents = {});

// A document tool bound to where it reads: its definition, and its call from
// the model's argument text to the result's JSON text.
class DocumentTool final : public llm::Tool {
 public:
  using Definition = llm::ToolDefinition (*)();
  using Call = std::expected<std::string, llm::ToolError> (*)(std::string_view arguments,
                                                              const DocumentAccess& access);

  DocumentTool(Definition definition, Call call, std::unique_ptr<DocumentAccess> access)
      : definition_(definition), call_(call), access_(std::move(access)), name_(definition_().name) {}

  std::string name() const override { return name_; }
  llm::ToolDefinition definition() const override { return definition_(); }
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken&) override {
    return call_(arguments, *access_);
  }

 private:
  Definition definition_;
  Call call_;
  std::unique_ptr<DocumentAccess> access_;
  std::string name_;
};

// The files of thread `key` in the open database; none without a record.
ThreadFiles select_thread_files(const docstore::Session& db, std::string_view key);

// A document name as the log store shows it: the salted fingerprint of the
// name, ".", and the part after the name's last "." (the whole name when it
// has none).
std::string document_fingerprint(std::string_view name);

}  // namespace olv::model_engine::model_tools

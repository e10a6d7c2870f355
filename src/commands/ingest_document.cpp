/*
 * Turns a document on disk into chunks in the vector store and reports progress as stage events.
 * The mode picks the passes: text extraction, OCR of the pages, or in hybrid mode the extracted
 * text first and then a spawned OCR pass that replaces it. Each pass gets its text, then ensures
 * the embedding model's files, and writes to the store last. The command answers when its own part
 * ends, so a hybrid OCR pass still running then tells its outcome through events alone.
 */
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/spawn.h"
#include "platform/url/utf8.h"
#include "src/commands/document_commands.h"
#include "src/commands/download_commands.h"
#include "src/logstore/logstore.h"
#include "kavlo-core/src/hub_address.h"
#include "src/vector_db/chunking/markdown_splitter.h"
#include "src/vector_db/document_services.h"
#include "src/vector_db/document_text.h"
#include "src/vector_db/model_files.h"

namespace olv::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStageEvent = "document_ingestion_stage";
constexpr std::string_view kFailedEvent = "document_ingestion_failed";
constexpr std::string_view kNotInitialized = "Vector db not initialized yet";

// A pass's failure: its outermost message, and whether it was a model
// download that the user paused or cancelled.
struct IngestError {
  std::string message;
  bool download_interrupted = false;
};

// For failures that are not an interrupted download; the command answers these as errors, not as
// cancelled.
IngestError plain(std::string message) { return {std::move(message), false}; }

// Path bytes need not be valid UTF-8, so the name is sanitized before it goes into events. The
// background pass also uses this name, without its directory, to tell the store which document it
// means.
std::expected<std::string, std::string> file_name_from_path(const fs::path& path) {
  auto last = vector_db::last_path_component(path.native());
  if (!last) return std::unexpected(std::string("Document path should have a filename"));
  return url::sanitize_utf8(*last);
}

// What the passes of one ingestion work with: the application's host,
// document services and download sessions.
struct Passes {
  // Shared ownership lets a copy of this struct travel into the spawned pass, which can outlive
  // the command and its context.
  std::shared_ptr<state::Host> host;
  std::shared_ptr<const vector_db::DocumentServices> services;
  std::shared_ptr<download_manager::Downloads> downloads;

  const vector_db::DocumentServices& documents() const { return vector_db::services_or_defaults(services); }
};

struct Stages {
  std::shared_ptr<state::Host> host;
  std::string file_name;
  DocumentIngestionMode mode;

  // The message is set for the failed stage only; the other stages pass nullopt.
  json::Ordered payload(std::string_view stage, const std::optional<std::string>& message) const {
    return write_json(DocumentIngestionStage{file_name, std::string(stage), mode, message});
  }
  void emit(std::string_view stage) const { host->emit(kStageEvent, payload(stage, std::nullopt)); }
  void failed(const std::string& message) const {
    // A failure goes out under both names, so a listener that follows only the stage event still
    // sees the ingestion end.
    host->emit(kStageEvent, payload("failed", message));
    host->emit(kFailedEvent, payload("failed", message));
  }
};

// Called once the text is in hand, so a document that cannot be read fails before the embedding
// model is fetched for it.
std::expected<void, IngestError> ensure_assets(const vector_db::VectorDB& store, const Passes& passes) {
  using Kind = vector_db::VectorDbAssetError::Kind;
  auto ensured = vector_db::ensure_text_embedding_model_assets(store, download_services(passes.host, *passes.downloads),
                                                               kavlo::checked_hub_base_url());
  if (ensured) return {};
  const vector_db::VectorDbAssetError& error = ensured.error();
  // A download that broke by itself is a real failure, so it stays unmarked and its message names
  // the setting that picks the hub. Of the remaining kinds, anything but failed counts as
  // interrupted by the user.
  if (error.kind == Kind::download_failed) {
    return std::unexpected(plain(error.message + ", the model hub that OLV_HUB_URL sets"));
  }
  return std::unexpected(IngestError{error.message, error.kind != Kind::failed});
}

std::expected<std::string, IngestError> read_pages(const fs::path& path, const Passes& passes) {
  auto text = passes.documents().page_ocr->read_document({path, {}, passes.host, passes.downloads});
  if (text) return std::move(*text);
  return std::unexpected(IngestError{text.error().message,
                                     text.error().kind != vector_db::PageOcrError::Kind::failed});
}

// The OCR pass started after a hybrid text pass; it reports only through
// events. A delete of the document meanwhile makes it drop its write.
void background_pass(const Passes& passes, state::VectorDbSlot slot, fs::path path, Stages stages,
                     std::uint32_t max_chunk_size, std::uint64_t generation) {
  // The slot is read again because the pass runs on its own and the store may be gone since the
  // command looked. The guard is held to the end of the pass, which keeps the store reference
  // below valid.
  auto guard = slot->read();
  if (!guard->has_value()) {
    stages.failed(std::string(kNotInitialized));
    return;
  }
  const vector_db::VectorDB& store = **guard;
  stages.emit("running_hq");
  // The steps sit in a lambda so that each early return ends in the one place below that emits the
  // failed stage.
  auto run = [&]() -> std::expected<void, IngestError> {
    auto text = read_pages(path, passes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto r = ensure_assets(store, passes); !r) return r;
    auto chunks = vector_db::prepare_document_chunks(store, stages.file_name, *text, max_chunk_size, std::nullopt);
    if (!chunks) return std::unexpected(plain(std::move(chunks.error())));
    // Reached only when reading, assets and chunking all succeeded; an earlier failure leaves the
    // chunks of the text pass in place. The generation was taken before the pass was spawned,
    // which lets the store notice a delete in between.
    auto replaced = store.replace_prepared_document_chunks(stages.file_name, *chunks, generation);
    if (!replaced) return std::unexpected(plain(std::move(replaced.error())));
    return {};
  };
  if (auto r = run(); !r) {
    stages.failed(r.error().message);
    return;
  }
  stages.emit("completed");
}

std::expected<void, IngestError> run_ingestion(const CommandContext& ctx, const vector_db::VectorDB& store,
                                               const fs::path& path, std::uint32_t max_chunk_size,
                                               const Stages& stages) {
  const Passes passes{ctx.host, ctx.state.document_services, ctx.state.downloads};
  // A chunk size of 0 can only fail: it fails first, before any stage, so
  // nothing is read or fetched for it.
  if (max_chunk_size == 0) return std::unexpected(plain(std::string(vector_db::kZeroChunkSize)));
  // The whole OCR pass runs inside the command here, so its errors reach the caller as the answer
  // and not only as events.
  if (stages.mode == DocumentIngestionMode::ocr_only) {
    stages.emit("queued_hq");
    stages.emit("running_hq");
    auto text = read_pages(path, passes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto r = ensure_assets(store, passes); !r) return r;
    if (auto r = vector_db::replace_document_text_with_metadata(store, path, *text, max_chunk_size, std::nullopt); !r)
      return std::unexpected(plain(std::move(r.error())));
    stages.emit("completed");
    return {};
  }

  stages.emit("queued_fast");
  stages.emit("running_fast");
  auto text = vector_db::extract_document_text_markdown(path, passes.documents());
  // Extraction errors are never marked as an interrupted download, so the command does not answer
  // cancelled for them.
  if (!text) return std::unexpected(plain(std::move(text.error())));
  if (auto r = ensure_assets(store, passes); !r) return r;
  if (auto r = vector_db::insert_document_text(store, path, *text, max_chunk_size); !r)
    return std::unexpected(plain(std::move(r.error())));
  if (stages.mode == DocumentIngestionMode::text_only) {
    stages.emit("completed");
    return {};
  }
  // The extracted text is stored by now. A hybrid run on a path without OCR support goes from here
  // straight to completed, with no hq stages.
  stages.emit("fast_ready");
  if (!vector_db::supports_ocr_ingestion(path)) {
    stages.emit("completed");
    return {};
  }
  // Emitted before the spawn, so that queued_hq precedes the running_hq that the background pass
  // sends first.
  stages.emit("queued_hq");
  // Taken now: a delete between here and the pass's write wins.
  const std::uint64_t generation = store.document_generation(stages.file_name);
  // Counted while it runs, for a headless driver that waits for its end.
  const bool started = runtime::spawn([passes, slot = ctx.state.vector_db, path, stages, max_chunk_size, generation,
                                       running = ctx.state.background_work->begin()] {
    background_pass(passes, slot, path, stages, max_chunk_size, generation);
  });
  // The text pass stays; the stages still end.
  if (!started) stages.failed("the page-reading pass could not be started");
  // Success even when the spawn failed: the text is stored, and the failed stage has already told
  // listeners about the missing OCR pass.
  return {};
}

json::Ordered error_object(std::string text) {
  json::Ordered e = json::Ordered::object();
  e["error"] = std::move(text);
  return e;
}

}  // namespace

OLV_JSON_FIELDS_IO(DocumentIngestionMode)
OLV_JSON_FIELDS_IO(DocumentIngestionStage)

Answer ingest_document(CommandContext& ctx, const Args& args) {
  const fs::path path = args.get<std::string>("docPath");
  const auto max_chunk_size = args.get<std::uint32_t>("maxChunkSize");
  const DocumentIngestionMode mode =
      args.get<std::optional<DocumentIngestionMode>>("mode").value_or(DocumentIngestionMode::hybrid);

  // Failures up to the creation of the stages are answered without an event, since no stage has
  // been announced yet.
  auto file_name = file_name_from_path(path);
  if (!file_name) return std::unexpected(error_object(file_name.error()));
  auto guard = ctx.state.vector_db->read();
  if (!guard->has_value()) return std::unexpected(error_object(std::string(kNotInitialized)));

  const Stages stages{ctx.host, *file_name, mode};
  auto ran = run_ingestion(ctx, **guard, path, max_chunk_size, stages);
  // One place reports every failure of the run: first the events, then the answer. An interrupted
  // download gets a status object, so the caller can tell a user's pause or cancel from an error.
  if (!ran) {
    stages.failed(ran.error().message);
    if (ran.error().download_interrupted) {
      json::Ordered e = json::Ordered::object();
      e["status"] = "cancelled";
      e["reason"] = "download_interrupted";
      e["message"] = ran.error().message;
      return std::unexpected(std::move(e));
    }
    return std::unexpected(error_object("Error inserting document: " + ran.error().message));
  }
  // Drops the leading dot, so ".pdf" becomes "pdf". The empty case is kept apart because substr(1)
  // on an empty string throws.
  const std::string extension = url::sanitize_utf8(path.extension().native().empty()
                                                        ? std::string()
                                                        : path.extension().native().substr(1));
  json::Value meta = json::Value::object();
  // The log gets the name only in anonymized form, with the extension readable behind it.
  meta["file_name"] = logstore::LOGSTORE()->anonymize_content(*file_name) + "." + extension;
  logstore::LOGSTORE()->add("ingest_document", std::move(meta));
  return command_bindings::nothing();
}

}  // namespace olv::commands

/*
 * Binds the start-up steps to their real implementations, as a set of function objects that
 * run_setup receives in its environment. HeadlessCore::start accepts another set in its place.
 * Building the set does none of the start-up work; each step runs when its member is called.
 */
#include "src/app/services.h"

#include "src/db/app_db.h"
#include "src/commands/get_installation_diagnostics.h"
#include "src/extensions/extension_manager.h"
#include "src/extensions/start_extensions.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/model_tools/register.h"
#include "src/local_dashboard_server/local_artifacts.h"
#include "src/local_dashboard_server/seed.h"
#include "src/local_dashboard_server/start.h"
#include "src/vector_db/document_services.h"
#include "src/document_ocr/page_ocr_service.h"
#include "src/document_worker/client.h"

namespace olv::app {

namespace {

// A worker's markdown, or its error's outermost message.
std::expected<std::string, std::string> outermost(doc::Result<std::string> converted) {
  // Only the message of the error itself is kept; the rest of the error object is dropped.
  if (!converted) return std::unexpected(converted.error().message());
  return std::move(*converted);
}

}  // namespace

StartupServices startup_services() {
  StartupServices s;
  // Each call builds a new set of services; make_app_state receives the result and fills the
  // members left empty with defaults.
  s.document_services = [] {
    vector_db::DocumentServices d;
    // Documents and pages from outside are parsed in document workers.
    d.convert_pdf = [](const std::filesystem::path& path) { return outermost(document_worker::markdown(path)); };
    // A copy of the function above: both formats go through document_worker::markdown, which gets
    // nothing but the path.
    d.convert_docx = d.convert_pdf;
    d.convert_document = [](const std::filesystem::path& path) {
      return outermost(document_worker::convert_document(path));
    };
    d.convert_html = [](std::string_view html) { return outermost(document_worker::html_to_markdown(html)); };
    d.page_ocr = document_ocr::page_ocr_service();
    return d;
  };
  s.report_installation = [](state::Host& host) {
    return commands::report_installation_version_on_launch(host, commands::installation_report_endpoint());
  };
  s.register_builtin_tools = [](model_engine::ModelEngine& engine, state::AppDbSlot app_db,
                                state::VectorDbSlot vector_db,
                                std::shared_ptr<const vector_db::DocumentServices> documents) {
    // The tools get the two slots rather than their contents, so a database opened after
    // registration can still be reached. The HTML converter comes from the given document
    // services, or from the defaults.
    model_engine::model_tools::register_builtin_tools(
        *engine.builtin_tools(),
        {std::move(app_db), std::move(vector_db), {}, vector_db::services_or_defaults(documents).convert_html});
  };
  s.reset_legacy_store = db::reset_legacy_rocksdb_path;
  s.open_app_database = db::open_app_database;
  s.start_extensions = extensions::start_extensions;
  s.start_local_artifacts = [](const std::filesystem::path& folder) -> std::expected<void, std::string> {
    // The value of a successful start is dropped, as the caller needs only success or the error
    // text.
    auto started = local_dashboard_server::start_local_artifacts(folder);
    if (!started) return std::unexpected(started.error());
    return {};
  };
  // The store folder is DATA/backend/store_db_local_dashboard; the
  // dashboard's secrets lie in DATA, where the seeding reads the password.
  s.start_local_dashboard = [](const std::filesystem::path& store_folder, std::function<void(std::string)> failed) {
    // Two steps up from DATA/backend/store_db_local_dashboard give DATA. The path must not end in
    // a separator: parent_path would then remove only that, and the result would be DATA/backend.
    local_dashboard_server::start_local_dashboard_task(store_folder, store_folder.parent_path().parent_path(),
                                                       std::move(failed));
  };
  s.wait_and_seed_local_dashboard = [](const runtime::CancellationToken& stop) -> std::expected<void, std::string> {
    auto data_dir = local_dashboard_server::local_dashboard_data_dir();
    // Without a data folder there is nothing to seed, so this fails at once instead of waiting.
    if (!data_dir) return std::unexpected(std::string("local dashboard not initialized"));
    return local_dashboard_server::wait_and_seed_local_dashboard(*data_dir, stop);
  };
  return s;
}

}  // namespace olv::app

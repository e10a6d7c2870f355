#include "src/app/services.h"

#ifdef OLV_HAVE_DB
#include "src/db/app_db.h"
#endif
#ifdef OLV_HAVE_CORE_COMMANDS
#include "src/commands/get_installation_diagnostics.h"
#endif
#ifdef OLV_HAVE_EXTENSION_COMMANDS
#include "src/extensions/start_extensions.h"
#endif
#if defined(OLV_HAVE_EXTENSION_COMMANDS) && defined(OLV_HAVE_DASHBOARD_COMMANDS)
#include "src/app/dashboard_extensions.h"
#endif
#ifdef OLV_HAVE_MODEL_TOOLS
#include "src/model_engine/model_tools/register.h"
#endif
#ifdef OLV_HAVE_LOCAL_DASHBOARD
#include "src/local_dashboard_server/local_artifacts.h"
#include "src/local_dashboard_server/seed.h"
#include "src/local_dashboard_server/start.h"
#endif
#ifdef OLV_HAVE_VECTOR_DB
#include "src/vector_db/document_services.h"
#endif
#ifdef OLV_HAVE_DOCUMENT_WORKER
#include "src/document_worker/client.h"
#endif
#ifdef OLV_HAVE_DOCUMENT_OCR
#include "src/document_ocr/page_ocr_service.h"
#endif

namespace olv::app {

#if defined(OLV_HAVE_VECTOR_DB) && defined(OLV_HAVE_DOCUMENT_WORKER)
namespace {

// A worker's markdown, or its error's outermost message.
std::expected<std::string, std::string> outermost(doc::Result<std::string> converted) {
  if (!converted) return std::unexpected(converted.error().message());
  return std::move(*converted);
}

}  // namespace
#endif

StartupServices startup_services() {
  StartupServices s;
#ifdef OLV_HAVE_VECTOR_DB
  s.install_document_services = [] {
    vector_db::DocumentServices d;
#ifdef OLV_HAVE_DOCUMENT_WORKER
    // Documents and pages from outside are parsed in document workers.
    d.convert_pdf = [](const std::filesystem::path& path) { return outermost(document_worker::markdown(path)); };
    d.convert_docx = d.convert_pdf;
    d.convert_document = [](const std::filesystem::path& path) {
      return outermost(document_worker::convert_document(path));
    };
    d.convert_html = [](std::string_view html) { return outermost(document_worker::html_to_markdown(html)); };
#endif
#ifdef OLV_HAVE_DOCUMENT_OCR
    d.page_ocr = document_ocr::page_ocr_service();
#endif
    vector_db::install_document_services(std::move(d));
  };
#endif
  // Each module's service joins here once the module is built; CMake defines
  // the macro of every module that is present.
#ifdef OLV_HAVE_CORE_COMMANDS
  s.report_installation = [](state::Host& host) {
    return commands::report_installation_version_on_launch(host, commands::installation_report_endpoint());
  };
#endif
#ifdef OLV_HAVE_MODEL_TOOLS
  s.register_builtin_tools = [](state::AppDbSlot app_db, state::VectorDbSlot vector_db) {
    model_engine::model_tools::register_builtin_tools(*model_engine::BuiltinTools::process_wide(),
                                                      {std::move(app_db), std::move(vector_db), {}});
  };
#endif
#ifdef OLV_HAVE_DB
  s.reset_legacy_store = db::reset_legacy_rocksdb_path;
  s.open_app_database = db::open_app_database;
#endif
#if defined(OLV_HAVE_EXTENSION_COMMANDS) && defined(OLV_HAVE_DASHBOARD_COMMANDS)
  // The registry that start-up fills is the one the dashboard
  // synchronisation installs into.
  s.start_extensions = [](const std::filesystem::path& root, state::ExtensionManagerSlot manager) {
    auto started = extensions::start_extensions(root, manager);
    if (started) bind_dashboard_extensions(std::move(manager));
    return started;
  };
#elif defined(OLV_HAVE_EXTENSION_COMMANDS)
  s.start_extensions = extensions::start_extensions;
#endif
#ifdef OLV_HAVE_LOCAL_DASHBOARD
  s.start_local_artifacts = [](const std::filesystem::path& folder) -> std::expected<void, std::string> {
    auto started = local_dashboard_server::start_local_artifacts(folder);
    if (!started) return std::unexpected(started.error());
    return {};
  };
  // The store folder is DATA/backend/store_db_local_dashboard; the
  // dashboard's secrets lie in DATA, where the seeding reads the password.
  s.start_local_dashboard = [](const std::filesystem::path& store_folder, std::function<void(std::string)> failed) {
    local_dashboard_server::start_local_dashboard_task(store_folder, store_folder.parent_path().parent_path(),
                                                       std::move(failed));
  };
  s.wait_and_seed_local_dashboard = [](const runtime::CancellationToken& stop) -> std::expected<void, std::string> {
    auto data_dir = local_dashboard_server::local_dashboard_data_dir();
    if (!data_dir) return std::unexpected(std::string("local dashboard not initialized"));
    return local_dashboard_server::wait_and_seed_local_dashboard(*data_dir, stop);
  };
#endif
  return s;
}

}  // namespace olv::app

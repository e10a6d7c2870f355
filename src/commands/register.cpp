#include "src/command_bindings/registrations.h"
#include "olv-objects/src/model.h"
#include "src/commands/core_commands.h"
#include "src/commands/download_commands.h"
#include "src/download_manager/records.h"

void olv::command_bindings::register_core_commands(Table& t) {
  using namespace olv::commands;
  t.bind("add_log", add_log);
  t.bind("clear_logs", clear_logs);
  t.bind("convert_to_core_url", convert_to_core_url);
  t.bind("delete_all_data", delete_all_data);
  t.bind("detect_language", detect_language);
  t.bind("get_installation_diagnostics", get_installation_diagnostics);
  t.bind("get_local_dashboard_url", get_local_dashboard_url);
  t.bind("get_logs", get_logs);
  t.bind("get_model_unload_time", get_model_unload_time);
  t.bind("get_settings", get_settings);
  t.bind("is_debug_mode", is_debug_mode);
  t.bind("purge_persist_folder", purge_persist_folder);
  t.bind("set_settings", set_settings);
  t.bind("cancel_download", cancel_download);
  t.bind("http_download_command", http_download_command);
  t.bind("list_active_downloads", list_active_downloads);
  t.bind("pause_download", pause_download);
  t.bind("resume_download", resume_download);
  t.bind("retry_download", retry_download);
  t.bind("stop_download", stop_download);
  t.bind("sync_downloadable_models", sync_downloadable_models);
  t.type<olv::objects::ModelDownloadEntry>("ModelDownloadEntry");
  t.type<olv::download_manager::DownloadDescriptor>("DownloadDescriptor");
}

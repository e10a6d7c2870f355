#pragma once

// One registration function per family of host commands; each binds its
// bodies in the host command table (host_command.h). host_command_table()
// calls every one of them once.

#include "src/extensions/commands/dispatch/host_command.h"

namespace olv::extensions::host {

// get_model_unload_time, get_extension_info, list_extensions
void register_app_info_host_commands(HostCommandTable& table);    // dispatch/app_info_commands.cpp
// get_app_info
void register_capability_host_commands(HostCommandTable& table);  // dispatch/get_app_info.cpp
// calculator ... extract_webpage_text, mcp_list_resources, mcp_invoke_tool
void register_tool_host_commands(HostCommandTable& table);        // dispatch/builtin_tools.cpp
// get_settings, set_settings
void register_settings_host_commands(HostCommandTable& table);    // database/settings_commands.cpp
// the eight thread commands
void register_thread_host_commands(HostCommandTable& table);      // database/thread_commands.cpp
// upsert_document_snapshot, delete_document_snapshot
void register_snapshot_host_commands(HostCommandTable& table);    // database/snapshot_commands.cpp
// storage_put, storage_get, storage_list, storage_delete
void register_storage_host_commands(HostCommandTable& table);     // storage/storage_commands.cpp
// open_file_dialog
void register_file_dialog_host_commands(HostCommandTable& table); // filesystem/open_file_dialog.cpp
// the five workspace file commands and send_email
void register_filesystem_host_commands(HostCommandTable& table);  // filesystem/register.cpp

}  // namespace olv::extensions::host

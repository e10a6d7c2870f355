// The command boundary as the interface relies on it: every command's name,
// position, family, mode and parameters (key, type, optional), written out
// here independently of signatures.cpp.

#include "src/command_bindings/signature.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace olv::command_bindings {
namespace {

struct Expected {
  const char* name;
  const char* family;
  const char* mode;
  const char* params;  // "key:type; key?:type" in declaration order, "?" marking optional ones
};

const Expected kCommands[] = {
      {"add_log", "core", "sync", "message:text; metadata?:JSON"},
      {"cancel_download", "core", "async", "downloadId:text"},
      {"check_model_downloaded", "core", "async", "downloadEntry:ModelDownloadEntry"},
      {"clear_logs", "core", "sync", ""},
      {"convert_to_core_url", "core", "sync", "url:text"},
      {"create_feedback_entry", "core", "async", "entry:SimpleFeedbackEntry; token:text; workspaceId:text; groupId?:text"},
      {"create_subthread_from_messages", "core", "async", "parentThreadId:text; messageIndex:size; workspaceId?:text"},
      {"create_summarized_subthread", "core", "async", "modelId:text; parentThreadId:text; workspaceId?:text; force?:bool"},
      {"create_text_only_conversation_copy", "core", "async", "parentThreadId:text; workspaceId?:text"},
      {"delete_all_data", "core", "sync", ""},
      {"delete_dashboard_login", "core", "async", "url:URL"},
      {"delete_document", "core", "async", "docPath:path"},
      {"delete_thread", "core", "async", "threadId:text"},
      {"detect_language", "core", "sync", "text:text"},
      {"extract_n_ctx_train_from_gguf_command", "core", "async", "modelPath:text"},
      {"fetch_server_models", "core", "async", "address:text; apiKey?:text"},
      {"get_cross_dashboard_workspaces", "core", "async", ""},
      {"get_document_names", "core", "async", ""},
      {"get_full_thread_object", "core", "async", "threadId:text"},
      {"get_installation_diagnostics", "core", "async", ""},
      {"get_internal_model_library_state_command", "core", "async", ""},
      {"get_llm_attributes", "core", "async", "modelId:text"},
      {"get_kavlo_onboarding_models", "core", "async", "contextLimit?:u32"},
      {"get_local_dashboard_url", "core", "sync", ""},
      {"get_logs", "core", "sync", ""},
      {"get_model_library_state_command", "core", "async", "models:list of ModelLibraryStateInput"},
      {"get_model_unload_time", "core", "sync", ""},
      {"get_models_folder_path", "core", "sync", ""},
      {"get_password", "core", "async", "url:URL"},
      {"get_secrets_with_blanked_passwords", "core", "async", ""},
      {"get_settings", "core", "async", ""},
      {"get_system_info", "core", "sync", ""},
      {"get_thread_list", "core", "async", "searchQuery?:text; workspaceId?:text; groupIds?:list of text"},
      {"generate_agent_instructions_command", "core", "async", "modelId:text; systemPrompt:text; prompt:text; extraOptions?:JSON; streamEventChannel?:text"},
      {"http_download_command", "core", "async", "urlAndOutputNames:list of (URL, text) pair; persistFolder:text"},
      {"ingest_document", "core", "async", "docPath:path; maxChunkSize:u32; mode?:DocumentIngestionMode"},
      {"jwt_check", "core", "async", "username:text; password:text; dashboardUrl:URL; token:text"},
      {"init_model_status", "core", "async", ""},
      {"is_debug_mode", "core", "sync", ""},
      {"is_toolcalling_supported", "core", "async", "modelId:text; thread:ThreadData; extraOptions?:JSON"},
      {"list_active_downloads", "core", "async", ""},
      {"list_local_models", "core", "sync", "persistFolder:text"},
      {"new_thread", "core", "async", "workspaceId?:text; parentThreadId?:text; extensionContext?:JSON; groupIds?:list of text"},
      {"ocr_document", "core", "async", "request:OcrDocumentRequest"},
      {"pause_download", "core", "async", "downloadId:text"},
      {"prepare_local_gguf_model", "core", "sync", "filePath:text; moveToModelsFolder:bool"},
      {"purge_persist_folder", "core", "sync", "persistFolder:text"},
      {"read_file_as_base64", "core", "async", "filePath:path"},
      {"resolve_kavlo_download_url", "core", "async", "repo:text; budgetGb:f64"},
      {"resume_download", "core", "async", "downloadId:text"},
      {"retry_download", "core", "async", "downloadId:text"},
      {"set_builtin_tool_enabled", "core", "async", "toolId:text; enabled:bool"},
      {"set_model_command", "core", "async", "modelId:text; modelRef:ModelDownloadEntry; extraSettings?:JSON; autoload?:bool"},
      {"set_settings", "core", "async", "json:JSON"},
      {"stop_download", "core", "async", "filename:text; deleteFile:bool"},
      {"stop_generation", "core", "async", "modelId:text"},
      {"store_dashboard_login", "core", "async", "url:URL; login:DashboardLogin"},
      {"stream_chat_command", "core", "async", "modelId:text; extraOptions?:JSON; thread:ThreadData; prompt:text; withDocuments?:DocumentRetrievalSettings; streamEventChannel?:text"},
      {"sync_downloadable_models", "core", "async", "models:list of ModelDownloadEntry; isAutoDownloading:bool; descriptor?:DownloadDescriptor; dashboardToken?:text"},
      {"unload_model_command", "core", "async", "modelId:text"},
      {"update_thread", "core", "async", "thread:ThreadData"},
      {"add_agent", "dashboard administration", "async", "name:text; description:text; instructions:text; creativity:u8; workspaceId:text; token:text; tools:list of text"},
      {"add_extension", "dashboard administration", "async", "workspaceId:text; extension:DashboardExtensionInput; token:text"},
      {"add_model", "dashboard administration", "async", "downloadEntry:ModelDownloadEntry; name:text; workspaceId:text; groupIds:list of text; modelType:list of ModelType; token:text; extraConfig:JSON; location:text; safetyLevel:text"},
      {"add_role", "dashboard administration", "async", "token:text; workspaceId:text; name:text; permissions:list of text"},
      {"add_server", "dashboard administration", "async", "name:text; address:text; apiKey:text; workspaceId:text; token:text"},
      {"add_tool", "dashboard administration", "async", "name:text; description:text; toolType:text; configJson:text; workspaceId:text; token:text"},
      {"add_user_to_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; userId:text"},
      {"assign_role_to_user", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text; userId:text"},
      {"create_artifact_endpoint", "dashboard administration", "async", "token:text; payload:CreateArtifactEndpointPayload"},
      {"create_workspace", "dashboard administration", "async", "token:text; name:text"},
      {"delete_agent", "dashboard administration", "async", "token:text; workspaceId:text; agentId:text"},
      {"delete_extension", "dashboard administration", "async", "token:text; workspaceId:text; dashboardExtensionId:text"},
      {"delete_artifact", "dashboard administration", "async", "token:text; workspaceId:text; artifactId:text"},
      {"delete_artifact_endpoint", "dashboard administration", "async", "token:text; workspaceId:text; endpointId:text"},
      {"delete_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text"},
      {"delete_invite", "dashboard administration", "async", "token:text; inviteId:text"},
      {"delete_model", "dashboard administration", "async", "token:text; workspaceId:text; modelId:text"},
      {"delete_role", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text"},
      {"delete_server", "dashboard administration", "async", "token:text; workspaceId:text; serverId:text"},
      {"delete_tool", "dashboard administration", "async", "token:text; workspaceId:text; toolId:text"},
      {"delete_workspace", "dashboard administration", "async", "token:text; workspaceId:text"},
      {"invite_user", "dashboard administration", "async", "token:text; inviteObj:InviteUserObj"},
      {"list_artifact_endpoints", "dashboard administration", "async", "token:text; workspaceId:text"},
      {"list_artifacts", "dashboard administration", "async", "token:text; workspaceId:text"},
      {"link_agent", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; agentId:text"},
      {"link_extension", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; dashboardExtensionId:text"},
      {"link_model", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; modelId:text"},
      {"link_tool", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; toolId:text"},
      {"link_workspace_folder_to_group", "dashboard administration", "async", "token:text; workspaceId:text; folderId:text; groupId:text"},
      {"remove_user_from_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; userId:text"},
      {"remove_user_from_workspace", "dashboard administration", "async", "token:text; workspaceId:text; userId:text"},
      {"remove_role_from_user", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text; userId:text"},
      {"rename_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; newName:text"},
      {"rename_workspace", "dashboard administration", "async", "token:text; workspaceId:text; newName:text"},
      {"set_active_artifact_endpoint", "dashboard administration", "async", "token:text; workspaceId:text; endpointId:text"},
      {"set_group_member_permissions", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; userId:text; permissions:list of text"},
      {"unlink_agent", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; agentId:text"},
      {"unlink_extension", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; dashboardExtensionId:text"},
      {"unlink_model", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; modelId:text"},
      {"unlink_tool", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; toolId:text"},
      {"unlink_workspace_folder_from_group", "dashboard administration", "async", "token:text; workspaceId:text; folderId:text; groupId:text"},
      {"update_agent", "dashboard administration", "async", "agentId:text; name:text; description:text; instructions:text; creativity:u8; workspaceId:text; token:text; tools:list of text"},
      {"update_extension", "dashboard administration", "async", "workspaceId:text; dashboardExtensionId:text; extension:DashboardExtensionInput; token:text"},
      {"update_artifact_endpoint", "dashboard administration", "async", "token:text; payload:UpdateArtifactEndpointPayload"},
      {"update_group_settings", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; allowLocalMessageRetentionOnRemoval:bool"},
      {"update_model", "dashboard administration", "async", "modelId:text; downloadEntry:ModelDownloadEntry; name:text; workspaceId:text; modelType:list of ModelType; token:text; extraConfig:JSON; location:text; safetyLevel:text"},
      {"update_role", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text; name:text; permissions:list of text"},
      {"update_server", "dashboard administration", "async", "token:text; workspaceId:text; serverId:text; name:text; address:text; apiKey:text"},
      {"update_tool", "dashboard administration", "async", "toolId:text; name:text; description:text; toolType:text; configJson:text; workspaceId:text; token:text"},
      {"accept_invite", "dashboard", "async", "token:text; inviteId:text"},
      {"add_group", "dashboard", "async", "token:text; name:text; workspaceId:text"},
      {"change_password", "dashboard", "async", "token:text; currentPassword:text; newPassword:text"},
      {"count_workspace_files", "dashboard", "async", "token:text; workspaceId:text; parentId?:text; pathPrefix?:text; recursive:bool"},
      {"create_artifact_download_link", "dashboard", "async", "token:text; artifactId:text"},
      {"create_workspace_file_download_link", "dashboard", "async", "token:text; workspaceId:text; fileId:text"},
      {"create_workspace_folder", "dashboard", "async", "token:text; workspaceId:text; parentId?:text; name:text; visibility?:text"},
      {"delete_dashboard_feedback", "dashboard", "async", "token:text; workspaceId:text; feedbackId:text"},
      {"delete_workspace_file", "dashboard", "async", "token:text; workspaceId:text; fileId:text; recursive?:bool"},
      {"delete_user", "dashboard", "async", "token:text"},
      {"export_feedback_json", "dashboard", "async", "token:text; workspaceId:text; outputPath:text"},
      {"forgot_password", "dashboard", "async", "email:text"},
      {"get_and_sync_dashboard", "dashboard", "async", "token?:text"},
      {"get_available_resources", "dashboard", "async", "token?:text"},
      {"get_dashboard_feedback", "dashboard", "async", "token:text; workspaceId:text"},
      {"get_user_info", "dashboard", "async", "token:text"},
      {"init_client", "dashboard", "async", "dashboardUrl:URL"},
      {"leave_workspace", "dashboard", "async", "token:text; workspaceId:text"},
      {"list_workspace_files", "dashboard", "async", "token:text; workspaceId:text; parentId?:text; pathPrefix?:text; recursive:bool"},
      {"login", "dashboard", "async", "loginObj:LoginObj"},
      {"move_workspace_file", "dashboard", "async", "token:text; workspaceId:text; fileId:text; newParentId?:text"},
      {"read_file_bytes", "dashboard", "async", "filePath:text"},
      {"register", "dashboard", "async", "registerObj:RegisterUserObj"},
      {"reject_invite", "dashboard", "async", "token:text; inviteId:text"},
      {"rename_workspace_file", "dashboard", "async", "token:text; workspaceId:text; fileId:text; newName:text"},
      {"resend_activation_email", "dashboard", "async", "token:text"},
      {"search_user", "dashboard", "async", "token:text; username?:text"},
      {"test_dashboard_online", "dashboard", "async", ""},
      {"replace_workspace_file_from_path", "dashboard", "async", "filePath:text; filename:text; workspaceId:text; fileId:text; token:text; eventTag:text"},
      {"upload_file_from_path", "dashboard", "async", "filePath:text; filename:text; workspaceId:text; groupId?:text; token:text; eventTag:text"},
      {"upload_workspace_file_from_path", "dashboard", "async", "filePath:text; filename:text; workspaceId:text; parentId?:text; visibility?:text; token:text; eventTag:text"},
      {"update_workspace_file_permissions", "dashboard", "async", "token:text; workspaceId:text; fileId:text; permissions:u32"},
      {"list_extensions", "extension", "async", ""},
      {"get_extension_info", "extension", "async", "extensionId:text"},
      {"get_extension_base_url", "extension", "async", ""},
      {"validate_extension", "extension", "async", "path:text"},
      {"preview_dashboard_extension_manifest", "extension", "async", "packageUrl:text"},
      {"install_dashboard_extension", "extension", "async", "extension:DashboardExtensionInstallRequest"},
      {"install_developer_extension_from_path", "extension", "async", "sourcePath:text"},
      {"refresh_extensions", "extension", "async", ""},
      {"uninstall_extension", "extension", "async", "extensionId:text"},
      {"extension_invoke", "extension", "async", "extensionId:text; command:text; args:JSON; dashboardToken?:text"},
      {"extension_invoke_native", "extension", "async", "extensionId:text; functionName:text; args:JSON"},
};

std::string params_text(const Signature& sig) {
  std::string out;
  for (const Param& p : sig.params) {
    if (!out.empty()) out += "; ";
    out += std::string(p.key) + (p.optional ? "?" : "") + ":" + type_text(p.type);
  }
  return out;
}

TEST(Signatures, EveryCommandMatchesTheBoundaryTable) {
  const auto& all = signatures();
  ASSERT_EQ(all.size(), std::size(kCommands));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Signature& sig = all[i];
    const Expected& want = kCommands[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(sig.name, want.name);
    EXPECT_EQ(sig.position, static_cast<int>(i) + 1);
    EXPECT_EQ(family_name(sig.family), want.family);
    EXPECT_EQ(mode_name(sig.mode), want.mode);
    EXPECT_EQ(params_text(sig), want.params);
  }
}

TEST(Signatures, CountsAndNames) {
  std::set<std::string_view> names;
  std::map<Family, int> families;
  int sync = 0, no_params = 0, optional = 0;
  for (const Signature& sig : signatures()) {
    EXPECT_TRUE(names.insert(sig.name).second) << "duplicate " << sig.name;
    EXPECT_GE(sig.name.size(), 5u) << sig.name;
    EXPECT_LE(sig.name.size(), 40u) << sig.name;
    for (char c : sig.name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << sig.name;
    }
    families[sig.family]++;
    sync += sig.mode == Mode::sync;
    no_params += sig.params.empty();
    for (const Param& p : sig.params) optional += p.optional;
  }
  EXPECT_EQ(families[Family::core], 61);
  EXPECT_EQ(families[Family::dashboard_admin], 49);
  EXPECT_EQ(families[Family::dashboard], 32);
  EXPECT_EQ(families[Family::extension], 11);
  EXPECT_EQ(sync, 14);
  EXPECT_EQ(no_params, 20);
  EXPECT_EQ(optional, 41);
}

TEST(Signatures, DocumentationTexts) {
  const std::map<std::string_view, std::size_t> lengths = {
      {"add_log", 99},
      {"check_model_downloaded", 117},
      {"clear_logs", 50},
      {"create_summarized_subthread", 367},
      {"delete_thread", 97},
      {"extract_n_ctx_train_from_gguf_command", 159},
      {"fetch_server_models", 184},
      {"get_logs", 35},
      {"set_builtin_tool_enabled", 50},
  };
  for (const Signature& sig : signatures()) {
    auto it = lengths.find(sig.name);
    if (it == lengths.end()) {
      EXPECT_TRUE(sig.doc.empty()) << sig.name;
      continue;
    }
    EXPECT_EQ(sig.doc.size(), it->second) << sig.name;
    // Each non-empty line begins with one space.
    std::size_t start = 0;
    while (start <= sig.doc.size()) {
      auto end = sig.doc.find('\n', start);
      std::string_view line = sig.doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty()) {
        EXPECT_TRUE(line.starts_with(' ') && !line.starts_with("  ")) << sig.name << ": " << line;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  EXPECT_EQ(signatures()[0].doc,
            " Add a log entry from JavaScript side\n This command automatically adds \"side\": \"js\" to the metadata");
}

}  // namespace
}  // namespace olv::command_bindings

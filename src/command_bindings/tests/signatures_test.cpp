// The command boundary as the interface relies on it: every command's name,
// position, family, mode, parameters (key, type, optional), answer and error,
// written out here independently of signatures.cpp.

#include "src/command_bindings/signature.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace olv::command_bindings {
namespace {

// One row of the expected boundary, held as plain text rather than as the library's own types. The
// test turns each Signature into the same text form and compares strings, so a row has to match
// that rendering character for character, including spaces and separators.
struct Expected {
  // Also used as the trace label when a row fails. Names are compared by content and must sit at
  // the same index as in signatures().
  const char* name;
  // The text that family_name gives, not the enumerator's spelling: the family counted below as
  // Family::dashboard_admin appears here as "dashboard administration".
  const char* family;
  // Either "sync" or "async" in the rows below, compared with what mode_name gives.
  const char* mode;
  // An empty string means the command takes no parameters, which is what params_text returns for
  // an empty list. Order counts: swapping two parameters changes the text and fails the row.
  const char* params;  // "key:type; key?:type" in declaration order, "?" marking optional ones
  // Rendered by type_text. A command with two possible answers lists both, as in "StatusAnswer, or
  // DownloadRefusal" for cancel_download.
  const char* result;  // "nothing", "X or null"
  // Otherwise the rendered error type, which is "text" or "JSON" in the rows below.
  const char* error;   // "never fails": no error type
};

// Row order is part of the contract, because row i is checked against signatures()[i] and against
// position i + 1. The families form four unbroken blocks: core at positions 1 to 61, dashboard
// administration at 62 to 110, dashboard at 111 to 142 and extension at 143 to 153. Within a block
// the order is not alphabetical: jwt_check comes before init_model_status. Adding or removing a
// command means editing the row here and also the totals in CountsAndNames, plus the length map in
// DocumentationTexts if the command has a doc text.
const Expected kCommands[] = {
      {"add_log", "core", "sync", "message:text; metadata?:JSON", "nothing", "text"},
      {"cancel_download", "core", "async", "downloadId:text", "StatusAnswer, or DownloadRefusal", "JSON"},
      {"check_model_downloaded", "core", "async", "downloadEntry:ModelDownloadEntry", "DownloadedState, or ApiModelState", "JSON"},
      {"clear_logs", "core", "sync", "", "nothing", "text"},
      {"convert_to_core_url", "core", "sync", "url:text", "text", "JSON"},
      {"create_feedback_entry", "core", "async", "entry:SimpleFeedbackEntry; token:text; workspaceId:text; groupId?:text", "text", "text"},
      {"create_subthread_from_messages", "core", "async", "parentThreadId:text; messageIndex:size; workspaceId?:text", "ThreadData", "text"},
      {"create_summarized_subthread", "core", "async", "modelId:text; parentThreadId:text; workspaceId?:text; force?:bool", "SummarizationResult", "text"},
      {"create_text_only_conversation_copy", "core", "async", "parentThreadId:text; workspaceId?:text", "ThreadData", "text"},
      {"delete_all_data", "core", "sync", "", "StatusAnswer", "JSON"},
      {"delete_dashboard_login", "core", "async", "url:URL", "nothing", "JSON"},
      {"delete_document", "core", "async", "docPath:path", "nothing", "text"},
      {"delete_thread", "core", "async", "threadId:text", "nothing", "JSON"},
      {"detect_language", "core", "sync", "text:text", "text", "never fails"},
      {"extract_n_ctx_train_from_gguf_command", "core", "async", "modelPath:text", "NCtxTrainFound, or NCtxTrainMissing", "JSON"},
      {"fetch_server_models", "core", "async", "address:text; apiKey?:text", "list of ServerModelInfo", "JSON"},
      {"get_cross_dashboard_workspaces", "core", "async", "", "list of CrossDashboardWorkspace", "JSON"},
      {"get_document_names", "core", "async", "", "list of text", "text"},
      {"get_full_thread_object", "core", "async", "threadId:text", "ThreadData or null", "JSON"},
      {"get_installation_diagnostics", "core", "async", "", "InstallationDiagnostics", "text"},
      {"get_internal_model_library_state_command", "core", "async", "", "list of InternalModelLibraryEntry", "JSON"},
      {"get_llm_attributes", "core", "async", "modelId:text", "list of LlmAttribute", "JSON"},
      {"get_kavlo_onboarding_models", "core", "async", "contextLimit?:u32", "KavloOnboardingResponse", "text"},
      {"get_local_dashboard_url", "core", "sync", "", "text", "never fails"},
      {"get_logs", "core", "sync", "", "text", "text"},
      {"get_model_library_state_command", "core", "async", "models:list of ModelLibraryStateInput", "list of ModelLibraryStateEntry", "JSON"},
      {"get_model_unload_time", "core", "sync", "", "u32 or null", "never fails"},
      {"get_models_folder_path", "core", "sync", "", "ModelsFolderPath", "JSON"},
      {"get_password", "core", "async", "url:URL", "text", "JSON"},
      {"get_secrets_with_blanked_passwords", "core", "async", "", "Secrets", "JSON"},
      {"get_settings", "core", "async", "", "JSON", "JSON"},
      {"get_system_info", "core", "sync", "", "SystemInfo", "never fails"},
      {"get_thread_list", "core", "async", "searchQuery?:text; workspaceId?:text; groupIds?:list of text", "list of ThreadData", "JSON"},
      {"generate_agent_instructions_command", "core", "async", "modelId:text; systemPrompt:text; prompt:text; extraOptions?:JSON; streamEventChannel?:text", "StatusAnswer", "JSON"},
      {"http_download_command", "core", "async", "urlAndOutputNames:list of (URL, text) pair; persistFolder:text", "StatusAnswer", "JSON"},
      {"ingest_document", "core", "async", "docPath:path; maxChunkSize:u32; mode?:DocumentIngestionMode", "nothing", "JSON"},
      {"jwt_check", "core", "async", "username:text; password:text; dashboardUrl:URL; token:text", "text", "JSON"},
      {"init_model_status", "core", "async", "", "StatusAnswer", "JSON"},
      {"is_debug_mode", "core", "sync", "", "bool", "never fails"},
      {"is_toolcalling_supported", "core", "async", "modelId:text; thread:ThreadData; extraOptions?:JSON", "ToolcallingSupportStatus", "JSON"},
      {"list_active_downloads", "core", "async", "", "list of DownloadStateEvent", "text"},
      {"list_local_models", "core", "sync", "persistFolder:text", "LocalModelFiles", "JSON"},
      {"new_thread", "core", "async", "workspaceId?:text; parentThreadId?:text; extensionContext?:JSON; groupIds?:list of text", "ThreadData", "text"},
      {"ocr_document", "core", "async", "request:OcrDocumentRequest", "OcrDocumentResponse", "JSON"},
      {"pause_download", "core", "async", "downloadId:text", "StatusAnswer, or DownloadRefusal", "JSON"},
      {"prepare_local_gguf_model", "core", "sync", "filePath:text; moveToModelsFolder:bool", "ImportedModelFile", "JSON"},
      {"purge_persist_folder", "core", "sync", "persistFolder:text", "StatusAnswer", "JSON"},
      {"read_file_as_base64", "core", "async", "filePath:path", "text", "text"},
      {"resolve_kavlo_download_url", "core", "async", "repo:text; budgetGb:f64", "OnboardingModelAssetBundle or null", "text"},
      {"resume_download", "core", "async", "downloadId:text", "StatusAnswer, or DownloadRefusal", "JSON"},
      {"retry_download", "core", "async", "downloadId:text", "StatusAnswer, or DownloadRefusal", "JSON"},
      {"set_builtin_tool_enabled", "core", "async", "toolId:text; enabled:bool", "nothing", "JSON"},
      {"set_model_command", "core", "async", "modelId:text; modelRef:ModelDownloadEntry; extraSettings?:JSON; autoload?:bool", "StatusAnswer", "JSON"},
      {"set_settings", "core", "async", "json:JSON", "nothing", "JSON"},
      {"stop_download", "core", "async", "filename:text; deleteFile:bool", "StoppedDownload, or DownloadRefusal", "JSON"},
      {"stop_generation", "core", "async", "modelId:text", "StatusAnswer", "JSON"},
      {"store_dashboard_login", "core", "async", "url:URL; login:DashboardLogin", "nothing", "JSON"},
      {"stream_chat_command", "core", "async", "modelId:text; extraOptions?:JSON; thread:ThreadData; prompt:text; withDocuments?:DocumentRetrievalSettings; streamEventChannel?:text", "StatusAnswer", "JSON"},
      {"sync_downloadable_models", "core", "async", "models:list of ModelDownloadEntry; isAutoDownloading:bool; descriptor?:DownloadDescriptor; dashboardToken?:text", "StartedDownload", "JSON"},
      {"unload_model_command", "core", "async", "modelId:text", "StatusAnswer", "JSON"},
      {"update_thread", "core", "async", "thread:ThreadData", "nothing", "JSON"},
      {"add_agent", "dashboard administration", "async", "name:text; description:text; instructions:text; creativity:u8; workspaceId:text; token:text; tools:list of text", "CreatedAgentAnswer", "JSON"},
      {"add_extension", "dashboard administration", "async", "workspaceId:text; extension:DashboardExtensionInput; token:text", "CreatedIdAnswer", "JSON"},
      {"add_model", "dashboard administration", "async", "downloadEntry:ModelDownloadEntry; name:text; workspaceId:text; groupIds:list of text; modelType:list of ModelType; token:text; extraConfig:JSON; location:text; safetyLevel:text", "CreatedModelAnswer", "JSON"},
      {"add_role", "dashboard administration", "async", "token:text; workspaceId:text; name:text; permissions:list of text", "CreatedRoleAnswer", "JSON"},
      {"add_server", "dashboard administration", "async", "name:text; address:text; apiKey:text; workspaceId:text; token:text", "StatusAnswer", "JSON"},
      {"add_tool", "dashboard administration", "async", "name:text; description:text; toolType:text; configJson:text; workspaceId:text; token:text", "StatusAnswer", "JSON"},
      {"add_user_to_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; userId:text", "ReplyAnswer", "JSON"},
      {"assign_role_to_user", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text; userId:text", "StatusAnswer", "JSON"},
      {"create_artifact_endpoint", "dashboard administration", "async", "token:text; payload:CreateArtifactEndpointPayload", "CreatedIdAnswer", "JSON"},
      {"create_workspace", "dashboard administration", "async", "token:text; name:text", "StatusAnswer", "JSON"},
      {"delete_agent", "dashboard administration", "async", "token:text; workspaceId:text; agentId:text", "ReplyAnswer", "JSON"},
      {"delete_extension", "dashboard administration", "async", "token:text; workspaceId:text; dashboardExtensionId:text", "ReplyAnswer", "JSON"},
      {"delete_artifact", "dashboard administration", "async", "token:text; workspaceId:text; artifactId:text", "ReplyAnswer", "JSON"},
      {"delete_artifact_endpoint", "dashboard administration", "async", "token:text; workspaceId:text; endpointId:text", "StatusAnswer", "JSON"},
      {"delete_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text", "ReplyAnswer", "JSON"},
      {"delete_invite", "dashboard administration", "async", "token:text; inviteId:text", "ReplyAnswer", "JSON"},
      {"delete_model", "dashboard administration", "async", "token:text; workspaceId:text; modelId:text", "ReplyAnswer", "JSON"},
      {"delete_role", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text", "StatusAnswer", "JSON"},
      {"delete_server", "dashboard administration", "async", "token:text; workspaceId:text; serverId:text", "ReplyAnswer", "JSON"},
      {"delete_tool", "dashboard administration", "async", "token:text; workspaceId:text; toolId:text", "ReplyAnswer", "JSON"},
      {"delete_workspace", "dashboard administration", "async", "token:text; workspaceId:text", "ReplyAnswer", "JSON"},
      {"invite_user", "dashboard administration", "async", "token:text; inviteObj:InviteUserObj", "StandardReply", "JSON"},
      {"list_artifact_endpoints", "dashboard administration", "async", "token:text; workspaceId:text", "ArtifactEndpointsAnswer", "JSON"},
      {"list_artifacts", "dashboard administration", "async", "token:text; workspaceId:text", "ArtifactsAnswer", "JSON"},
      {"link_agent", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; agentId:text", "ReplyAnswer", "JSON"},
      {"link_extension", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; dashboardExtensionId:text", "ReplyAnswer", "JSON"},
      {"link_model", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; modelId:text", "ReplyAnswer", "JSON"},
      {"link_tool", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; toolId:text", "ReplyAnswer", "JSON"},
      {"link_workspace_folder_to_group", "dashboard administration", "async", "token:text; workspaceId:text; folderId:text; groupId:text", "ReplyAnswer", "JSON"},
      {"remove_user_from_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; userId:text", "ReplyAnswer", "JSON"},
      {"remove_user_from_workspace", "dashboard administration", "async", "token:text; workspaceId:text; userId:text", "ReplyAnswer", "JSON"},
      {"remove_role_from_user", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text; userId:text", "StatusAnswer", "JSON"},
      {"rename_group", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; newName:text", "StatusAnswer", "JSON"},
      {"rename_workspace", "dashboard administration", "async", "token:text; workspaceId:text; newName:text", "StatusAnswer", "JSON"},
      {"set_active_artifact_endpoint", "dashboard administration", "async", "token:text; workspaceId:text; endpointId:text", "StatusAnswer", "JSON"},
      {"set_group_member_permissions", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; userId:text; permissions:list of text", "StatusAnswer", "JSON"},
      {"unlink_agent", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; agentId:text", "ReplyAnswer", "JSON"},
      {"unlink_extension", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; dashboardExtensionId:text", "ReplyAnswer", "JSON"},
      {"unlink_model", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; modelId:text", "ReplyAnswer", "JSON"},
      {"unlink_tool", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; toolId:text", "ReplyAnswer", "JSON"},
      {"unlink_workspace_folder_from_group", "dashboard administration", "async", "token:text; workspaceId:text; folderId:text; groupId:text", "ReplyAnswer", "JSON"},
      {"update_agent", "dashboard administration", "async", "agentId:text; name:text; description:text; instructions:text; creativity:u8; workspaceId:text; token:text; tools:list of text", "StatusAnswer", "JSON"},
      {"update_extension", "dashboard administration", "async", "workspaceId:text; dashboardExtensionId:text; extension:DashboardExtensionInput; token:text", "StatusAnswer", "JSON"},
      {"update_artifact_endpoint", "dashboard administration", "async", "token:text; payload:UpdateArtifactEndpointPayload", "StatusAnswer", "JSON"},
      {"update_group_settings", "dashboard administration", "async", "token:text; workspaceId:text; groupId:text; allowLocalMessageRetentionOnRemoval:bool", "StatusAnswer", "JSON"},
      {"update_model", "dashboard administration", "async", "modelId:text; downloadEntry:ModelDownloadEntry; name:text; workspaceId:text; modelType:list of ModelType; token:text; extraConfig:JSON; location:text; safetyLevel:text", "StatusAnswer", "JSON"},
      {"update_role", "dashboard administration", "async", "token:text; workspaceId:text; roleId:text; name:text; permissions:list of text", "StatusAnswer", "JSON"},
      {"update_server", "dashboard administration", "async", "token:text; workspaceId:text; serverId:text; name:text; address:text; apiKey:text", "ReplyAnswer", "JSON"},
      {"update_tool", "dashboard administration", "async", "toolId:text; name:text; description:text; toolType:text; configJson:text; workspaceId:text; token:text", "StatusAnswer", "JSON"},
      {"accept_invite", "dashboard", "async", "token:text; inviteId:text", "StandardReply", "JSON"},
      {"add_group", "dashboard", "async", "token:text; name:text; workspaceId:text", "StatusAnswer", "JSON"},
      {"change_password", "dashboard", "async", "token:text; currentPassword:text; newPassword:text", "StandardReply", "JSON"},
      {"count_workspace_files", "dashboard", "async", "token:text; workspaceId:text; parentId?:text; pathPrefix?:text; recursive:bool", "u64", "text"},
      {"create_artifact_download_link", "dashboard", "async", "token:text; artifactId:text", "DownloadLinkAnswer", "JSON"},
      {"create_workspace_file_download_link", "dashboard", "async", "token:text; workspaceId:text; fileId:text", "DownloadLinkAnswer", "JSON"},
      {"create_workspace_folder", "dashboard", "async", "token:text; workspaceId:text; parentId?:text; name:text; visibility?:text", "CreatedFolderAnswer", "JSON"},
      {"delete_dashboard_feedback", "dashboard", "async", "token:text; workspaceId:text; feedbackId:text", "StandardReply", "JSON"},
      {"delete_workspace_file", "dashboard", "async", "token:text; workspaceId:text; fileId:text; recursive?:bool", "ReplyAnswer", "JSON"},
      {"delete_user", "dashboard", "async", "token:text", "StatusAnswer", "JSON"},
      {"export_feedback_json", "dashboard", "async", "token:text; workspaceId:text; outputPath:text", "u64", "JSON"},
      {"forgot_password", "dashboard", "async", "email:text", "StandardReply", "JSON"},
      {"get_and_sync_dashboard", "dashboard", "async", "token?:text", "DashboardSyncedState", "JSON"},
      {"get_available_resources", "dashboard", "async", "token?:text", "GetAvailableResourcesReplyHighLevel", "JSON"},
      {"get_dashboard_feedback", "dashboard", "async", "token:text; workspaceId:text", "list of FeedbackEntryHighLevel", "JSON"},
      {"get_user_info", "dashboard", "async", "token:text", "UserInfoHighLevel", "JSON"},
      {"init_client", "dashboard", "async", "dashboardUrl:URL", "InitClientAnswer", "JSON"},
      {"leave_workspace", "dashboard", "async", "token:text; workspaceId:text", "StandardReply", "JSON"},
      {"list_workspace_files", "dashboard", "async", "token:text; workspaceId:text; parentId?:text; pathPrefix?:text; recursive:bool", "WorkspaceFilesAnswer", "JSON"},
      {"login", "dashboard", "async", "loginObj:LoginObj", "text", "JSON"},
      {"move_workspace_file", "dashboard", "async", "token:text; workspaceId:text; fileId:text; newParentId?:text", "ReplyAnswer", "JSON"},
      {"read_file_bytes", "dashboard", "async", "filePath:text", "ReadFileBytesReply", "text"},
      {"register", "dashboard", "async", "registerObj:RegisterUserObj", "StandardReply", "JSON"},
      {"reject_invite", "dashboard", "async", "token:text; inviteId:text", "StandardReply", "JSON"},
      {"rename_workspace_file", "dashboard", "async", "token:text; workspaceId:text; fileId:text; newName:text", "ReplyAnswer", "JSON"},
      {"resend_activation_email", "dashboard", "async", "token:text", "StandardReply", "JSON"},
      {"search_user", "dashboard", "async", "token:text; username?:text", "UsersList", "JSON"},
      {"test_dashboard_online", "dashboard", "async", "", "bool", "JSON"},
      {"replace_workspace_file_from_path", "dashboard", "async", "filePath:text; filename:text; workspaceId:text; fileId:text; token:text; eventTag:text", "WorkspaceFileUploadAnswer", "JSON"},
      {"upload_file_from_path", "dashboard", "async", "filePath:text; filename:text; workspaceId:text; groupId?:text; token:text; eventTag:text", "ArtifactUploadAnswer", "JSON"},
      {"upload_workspace_file_from_path", "dashboard", "async", "filePath:text; filename:text; workspaceId:text; parentId?:text; visibility?:text; token:text; eventTag:text", "WorkspaceFileUploadAnswer", "JSON"},
      {"update_workspace_file_permissions", "dashboard", "async", "token:text; workspaceId:text; fileId:text; permissions:u32", "ReplyAnswer", "JSON"},
      {"list_extensions", "extension", "async", "", "list of ExtensionInfo", "text"},
      {"get_extension_info", "extension", "async", "extensionId:text", "ExtensionInfo", "text"},
      {"get_extension_base_url", "extension", "async", "", "text", "text"},
      {"validate_extension", "extension", "async", "path:text", "ValidationReport", "text"},
      {"preview_dashboard_extension_manifest", "extension", "async", "packageUrl:text", "DashboardExtensionDistributionManifest", "text"},
      {"install_dashboard_extension", "extension", "async", "extension:DashboardExtensionInstallRequest", "ExtensionInfo", "text"},
      {"install_developer_extension_from_path", "extension", "async", "sourcePath:text", "ExtensionInfo", "text"},
      {"refresh_extensions", "extension", "async", "", "nothing", "text"},
      {"uninstall_extension", "extension", "async", "extensionId:text", "nothing", "text"},
      {"extension_invoke", "extension", "async", "extensionId:text; command:text; args:JSON; dashboardToken?:text", "JSON", "text"},
      {"extension_invoke_native", "extension", "async", "extensionId:text; functionName:text; args:JSON", "JSON", "text"},
};

// Flattens a parameter list into the one-line form used in the table, so that key, optional mark,
// type and order are all checked by a single string comparison. For add_log it builds
// "message:text", then appends "; " and "metadata?:JSON", giving "message:text; metadata?:JSON".
std::string params_text(const Signature& sig) {
  std::string out;
  for (const Param& p : sig.params) {
    // The separator goes in front of each parameter except the first. Testing the output for
    // emptiness is enough to tell the first one, since every appended piece contains at least a
    // colon.
    if (!out.empty()) out += "; ";
    // The key is turned into a std::string first so that the following plus signs join text. The
    // question mark belongs to the key side of the colon, as in "force?:bool", and is not part of
    // the type.
    out += std::string(p.key) + (p.optional ? "?" : "") + ":" + type_text(p.type);
  }
  // With no parameters the loop never runs and the result is the empty string, matching rows such
  // as clear_logs.
  return out;
}

// Walks signatures() and the table side by side and compares every field of each pair. The two
// lists are matched by index, not looked up by name, so a command that has moved fails even when
// its own description is unchanged.
TEST(Signatures, EveryCommandMatchesTheBoundaryTable) {
  const auto& all = signatures();
  // This has to be ASSERT rather than EXPECT: it leaves the test on a mismatch. The loop below is
  // bounded by all.size() alone, so with more signatures than rows it would read past the end of
  // kCommands, and with fewer it would leave the last rows unchecked. The table currently holds 61
  // + 49 + 32 + 11 = 153 rows.
  ASSERT_EQ(all.size(), std::size(kCommands));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Signature& sig = all[i];
    const Expected& want = kCommands[i];
    // The checks below name only expressions such as sig.mode, which look the same for each row.
    // The trace adds the expected command name to every failure reported in this pass of the loop
    // and is dropped when the pass ends.
    SCOPED_TRACE(want.name);
    // The checks in this loop are EXPECT, so one wrong field doesn't hide the others: a single run
    // reports all differences in all rows.
    EXPECT_EQ(sig.name, want.name);
    // Positions count from 1 while the index counts from 0, so get_logs at index 24 must carry
    // position 25. The cast makes both sides signed ints, avoiding a comparison of signed with
    // unsigned.
    EXPECT_EQ(sig.position, static_cast<int>(i) + 1);
    // Comparing through family_name and mode_name puts the wording of those two functions under
    // test as well as the stored values. Renaming a family's display text therefore fails every
    // row of that family.
    EXPECT_EQ(family_name(sig.family), want.family);
    EXPECT_EQ(mode_name(sig.mode), want.mode);
    EXPECT_EQ(params_text(sig), want.params);
    EXPECT_EQ(type_text(sig.result), want.result);
    // The absence of an error type is tested before rendering, because it has its own wording
    // here. The same none flag on a result stands for "nothing", while on an error it has to read
    // "never fails", as for detect_language.
    EXPECT_EQ(sig.error.none ? "never fails" : type_text(sig.error), want.error);
  }
}

// Checks rules that hold across the whole list, then totals that a reader can compare at a glance.
// It reads signatures() alone and never touches kCommands, so the numbers at the end are a second,
// separate record that must be updated by hand when a command changes.
TEST(Signatures, CountsAndNames) {
  // Holds views, not copies, so the characters of each name must stay alive for as long as the set
  // is used.
  std::set<std::string_view> names;
  std::map<Family, int> families;
  int sync = 0, no_params = 0, optional = 0, answer_nothing = 0, never_fail = 0;
  for (const Signature& sig : signatures()) {
    // insert returns a pair whose second part is false when the name was already present, which
    // makes this the uniqueness check. The message names the repeated command.
    EXPECT_TRUE(names.insert(sig.name).second) << "duplicate " << sig.name;
    // Both length limits are reached by existing commands: login has exactly 5 characters and
    // get_internal_model_library_state_command exactly 40. A shorter or longer name needs the
    // limit changed here too.
    EXPECT_GE(sig.name.size(), 5u) << sig.name;
    EXPECT_LE(sig.name.size(), 40u) << sig.name;
    for (char c : sig.name) {
      // Only lowercase ASCII letters, digits and underscores pass, so a capital, hyphen or space
      // fails. Digits are needed for read_file_as_base64. Plain range comparisons keep the outcome
      // independent of the locale. A name with several bad characters is reported once for each of
      // them.
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << sig.name;
    }
    // operator[] creates a missing entry with the value 0, so the first command of a family counts
    // as 1 without any setup.
    families[sig.family]++;
    // The comparison is evaluated before the addition, and its bool result adds 0 or 1. The next
    // lines count in the same way.
    sync += sig.mode == Mode::sync;
    no_params += sig.params.empty();
    // Counts optional parameters, not commands that have them: new_thread alone adds 4 and
    // get_thread_list adds 3.
    for (const Param& p : sig.params) optional += p.optional;
    answer_nothing += sig.result.none;
    never_fail += sig.error.none;
  }
  // A family with no commands would read as 0 here and fail as an ordinary mismatch. The four
  // totals add up to 153, the number of rows in the table.
  EXPECT_EQ(families[Family::core], 61);
  EXPECT_EQ(families[Family::dashboard_admin], 49);
  EXPECT_EQ(families[Family::dashboard], 32);
  EXPECT_EQ(families[Family::extension], 11);
  // All 14 synchronous commands are in the core family; the other three families are entirely
  // async.
  EXPECT_EQ(sync, 14);
  // Made up of 16 core commands, test_dashboard_online from the dashboard family and 3 extension
  // commands.
  EXPECT_EQ(no_params, 20);
  // 26 of these are in core, 14 in dashboard and 1 in extension. Dashboard administration has
  // none.
  EXPECT_EQ(optional, 41);
  // Ten core commands plus refresh_extensions and uninstall_extension. Commands that answer a
  // value or null, such as get_model_unload_time, are not counted.
  EXPECT_EQ(answer_nothing, 12);
  // These are detect_language, get_local_dashboard_url, get_model_unload_time, get_system_info and
  // is_debug_mode, all of them synchronous core commands.
  EXPECT_EQ(never_fail, 5);
}

// Pins the doc texts without repeating them: nine commands have an exact length, the rest must
// have no text, and add_log is compared in full at the end.
TEST(Signatures, DocumentationTexts) {
  // Lengths count every char of the text, including the leading space of each line and the
  // newlines between lines. Rewording a doc text means changing its number here.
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
      // A command outside the map must have an empty doc, so giving one a text for the first time
      // fails until its length is added above. The continue also keeps the iterator, which equals
      // end() here, from being dereferenced below.
      EXPECT_TRUE(sig.doc.empty()) << sig.name;
      continue;
    }
    EXPECT_EQ(sig.doc.size(), it->second) << sig.name;
    // Each non-empty line begins with one space.
    std::size_t start = 0;
    // Cuts the text at each newline and checks the pieces. The bound includes start == size, which
    // occurs when the text ends in a newline: substr accepts that position and yields an empty
    // last line.
    while (start <= sig.doc.size()) {
      auto end = sig.doc.find('\n', start);
      // The second argument of substr is a length, hence end - start. On the last line there is no
      // newline to measure to, and npos takes everything that remains.
      std::string_view line = sig.doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // Blank lines between paragraphs carry no leading space, so they are exempt from the check.
      if (!line.empty()) {
        // Exactly one space is required: the first test rejects a line with no indent and the
        // second rejects two or more spaces.
        EXPECT_TRUE(line.starts_with(' ') && !line.starts_with("  ")) << sig.name << ": " << line;
      }
      // The exit comes after the check, so a last line without a closing newline is still
      // examined. It also has to precede the next step, since npos + 1 would wrap round to 0 and
      // start the scan again.
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  // Relies on add_log being the first command. A length alone would miss an edit that keeps the
  // size, so this text is compared whole. It also confirms the 99 in the map: 37 characters in the
  // first line, 1 newline and 61 in the second.
  EXPECT_EQ(signatures()[0].doc,
            " Add a log entry from JavaScript side\n This command automatically adds \"side\": \"js\" to the metadata");
}

}  // namespace
}  // namespace olv::command_bindings

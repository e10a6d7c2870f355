#include "src/command_bindings/registrations.h"
#include "olv-objects/src/model.h"
#include "olv-objects/src/model_type.h"
#include "src/command_bindings/describe.h"
#include "src/commands/chat_commands.h"
#include "src/commands/core_commands.h"
#include "src/commands/cross_dashboard_workspace.h"
#include "src/commands/get_installation_diagnostics.h"
#include "src/commands/document_commands.h"
#include "src/commands/model_library_commands.h"
#include "src/commands/model_status_commands.h"
#include "src/commands/simple_feedback_entry.h"
#include "src/db/chat/thread_data.h"
#include "src/commands/download_commands.h"
#include "src/commands/get_kavlo_onboarding_models.h"
#include "src/commands/resolve_kavlo_download_url.h"
#include "src/download_manager/records.h"
#include "src/http_download/commands.h"
#include "src/commands/model_engine_commands.h"
#include "src/commands/dashboard_login_commands.h"
#include "src/secrets_manager/secrets.h"
#include "src/commands/stream_chat_command.h"
#include "src/commands/summary_commands.h"
#include "src/commands/ocr_document.h"
#include "src/model_engine/olv_llm.h"
#include "src/model_engine/toolcalling_support.h"
#include "src/utils/internal_model_registry.h"

void olv::command_bindings::register_core_commands(Table& t) {
  using namespace olv::commands;
  t.bind("add_log", add_log);
  t.bind("clear_logs", clear_logs);
  t.bind("convert_to_core_url", convert_to_core_url);
  t.bind("delete_all_data", delete_all_data);
  t.bind("detect_language", detect_language);
  t.bind("get_installation_diagnostics", get_installation_diagnostics);
  t.bind("get_llm_attributes", get_llm_attributes);
  t.bind("get_local_dashboard_url", get_local_dashboard_url);
  t.bind("get_logs", get_logs);
  t.bind("get_model_unload_time", get_model_unload_time);
  t.bind("get_settings", get_settings);
  t.bind("is_debug_mode", is_debug_mode);
  t.bind("purge_persist_folder", purge_persist_folder);
  t.bind("set_settings", set_settings);
  // Model library
  t.bind("get_models_folder_path", get_models_folder_path);
  t.bind("list_local_models", list_local_models);
  t.bind("prepare_local_gguf_model", prepare_local_gguf_model);
  t.bind("get_system_info", get_system_info);
  t.bind("get_kavlo_onboarding_models", get_kavlo_onboarding_models);
  t.bind("resolve_kavlo_download_url", resolve_kavlo_download_url);
  t.bind("extract_n_ctx_train_from_gguf_command", extract_n_ctx_train_from_gguf_command);
  t.bind("fetch_server_models", fetch_server_models);
  t.bind("get_internal_model_library_state_command", get_internal_model_library_state_command);
  t.bind("check_model_downloaded", check_model_downloaded);
  t.bind("set_model_command", set_model_command);
  t.bind("init_model_status", init_model_status);
  t.bind("get_model_library_state_command", get_model_library_state_command);
  {
    constexpr std::string_view kModule = "olv::commands";
    describe<ModelsFolderPath>(t, " The models folder, created when missing.", kModule);
    describe<LocalModelFiles>(t, " The GGUF files of a folder of the data folder, each by its resolved path.", kModule);
    describe<ImportedModelFile>(t, " The imported model file where it now is, with its size in bytes.", kModule);
    describe<NCtxTrainFound>(t, " The training context the GGUF file declares.", kModule);
    describe<NCtxTrainMissing>(t, " Why the GGUF file gave no training context.", kModule);
    describe<DownloadedState>(t, " Whether a model's files are in place (the projector's only when it has one).",
                              kModule);
    describe<ApiModelState>(t, " A model behind an OpenAI-compatible API: nothing to download.", kModule);
    describe<ServerModelInfo>(
        t, " Represents a single model returned by an OpenAI-compatible `/v1/models` endpoint.", kModule);
    describe<SystemInfo>(t, " What get_system_info answers.", kModule);
    describe<RamInfo>(t, " Main memory in bytes.", kModule);
    describe<VramInfo>(t, " Graphics memory in bytes.", kModule);
    describe<olv::utils::InternalModelLibraryEntry>(t, " One entry in the internal model library registry.",
                                                    "olv::utils");
    describe<olv::model_engine::LlmAttribute>(t, " Capability flags reported by an LLM implementation.",
                                              "olv::model_engine");
    describe<olv::model_engine::ToolcallingSupportStatus>(
        t, " Whether a model's settings leave room for tool calling.", "olv::model_engine");
  }
  {
    constexpr std::string_view kModule = "olv::commands";
    describe<ModelLibraryStateInput>(t, " A model of the library whose state is asked, with its download entry.", kModule);
    describe<ModelLibraryStateEntry>(t, " The download and load state of one model of the library.", kModule);
    describe<InstallationDiagnostics>(
        t, " The installation id, the version and whether the launch report is sent.", kModule);
    describe<kavlo_onboarding::KavloOnboardingResponse>(
        t, " Full onboarding response containing the recommended tiers and the ranked model list.", kModule);
    describe<kavlo_onboarding::TierRecommendation>(
        t, " A size tier paired with the model recommendation chosen for that tier.", kModule);
    describe<kavlo_onboarding::OnboardingModelEntry>(
        t, " A single model candidate shown in the onboarding recommendation list.", kModule);
    describe<kavlo::models::RecommendedSettings>(t, " Sampling settings the catalogue recommends for a model.",
                                                 "olv::kavlo::models");
    describe<kavlo_download::OnboardingModelAssetBundle>(
        t, " The model file and projector file of one recommended model.", kModule);
    describe<kavlo_download::OnboardingModelAsset>(t, " One file to download.", kModule);
  }
  // Threads and the small chat commands
  t.bind("new_thread", new_thread);
  t.bind("get_thread_list", get_thread_list);
  t.bind("get_full_thread_object", get_full_thread_object);
  t.bind("update_thread", update_thread);
  t.bind("delete_thread", delete_thread);
  t.bind("create_subthread_from_messages", create_subthread_from_messages);
  t.bind("create_text_only_conversation_copy", create_text_only_conversation_copy);
  t.bind("create_feedback_entry", create_feedback_entry);
  t.bind("set_builtin_tool_enabled", set_builtin_tool_enabled);
  t.bind("read_file_as_base64", read_file_as_base64);
  t.bind("is_toolcalling_supported", is_toolcalling_supported);
  {
    namespace chat = olv::db::chat;
    constexpr std::string_view kModule = "olv::db::chat";
    describe<chat::InterfaceThread>(
        t, " Shared thread payload: storage keeps record ids of the database, the interface plain strings.", kModule);
    describe<chat::Message>(t, " Full chat message record stored in the database.", kModule);
    describe<chat::Source>(t, " Source material attached to a message.", kModule);
    describe<chat::MessageContent>(t, " Discriminated message content used by the chat history model.", kModule);
    describe<chat::ToolCallInfo>(t, " Tool invocation metadata stored alongside a message.", kModule);
    describe<chat::ToolCallStatus>(t, " Lifecycle state for a tool call.", kModule);
    describe<chat::ThreadSettings>(t, " Per-thread model settings and prompt defaults.", kModule);
  }
  describe<SimpleFeedbackEntry>(t, " Plain-text feedback payload sent to the dashboard export path.", "olv::commands");
  describe<SimpleMessage>(t, " Simplified chat message included inside a feedback payload.", "olv::commands");
  t.bind("unload_model_command", unload_model_command);
  t.bind("stream_chat_command", stream_chat_command);
  t.bind("stop_generation", stop_generation);
  t.bind("create_summarized_subthread", create_summarized_subthread);
  t.bind("generate_agent_instructions_command", generate_agent_instructions_command);
  for (std::string_view answering : {"stream_chat_command", "create_summarized_subthread",
                                     "generate_agent_instructions_command"}) {
    t.on_arrival(answering, answer_arrives);
  }
  t.on_arrival("stop_generation", stop_arrives);
  t.on_arrival("unload_model_command", unload_arrives);
  describe<DocumentRetrievalSettings>(t, " The documents the user tagged for one prompt.", "olv::commands");
  describe<SummarizationResult>(t, " What create_summarized_subthread answers.", "olv::commands");
  t.bind("cancel_download", cancel_download);
  t.bind("http_download_command", http_download_command);
  t.bind("list_active_downloads", list_active_downloads);
  t.bind("pause_download", pause_download);
  t.bind("resume_download", resume_download);
  t.bind("retry_download", retry_download);
  t.bind("stop_download", stop_download);
  t.bind("sync_downloadable_models", sync_downloadable_models);
  {
    constexpr std::string_view kModule = "olv::http_download";
    describe<http_download::DownloadRefusal>(
        t, " Why the download could not be paused, resumed, retried, cancelled or stopped.", kModule);
    describe<http_download::StoppedDownload>(t, " Whether stopping the download deleted its file.", kModule);
    describe<http_download::StartedDownload>(t, " The download session that fetches the models.", kModule);
  }
  namespace objects = olv::objects;
  describe<objects::ModelDownloadEntry>(t, objects::kModelDownloadEntryDoc, objects::kModelModule);
  describe<objects::ModelType>(t, objects::kModelTypeDoc, objects::kModelModule);
  {
    namespace dm = olv::download_manager;
    constexpr std::string_view kModule = "olv::download_manager";
    describe<dm::DownloadKind>(t, " Broad category for a tracked download.", kModule);
    describe<dm::DownloadSource>(t, " Where a download originated from in the product.", kModule);
    describe<dm::DownloadStatus>(t, " Lifecycle state for a download session.", kModule);
    describe<dm::DownloadDescriptor>(t, " Metadata needed to create or resume a download session.", kModule);
    describe<dm::DownloadStateEvent>(t, " Snapshot of a download session that can be sent to the UI.", kModule);
  }
  // Dashboard logins (sealed in the app database) and the token renewal
  t.bind("get_secrets_with_blanked_passwords", get_secrets_with_blanked_passwords);
  t.bind("get_cross_dashboard_workspaces", get_cross_dashboard_workspaces);
  t.bind("get_password", get_password);
  t.bind("store_dashboard_login", store_dashboard_login);
  t.bind("delete_dashboard_login", delete_dashboard_login);
  t.bind("jwt_check", jwt_check);
  {
    namespace sm = olv::secrets_manager;
    constexpr std::string_view kModule = "olv::secrets_manager";
    describe<sm::Secrets>(t, " Encrypted secret bundle persisted by the app.", kModule);
    describe<sm::DashboardLogin>(t, " Dashboard credentials stored under a server URL.", kModule);
  }
  describe<CrossDashboardWorkspace>(t, " One workspace of a synchronised dashboard.", "olv::commands");
  // Documents in the vector store
  t.bind("ingest_document", ingest_document);
  t.bind("get_document_names", get_document_names);
  t.bind("delete_document", delete_document);
  describe<DocumentIngestionMode>(t, " Supported ingestion strategies for a document.", "olv::commands");
  // Page OCR
  t.bind("ocr_document", ocr_document);
  register_ocr_document_types(t);
}

/*
 * Holds the table that fixes what each IPC command takes and answers, and turns the table's types
 * into readable text. Small constexpr constants and builders make the parameter, answer and error
 * types; build() assembles them into one row per command, and signatures() runs build() once and
 * hands out the same vector to all callers. The two type_text overloads work on the same types,
 * the one for results calling the one for parameters. Names, keys and docs are string views over
 * literals, so rows can be copied freely without owning text.
 */
#include "src/command_bindings/signature.h"

namespace olv::command_bindings {

// Maps the enumerator to a literal, so the returned view stays valid for the whole run and needs
// no copy. The text is for reading, not a spelling of the enumerator: dashboard_admin gives
// "dashboard administration". The switch has no default case, which lets a compiler with switch
// warnings on point here when a new family is added to the enum.
std::string_view family_name(Family f) {
  switch (f) {
    case Family::core: return "core";
    case Family::dashboard_admin: return "dashboard administration";
    case Family::dashboard: return "dashboard";
    case Family::extension: return "extension";
  }
  // Reached only when f holds a number that is no enumerator, for instance after a cast from an
  // integer. It also gives the function a defined result on that path, since running off the end
  // of a non-void function is undefined behaviour.
  return "";
}

// With two modes a single comparison is enough, but everything that is not sync reads as "async",
// so a third mode would be reported wrongly until this line names it. In the table below, sync
// appears in the core family alone; the other three families are async throughout.
std::string_view mode_name(Mode m) { return m == Mode::sync ? "sync" : "async"; }

// Works in two steps: the switch picks the word for the kind, then the list flag adds its prefix.
// Keeping the steps apart means that each kind needs one case and not a second one for its list
// form. A new ParamType::Kind needs a case here as well as a constant further down; without the
// case, base stays empty and a list of that kind would read "list of " with nothing after it.
std::string type_text(const ParamType& t) {
  std::string base;
  using K = ParamType::Kind;
  switch (t.kind) {
    case K::text: base = "text"; break;
    case K::boolean: base = "bool"; break;
    case K::u8: base = "u8"; break;
    case K::u32: base = "u32"; break;
    case K::u64: base = "u64"; break;
    case K::size: base = "size"; break;
    case K::f64: base = "f64"; break;
    case K::json: base = "JSON"; break;
    case K::path: base = "path"; break;
    case K::url: base = "URL"; break;
    // The pair is written out because it has two members of different kinds. http_download_command
    // takes a list of these, so its urlAndOutputNames parameter reads "list of (URL, text) pair".
    case K::url_text_pair: base = "(URL, text) pair"; break;
    // The one case whose text comes from the value and not from the kind. t.name is meaningful for
    // named types alone; the other kinds leave it empty. named("ThreadData") therefore reads
    // "ThreadData", which makes the record name in the table the exact text shown.
    case K::named: base = std::string(t.name); break;
  }
  // The prefix goes on after the switch so that it applies to any kind alike, records included.
  // The noun is not put in the plural: list(kText) gives "list of text" and
  // list(named("ServerModelInfo")) gives "list of ServerModelInfo".
  return t.list ? "list of " + base : base;
}

// Builds the text from the inside out: the main type first, then the null suffix, then the second
// form. The inner calls pass a ParamType and so pick the overload above; this function never calls
// itself.
std::string type_text(const ResultType& t) {
  // Must come first. A result with none set still carries a default type, whose kind is text, so
  // without this early return kNothing would be described as "text", as if the command answered a
  // string.
  if (t.none) return "nothing";
  // The suffix belongs to the main type, not to the second form. or_null(kU32), the answer of
  // get_model_unload_time, gives "u32 or null" here and is returned unchanged by the next line,
  // since it has no second form.
  std::string text = t.nullable ? type_text(t.type) + " or null" : type_text(t.type);
  // The optional is tested before it is dereferenced; reading an empty one would be undefined
  // behaviour. For pause_download, text is "StatusAnswer" and the second form is DownloadRefusal,
  // so the result is "StatusAnswer, or DownloadRefusal".
  return t.otherwise ? text + ", or " + type_text(*t.otherwise) : text;
}

namespace {

using K = ParamType::Kind;
using F = Family;
using M = Mode;

// These constants set the kind alone; list stays false and name stays empty by the defaults in
// ParamType. They serve parameters, answers and errors alike: kText is the type of many keys and
// also the error type of commands such as add_log that reject with plain text. Whether a key may
// be missing is not part of the type but a flag of the Param that uses it.
constexpr ParamType kText{K::text};
constexpr ParamType kBool{K::boolean};
// An unsigned 8-bit value holds 0 to 255. The table uses it for the creativity key of add_agent
// and update_agent, so widening the range of that key means changing both rows together.
constexpr ParamType kU8{K::u8};
constexpr ParamType kU32{K::u32};
// Used for answers that are counts, those of count_workspace_files and export_feedback_json; no
// parameter in the table has this type.
constexpr ParamType kU64{K::u64};
// Kept apart from kU64 because its width follows the address size of the build: a 32-bit build
// accepts a smaller range than a 64-bit one. messageIndex of create_subthread_from_messages is the
// parameter that uses it.
constexpr ParamType kSize{K::size};
constexpr ParamType kF64{K::f64};
// Carries a value of any shape, so the signature promises nothing about its contents and the
// command's body has to check them. When such a parameter is optional, as metadata is in add_log,
// an explicit null counts as absent and the body cannot tell the two apart. It is also the error
// type of most rows.
constexpr ParamType kJson{K::json};
// Not each key that names a file has this type. docPath in ingest_document does, while modelPath
// in extract_n_ctx_train_from_gguf_command and filePath in read_file_bytes are declared as plain
// text. Go by the row and not by the key when changing how paths are read.
constexpr ParamType kPath{K::path};
// Choosing this over kText moves the check in front of the body: a string that does not parse as
// an absolute URL is refused while the arguments are read. init_client asks for that with
// dashboardUrl. convert_to_core_url takes its url as kText instead, so its body has to cope with
// strings that are not absolute URLs.
constexpr ParamType kUrl{K::url};
constexpr ParamType kUrlTextPair{K::url_text_pair};

// Makes the type of a record that another module knows how to read. The name is a view and is not
// copied, and it ends up in a table that lives as long as the program, so pass a string literal; a
// view of a temporary string would dangle. The spelling matters too, as it is the only thing in
// the type that tells one record from another.
constexpr ParamType named(std::string_view name) { return {K::named, false, name}; }
// Wraps an element type as a JSON array of it, and takes plain kinds and records alike, as in
// list(kText) or list(named("ModelType")). Being a list is a single flag, so lists do not nest:
// list(list(kText)) equals list(kText), and an array of arrays cannot be expressed this way.
constexpr ParamType list(ParamType t) {
  // Changes the function's own copy, as t is passed by value. The shared constant given as the
  // argument, such as kText, keeps its flag at false and can be used as a plain type in the next
  // parameter of the same row.
  t.list = true;
  return t;
}

// The plain case: one form, never null, never nothing, because the other members of ResultType
// keep their defaults. It builds the error column as well as the answer column, so answer(kJson)
// in the last type of a row means that the command rejects with a JSON value.
constexpr ResultType answer(ParamType t) { return {t}; }
// For answers where having no value is a normal outcome and not a failure. get_full_thread_object
// uses it, so its caller must expect JSON null from a call that was resolved, and not only a
// rejection.
constexpr ResultType or_null(ParamType t) { return {t, true}; }
// For commands that resolve the call with one of two records. cancel_download answers StatusAnswer
// or DownloadRefusal, and both reach the caller as a success, so the caller has to look at the
// record to tell them apart. The members are named in the initializer because otherwise comes
// after nullable and none, which are skipped and keep their false defaults. Named members must
// follow their declaration order, so reordering ResultType can break this line.
constexpr ResultType either(ParamType t, ParamType otherwise) { return {.type = t, .otherwise = otherwise}; }
// For the answer column: the command resolves with JSON null. Its type member still holds the
// default kind text and says nothing, so code that reads a ResultType has to test none before it
// looks at type.
constexpr ResultType kNothing{.none = true};
// The same value as kNothing under a second name, used in the error column. There it means that
// the body has no way to reject; reading the arguments can still fail before the body runs. In the
// table it goes with sync commands such as detect_language and is_debug_mode.
constexpr ResultType kNeverFails{.none = true};

// Inject is a scoped enum, which has neither an implicit conversion to a number nor an operator |,
// so its values are turned into plain bytes before they are combined. The seven flags together
// make 127; one more flag, 128, still fits in the byte, and a ninth would need a wider type here,
// in the enum and in Signature::injected.
constexpr std::uint8_t bit(Inject i) { return static_cast<std::uint8_t>(i); }
// These flags are joined with | in a row's injected column, and 0 there means that the host
// supplies nothing. kAppDb | kModelEngine is 4 | 32 = 36. The | yields an int, and storing it in
// the 8-bit member inside braces compiles because the operands are constants and the result fits;
// with operands that are not constants the same row would be refused as a narrowing conversion.
constexpr std::uint8_t kApp = bit(Inject::app);
// Requested by rows whose body needs the calling window. Several of them also take a key that
// names an event target: streamEventChannel in stream_chat_command and
// generate_agent_instructions_command, eventTag in the three commands that upload or replace a
// file from a path.
constexpr std::uint8_t kWindow = bit(Inject::window);
constexpr std::uint8_t kAppDb = bit(Inject::app_database);
constexpr std::uint8_t kVectorDb = bit(Inject::vector_store);
// The sole injected value of each dashboard administration row. Most of those rows also take a
// token key, which the caller passes as an ordinary argument; the flag does not supply it.
constexpr std::uint8_t kDashboardClient = bit(Inject::dashboard_client);
constexpr std::uint8_t kModelEngine = bit(Inject::model_engine);
// Marks a dependency and not a family: get_and_sync_dashboard and get_available_resources are
// dashboard commands and request it, while validate_extension is an extension command and requests
// nothing.
constexpr std::uint8_t kExtensionManager = bit(Inject::extension_manager);

// Each row fills Signature by position: name, position, family, mode, params, injected, result,
// error and an optional doc. Result and error have the same type, so swapping them compiles and
// silently changes the contract. Positions are written by hand and run from 1 to 153 without gaps,
// so a row sits at index position - 1; inserting one means renumbering all rows after it. Core
// takes 1 to 61, dashboard administration 62 to 110, dashboard 111 to 142, extension 143 to 153.
// Names must stay distinct, because calls are matched by exact name.
std::vector<Signature> build() {
  // Families stand together in registration order: core, dashboard
  // administration, dashboard, extension.
  return {
      {"add_log", 1, F::core, M::sync, {{"message", kText}, {"metadata", kJson, true}}, 0, kNothing, answer(kText), " Add a log entry from JavaScript side\n This command automatically adds \"side\": \"js\" to the metadata"},
      {"cancel_download", 2, F::core, M::async, {{"downloadId", kText}}, kApp, either(named("StatusAnswer"), named("DownloadRefusal")), answer(kJson)},
      {"check_model_downloaded", 3, F::core, M::async, {{"downloadEntry", named("ModelDownloadEntry")}}, kApp, either(named("DownloadedState"), named("ApiModelState")), answer(kJson), " Check if a model is already downloaded (file exists on disk)\n Returns true if the model file exists, false otherwise"},
      {"clear_logs", 4, F::core, M::sync, {}, 0, kNothing, answer(kText), " Clear all log entries from the in-memory logstore"},
      {"convert_to_core_url", 5, F::core, M::sync, {{"url", kText}}, 0, answer(kText), answer(kJson)},
      {"create_feedback_entry", 6, F::core, M::async, {{"entry", named("SimpleFeedbackEntry")}, {"token", kText}, {"workspaceId", kText}, {"groupId", kText, true}}, kDashboardClient, answer(kText), answer(kText)},
      {"create_subthread_from_messages", 7, F::core, M::async, {{"parentThreadId", kText}, {"messageIndex", kSize}, {"workspaceId", kText, true}}, kAppDb, answer(named("ThreadData")), answer(kText)},
      {"create_summarized_subthread", 8, F::core, M::async, {{"modelId", kText}, {"parentThreadId", kText}, {"workspaceId", kText, true}, {"force", kBool, true}}, kAppDb | kModelEngine, answer(named("SummarizationResult")), answer(kText), " Create a subthread from a parent thread by summarizing older messages\n\n This command:\n 1. Checks if the parent thread needs summarization (unless force=true)\n 2. If needed (or forced), summarizes older messages while preserving recent ones\n 3. Creates a new subthread containing the summary + recent messages\n 4. Returns the subthread ID so the UI can redirect to it"},
      {"create_text_only_conversation_copy", 9, F::core, M::async, {{"parentThreadId", kText}, {"workspaceId", kText, true}}, kAppDb, answer(named("ThreadData")), answer(kText)},
      {"delete_all_data", 10, F::core, M::sync, {}, kApp, answer(named("StatusAnswer")), answer(kJson)},
      {"delete_dashboard_login", 11, F::core, M::async, {{"url", kUrl}}, kAppDb, kNothing, answer(kJson)},
      {"delete_document", 12, F::core, M::async, {{"docPath", kPath}}, kVectorDb, kNothing, answer(kText)},
      {"delete_thread", 13, F::core, M::async, {{"threadId", kText}}, kAppDb, kNothing, answer(kJson), " Delete a thread and clean up any orphaned child threads\n (threads whose parent no longer exists)"},
      {"detect_language", 14, F::core, M::sync, {{"text", kText}}, 0, answer(kText), kNeverFails},
      {"extract_n_ctx_train_from_gguf_command", 15, F::core, M::async, {{"modelPath", kText}}, 0, either(named("NCtxTrainFound"), named("NCtxTrainMissing")), answer(kJson), " Extract the training context window size (n_ctx_train) from a GGUF file.\n Returns the n_ctx_train value if found, or null if not found or if there's an error."},
      {"fetch_server_models", 16, F::core, M::async, {{"address", kText}, {"apiKey", kText, true}}, 0, answer(list(named("ServerModelInfo"))), answer(kJson), " Fetches the list of available models from an OpenAI-compatible API server.\n\n Calls `GET {address}/models` with an optional Bearer token.\n Returns a list of model IDs and their owners."},
      {"get_cross_dashboard_workspaces", 17, F::core, M::async, {}, kAppDb, answer(list(named("CrossDashboardWorkspace"))), answer(kJson)},
      {"get_document_names", 18, F::core, M::async, {}, kVectorDb, answer(list(kText)), answer(kText)},
      {"get_full_thread_object", 19, F::core, M::async, {{"threadId", kText}}, kAppDb, or_null(named("ThreadData")), answer(kJson)},
      {"get_installation_diagnostics", 20, F::core, M::async, {}, kApp, answer(named("InstallationDiagnostics")), answer(kText)},
      {"get_internal_model_library_state_command", 21, F::core, M::async, {}, 0, answer(list(named("InternalModelLibraryEntry"))), answer(kJson)},
      {"get_llm_attributes", 22, F::core, M::async, {{"modelId", kText}}, kModelEngine, answer(list(named("LlmAttribute"))), answer(kJson)},
      {"get_kavlo_onboarding_models", 23, F::core, M::async, {{"contextLimit", kU32, true}}, 0, answer(named("KavloOnboardingResponse")), answer(kText)},
      {"get_local_dashboard_url", 24, F::core, M::sync, {}, 0, answer(kText), kNeverFails},
      {"get_logs", 25, F::core, M::sync, {}, 0, answer(kText), answer(kText), " Get all logs as a formatted string"},
      {"get_model_library_state_command", 26, F::core, M::async, {{"models", list(named("ModelLibraryStateInput"))}}, kApp | kModelEngine, answer(list(named("ModelLibraryStateEntry"))), answer(kJson)},
      {"get_model_unload_time", 27, F::core, M::sync, {}, 0, or_null(kU32), kNeverFails},
      {"get_models_folder_path", 28, F::core, M::sync, {}, kApp, answer(named("ModelsFolderPath")), answer(kJson)},
      {"get_password", 29, F::core, M::async, {{"url", kUrl}}, kAppDb, answer(kText), answer(kJson)},
      {"get_secrets_with_blanked_passwords", 30, F::core, M::async, {}, kAppDb, answer(named("Secrets")), answer(kJson)},
      {"get_settings", 31, F::core, M::async, {}, kAppDb, answer(kJson), answer(kJson)},
      {"get_system_info", 32, F::core, M::sync, {}, 0, answer(named("SystemInfo")), kNeverFails},
      {"get_thread_list", 33, F::core, M::async, {{"searchQuery", kText, true}, {"workspaceId", kText, true}, {"groupIds", list(kText), true}}, kAppDb, answer(list(named("ThreadData"))), answer(kJson)},
      {"generate_agent_instructions_command", 34, F::core, M::async, {{"modelId", kText}, {"systemPrompt", kText}, {"prompt", kText}, {"extraOptions", kJson, true}, {"streamEventChannel", kText, true}}, kWindow | kModelEngine, answer(named("StatusAnswer")), answer(kJson)},
      {"http_download_command", 35, F::core, M::async, {{"urlAndOutputNames", list(kUrlTextPair)}, {"persistFolder", kText}}, kApp | kWindow, answer(named("StatusAnswer")), answer(kJson)},
      {"ingest_document", 36, F::core, M::async, {{"docPath", kPath}, {"maxChunkSize", kU32}, {"mode", named("DocumentIngestionMode"), true}}, kApp | kVectorDb, kNothing, answer(kJson)},
      {"jwt_check", 37, F::core, M::async, {{"username", kText}, {"password", kText}, {"dashboardUrl", kUrl}, {"token", kText}}, 0, answer(kText), answer(kJson)},
      {"init_model_status", 38, F::core, M::async, {}, kModelEngine | kWindow, answer(named("StatusAnswer")), answer(kJson)},
      {"is_debug_mode", 39, F::core, M::sync, {}, 0, answer(kBool), kNeverFails},
      {"is_toolcalling_supported", 40, F::core, M::async, {{"modelId", kText}, {"thread", named("ThreadData")}, {"extraOptions", kJson, true}}, kModelEngine, answer(named("ToolcallingSupportStatus")), answer(kJson)},
      {"list_active_downloads", 41, F::core, M::async, {}, 0, answer(list(named("DownloadStateEvent"))), answer(kText)},
      {"list_local_models", 42, F::core, M::sync, {{"persistFolder", kText}}, kApp, answer(named("LocalModelFiles")), answer(kJson)},
      {"new_thread", 43, F::core, M::async, {{"workspaceId", kText, true}, {"parentThreadId", kText, true}, {"extensionContext", kJson, true}, {"groupIds", list(kText), true}}, kAppDb, answer(named("ThreadData")), answer(kText)},
      {"ocr_document", 44, F::core, M::async, {{"request", named("OcrDocumentRequest")}}, kApp, answer(named("OcrDocumentResponse")), answer(kJson)},
      {"pause_download", 45, F::core, M::async, {{"downloadId", kText}}, kApp, either(named("StatusAnswer"), named("DownloadRefusal")), answer(kJson)},
      {"prepare_local_gguf_model", 46, F::core, M::sync, {{"filePath", kText}, {"moveToModelsFolder", kBool}}, kApp, answer(named("ImportedModelFile")), answer(kJson)},
      {"purge_persist_folder", 47, F::core, M::sync, {{"persistFolder", kText}}, kApp, answer(named("StatusAnswer")), answer(kJson)},
      {"read_file_as_base64", 48, F::core, M::async, {{"filePath", kPath}}, 0, answer(kText), answer(kText)},
      {"resolve_kavlo_download_url", 49, F::core, M::async, {{"repo", kText}, {"budgetGb", kF64}}, 0, or_null(named("OnboardingModelAssetBundle")), answer(kText)},
      {"resume_download", 50, F::core, M::async, {{"downloadId", kText}}, kApp, either(named("StatusAnswer"), named("DownloadRefusal")), answer(kJson)},
      {"retry_download", 51, F::core, M::async, {{"downloadId", kText}}, kApp, either(named("StatusAnswer"), named("DownloadRefusal")), answer(kJson)},
      {"set_builtin_tool_enabled", 52, F::core, M::async, {{"toolId", kText}, {"enabled", kBool}}, kAppDb, kNothing, answer(kJson), " Set the enabled state for a specific builtin tool"},
      {"set_model_command", 53, F::core, M::async, {{"modelId", kText}, {"modelRef", named("ModelDownloadEntry")}, {"extraSettings", kJson, true}, {"autoload", kBool, true}}, kApp | kModelEngine | kAppDb, answer(named("StatusAnswer")), answer(kJson)},
      {"set_settings", 54, F::core, M::async, {{"json", kJson}}, kAppDb, kNothing, answer(kJson)},
      {"stop_download", 55, F::core, M::async, {{"filename", kText}, {"deleteFile", kBool}}, kApp, either(named("StoppedDownload"), named("DownloadRefusal")), answer(kJson)},
      {"stop_generation", 56, F::core, M::async, {{"modelId", kText}}, kModelEngine, answer(named("StatusAnswer")), answer(kJson)},
      {"store_dashboard_login", 57, F::core, M::async, {{"url", kUrl}, {"login", named("DashboardLogin")}}, kAppDb, kNothing, answer(kJson)},
      {"stream_chat_command", 58, F::core, M::async, {{"modelId", kText}, {"extraOptions", kJson, true}, {"thread", named("ThreadData")}, {"prompt", kText}, {"withDocuments", named("DocumentRetrievalSettings"), true}, {"streamEventChannel", kText, true}}, kWindow | kModelEngine | kVectorDb, answer(named("StatusAnswer")), answer(kJson)},
      {"sync_downloadable_models", 59, F::core, M::async, {{"models", list(named("ModelDownloadEntry"))}, {"isAutoDownloading", kBool}, {"descriptor", named("DownloadDescriptor"), true}, {"dashboardToken", kText, true}}, kApp | kDashboardClient, answer(named("StartedDownload")), answer(kJson)},
      {"unload_model_command", 60, F::core, M::async, {{"modelId", kText}}, kModelEngine, answer(named("StatusAnswer")), answer(kJson)},
      {"update_thread", 61, F::core, M::async, {{"thread", named("ThreadData")}}, kAppDb, kNothing, answer(kJson)},
      {"add_agent", 62, F::dashboard_admin, M::async, {{"name", kText}, {"description", kText}, {"instructions", kText}, {"creativity", kU8}, {"workspaceId", kText}, {"token", kText}, {"tools", list(kText)}}, kDashboardClient, answer(named("CreatedAgentAnswer")), answer(kJson)},
      {"add_extension", 63, F::dashboard_admin, M::async, {{"workspaceId", kText}, {"extension", named("DashboardExtensionInput")}, {"token", kText}}, kDashboardClient, answer(named("CreatedIdAnswer")), answer(kJson)},
      {"add_model", 64, F::dashboard_admin, M::async, {{"downloadEntry", named("ModelDownloadEntry")}, {"name", kText}, {"workspaceId", kText}, {"groupIds", list(kText)}, {"modelType", list(named("ModelType"))}, {"token", kText}, {"extraConfig", kJson}, {"location", kText}, {"safetyLevel", kText}}, kDashboardClient, answer(named("CreatedModelAnswer")), answer(kJson)},
      {"add_role", 65, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"name", kText}, {"permissions", list(kText)}}, kDashboardClient, answer(named("CreatedRoleAnswer")), answer(kJson)},
      {"add_server", 66, F::dashboard_admin, M::async, {{"name", kText}, {"address", kText}, {"apiKey", kText}, {"workspaceId", kText}, {"token", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"add_tool", 67, F::dashboard_admin, M::async, {{"name", kText}, {"description", kText}, {"toolType", kText}, {"configJson", kText}, {"workspaceId", kText}, {"token", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"add_user_to_group", 68, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"userId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"assign_role_to_user", 69, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"roleId", kText}, {"userId", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"create_artifact_endpoint", 70, F::dashboard_admin, M::async, {{"token", kText}, {"payload", named("CreateArtifactEndpointPayload")}}, kDashboardClient, answer(named("CreatedIdAnswer")), answer(kJson)},
      {"create_workspace", 71, F::dashboard_admin, M::async, {{"token", kText}, {"name", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"delete_agent", 72, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"agentId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_extension", 73, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"dashboardExtensionId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_artifact", 74, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"artifactId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_artifact_endpoint", 75, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"endpointId", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"delete_group", 76, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_invite", 77, F::dashboard_admin, M::async, {{"token", kText}, {"inviteId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_model", 78, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"modelId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_role", 79, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"roleId", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"delete_server", 80, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"serverId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_tool", 81, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"toolId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_workspace", 82, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"invite_user", 83, F::dashboard_admin, M::async, {{"token", kText}, {"inviteObj", named("InviteUserObj")}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"list_artifact_endpoints", 84, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}}, kDashboardClient, answer(named("ArtifactEndpointsAnswer")), answer(kJson)},
      {"list_artifacts", 85, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}}, kDashboardClient, answer(named("ArtifactsAnswer")), answer(kJson)},
      {"link_agent", 86, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"agentId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"link_extension", 87, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"dashboardExtensionId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"link_model", 88, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"modelId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"link_tool", 89, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"toolId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"link_workspace_folder_to_group", 90, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"folderId", kText}, {"groupId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"remove_user_from_group", 91, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"userId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"remove_user_from_workspace", 92, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"userId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"remove_role_from_user", 93, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"roleId", kText}, {"userId", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"rename_group", 94, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"newName", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"rename_workspace", 95, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"newName", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"set_active_artifact_endpoint", 96, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"endpointId", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"set_group_member_permissions", 97, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"userId", kText}, {"permissions", list(kText)}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"unlink_agent", 98, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"agentId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"unlink_extension", 99, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"dashboardExtensionId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"unlink_model", 100, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"modelId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"unlink_tool", 101, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"toolId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"unlink_workspace_folder_from_group", 102, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"folderId", kText}, {"groupId", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"update_agent", 103, F::dashboard_admin, M::async, {{"agentId", kText}, {"name", kText}, {"description", kText}, {"instructions", kText}, {"creativity", kU8}, {"workspaceId", kText}, {"token", kText}, {"tools", list(kText)}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"update_extension", 104, F::dashboard_admin, M::async, {{"workspaceId", kText}, {"dashboardExtensionId", kText}, {"extension", named("DashboardExtensionInput")}, {"token", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"update_artifact_endpoint", 105, F::dashboard_admin, M::async, {{"token", kText}, {"payload", named("UpdateArtifactEndpointPayload")}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"update_group_settings", 106, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"groupId", kText}, {"allowLocalMessageRetentionOnRemoval", kBool}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"update_model", 107, F::dashboard_admin, M::async, {{"modelId", kText}, {"downloadEntry", named("ModelDownloadEntry")}, {"name", kText}, {"workspaceId", kText}, {"modelType", list(named("ModelType"))}, {"token", kText}, {"extraConfig", kJson}, {"location", kText}, {"safetyLevel", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"update_role", 108, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"roleId", kText}, {"name", kText}, {"permissions", list(kText)}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"update_server", 109, F::dashboard_admin, M::async, {{"token", kText}, {"workspaceId", kText}, {"serverId", kText}, {"name", kText}, {"address", kText}, {"apiKey", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"update_tool", 110, F::dashboard_admin, M::async, {{"toolId", kText}, {"name", kText}, {"description", kText}, {"toolType", kText}, {"configJson", kText}, {"workspaceId", kText}, {"token", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"accept_invite", 111, F::dashboard, M::async, {{"token", kText}, {"inviteId", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"add_group", 112, F::dashboard, M::async, {{"token", kText}, {"name", kText}, {"workspaceId", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"change_password", 113, F::dashboard, M::async, {{"token", kText}, {"currentPassword", kText}, {"newPassword", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"count_workspace_files", 114, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"parentId", kText, true}, {"pathPrefix", kText, true}, {"recursive", kBool}}, kDashboardClient, answer(kU64), answer(kText)},
      {"create_artifact_download_link", 115, F::dashboard, M::async, {{"token", kText}, {"artifactId", kText}}, kDashboardClient, answer(named("DownloadLinkAnswer")), answer(kJson)},
      {"create_workspace_file_download_link", 116, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"fileId", kText}}, kDashboardClient, answer(named("DownloadLinkAnswer")), answer(kJson)},
      {"create_workspace_folder", 117, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"parentId", kText, true}, {"name", kText}, {"visibility", kText, true}}, kDashboardClient, answer(named("CreatedFolderAnswer")), answer(kJson)},
      {"delete_dashboard_feedback", 118, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"feedbackId", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"delete_workspace_file", 119, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"fileId", kText}, {"recursive", kBool, true}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"delete_user", 120, F::dashboard, M::async, {{"token", kText}}, kDashboardClient, answer(named("StatusAnswer")), answer(kJson)},
      {"export_feedback_json", 121, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"outputPath", kText}}, kDashboardClient, answer(kU64), answer(kJson)},
      {"forgot_password", 122, F::dashboard, M::async, {{"email", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"get_and_sync_dashboard", 123, F::dashboard, M::async, {{"token", kText, true}}, kDashboardClient | kAppDb | kExtensionManager, answer(named("DashboardSyncedState")), answer(kJson)},
      {"get_available_resources", 124, F::dashboard, M::async, {{"token", kText, true}}, kDashboardClient | kAppDb | kExtensionManager, answer(named("GetAvailableResourcesReplyHighLevel")), answer(kJson)},
      {"get_dashboard_feedback", 125, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}}, kDashboardClient, answer(list(named("FeedbackEntryHighLevel"))), answer(kJson)},
      {"get_user_info", 126, F::dashboard, M::async, {{"token", kText}}, kDashboardClient, answer(named("UserInfoHighLevel")), answer(kJson)},
      {"init_client", 127, F::dashboard, M::async, {{"dashboardUrl", kUrl}}, kDashboardClient, answer(named("InitClientAnswer")), answer(kJson)},
      {"leave_workspace", 128, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"list_workspace_files", 129, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"parentId", kText, true}, {"pathPrefix", kText, true}, {"recursive", kBool}}, kDashboardClient, answer(named("WorkspaceFilesAnswer")), answer(kJson)},
      {"login", 130, F::dashboard, M::async, {{"loginObj", named("LoginObj")}}, kDashboardClient, answer(kText), answer(kJson)},
      {"move_workspace_file", 131, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"fileId", kText}, {"newParentId", kText, true}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"read_file_bytes", 132, F::dashboard, M::async, {{"filePath", kText}}, kApp, answer(named("ReadFileBytesReply")), answer(kText)},
      {"register", 133, F::dashboard, M::async, {{"registerObj", named("RegisterUserObj")}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"reject_invite", 134, F::dashboard, M::async, {{"token", kText}, {"inviteId", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"rename_workspace_file", 135, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"fileId", kText}, {"newName", kText}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"resend_activation_email", 136, F::dashboard, M::async, {{"token", kText}}, kDashboardClient, answer(named("StandardReply")), answer(kJson)},
      {"search_user", 137, F::dashboard, M::async, {{"token", kText}, {"username", kText, true}}, kDashboardClient, answer(named("UsersList")), answer(kJson)},
      {"test_dashboard_online", 138, F::dashboard, M::async, {}, kDashboardClient, answer(kBool), answer(kJson)},
      {"replace_workspace_file_from_path", 139, F::dashboard, M::async, {{"filePath", kText}, {"filename", kText}, {"workspaceId", kText}, {"fileId", kText}, {"token", kText}, {"eventTag", kText}}, kDashboardClient | kWindow, answer(named("WorkspaceFileUploadAnswer")), answer(kJson)},
      {"upload_file_from_path", 140, F::dashboard, M::async, {{"filePath", kText}, {"filename", kText}, {"workspaceId", kText}, {"groupId", kText, true}, {"token", kText}, {"eventTag", kText}}, kDashboardClient | kWindow, answer(named("ArtifactUploadAnswer")), answer(kJson)},
      {"upload_workspace_file_from_path", 141, F::dashboard, M::async, {{"filePath", kText}, {"filename", kText}, {"workspaceId", kText}, {"parentId", kText, true}, {"visibility", kText, true}, {"token", kText}, {"eventTag", kText}}, kDashboardClient | kWindow, answer(named("WorkspaceFileUploadAnswer")), answer(kJson)},
      {"update_workspace_file_permissions", 142, F::dashboard, M::async, {{"token", kText}, {"workspaceId", kText}, {"fileId", kText}, {"permissions", kU32}}, kDashboardClient, answer(named("ReplyAnswer")), answer(kJson)},
      {"list_extensions", 143, F::extension, M::async, {}, kExtensionManager, answer(list(named("ExtensionInfo"))), answer(kText)},
      {"get_extension_info", 144, F::extension, M::async, {{"extensionId", kText}}, kExtensionManager, answer(named("ExtensionInfo")), answer(kText)},
      {"get_extension_base_url", 145, F::extension, M::async, {}, kExtensionManager, answer(kText), answer(kText)},
      {"validate_extension", 146, F::extension, M::async, {{"path", kText}}, 0, answer(named("ValidationReport")), answer(kText)},
      {"preview_dashboard_extension_manifest", 147, F::extension, M::async, {{"packageUrl", kText}}, 0, answer(named("DashboardExtensionDistributionManifest")), answer(kText)},
      {"install_dashboard_extension", 148, F::extension, M::async, {{"extension", named("DashboardExtensionInstallRequest")}}, kExtensionManager, answer(named("ExtensionInfo")), answer(kText)},
      {"install_developer_extension_from_path", 149, F::extension, M::async, {{"sourcePath", kText}}, kExtensionManager, answer(named("ExtensionInfo")), answer(kText)},
      {"refresh_extensions", 150, F::extension, M::async, {}, kExtensionManager, kNothing, answer(kText)},
      {"uninstall_extension", 151, F::extension, M::async, {{"extensionId", kText}}, kExtensionManager, kNothing, answer(kText)},
      {"extension_invoke", 152, F::extension, M::async, {{"extensionId", kText}, {"command", kText}, {"args", kJson}, {"dashboardToken", kText, true}}, kApp | kWindow | kExtensionManager | kAppDb | kVectorDb | kDashboardClient, answer(kJson), answer(kText)},
      {"extension_invoke_native", 153, F::extension, M::async, {{"extensionId", kText}, {"functionName", kText}, {"args", kJson}}, kExtensionManager, answer(kJson), answer(kText)},
  };
}

}  // namespace

// Returns a reference to one shared vector, so callers may keep the reference or pointers to rows
// while the program runs, and comparing row addresses is meaningful. The vector is const and is
// not changed after it is built, so threads can read it at the same time without a lock.
const std::vector<Signature>& signatures() {
  // A function-local static is built on the first call, and the language makes other threads wait
  // until that is done. This also lets code that runs during static initialization in another
  // source file call signatures() without depending on the order in which files are initialized.
  // If build() throws, for example when memory runs out, the static counts as not built and the
  // next call tries again.
  static const std::vector<Signature> all = build();
  return all;
}

}  // namespace olv::command_bindings

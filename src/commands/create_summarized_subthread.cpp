#include "src/commands/chat_document_context.h"
#include "src/commands/stream_chat_command.h"
#include "src/commands/summary_commands.h"
#include "src/commands/thread_store.h"
#include "src/context_summarizer/context_summarizer.h"
#include "src/db/store_db_utils.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/request_settings.h"

namespace olv::commands {
namespace {

using command_bindings::fail;

db::chat::Message text_message(std::string role, std::string text) {
  db::chat::Message message;
  message.role = std::move(role);
  message.content.push_back(db::chat::Text{std::move(text)});
  return message;
}

SummarizationResult not_summarized(std::uint64_t original_message_count) {
  return {.was_summarized = false, .original_message_count = original_message_count};
}

}  // namespace

OLV_JSON_FIELDS_IO(SummarizationResult)

command_bindings::Answer create_summarized_subthread(command_bindings::CommandContext& ctx,
                                                     const command_bindings::Args& args) {
  // Held until the answer, the model's summary included.
  auto db = ctx.state.app_db->read();
  if (!db->has_value()) return fail(std::string(thread_store::kDatabaseUnavailable));
  const docstore::Session session = (*db)->new_session();

  const docstore::RecordId parent_id = db::parse_record_id(args.get<std::string>("parentThreadId"), "thread");
  auto loaded_parent = thread_store::load_thread(session.table(parent_id.table), parent_id);
  if (!loaded_parent) return fail("failed to get parent thread: " + loaded_parent.error());
  if (!*loaded_parent) return fail("parent thread not found");
  const db::chat::StoredThread& parent = **loaded_parent;

  const bool force = args.get<std::optional<bool>>("force").value_or(false);
  const std::uint64_t n = parent.messages.size();
  if (!force && n <= kSummarizeAboveMessages) return json::to_ordered(not_summarized(n));

  const std::string model_id = args.get<std::string>("modelId");
  model_engine::ModelEngine& engine = *ctx.state.model_engine;
  auto llm = engine.get_llm(model_id);
  if (!llm) return fail("can't get LLM: " + llm.error().message);
  model_engine::OlvLlm& backend = **llm;
  if (!backend.is_loaded()) {
    if (auto loaded = engine.load_llm(model_id, std::nullopt); !loaded) {
      return fail("can't load LLM: " + loaded.error().message);
    }
  }

  // The context window a chat request on the parent would have.
  auto registered = engine.get_llm_settings(model_id);
  if (!registered) return fail("can't get LLM: " + registered.error().message);
  json::Value settings = model_engine::merge_json_values(*registered, parent.model_settings);
  model_engine::sanitize_token_window(settings);
  model_engine::fill_token_window(settings, backend);
  auto context_size = backend.get_max_token_length(settings);
  if (!context_size) return fail("get_max_token_length error: " + context_size.error().message);

  const context_summarizer::ContextSummarizer summarizer{};
  // Held to the threshold as the chat held it: with the system prompt and
  // tools a request on the parent sends (its documents counted by name, as
  // no store is at hand, and with no prompt of its own).
  std::uint32_t request_tokens = 0;
  if (!force) {
    db::chat::StoredThread request = parent;
    request.settings.system_prompt = request_system_prompt(parent, conversation_language(parent, ""),
                                                           build_document_list(parent.files, nullptr), nullptr);
    auto overhead = backend.get_request_overhead(request, "", settings);
    if (!overhead) return fail("summarization failed: " + overhead.error().message);
    request_tokens = *overhead;
  }
  auto prepared = force ? summarizer.force_summarize_all(parent, backend, *context_size)
                        : summarizer.prepare_thread_for_chat(parent, backend, *context_size, request_tokens);
  if (!prepared) {
    return fail((force ? "force summarization failed: " : "summarization failed: ") + prepared.error().message);
  }
  if (!prepared->was_summarized) return json::to_ordered(not_summarized(prepared->original_message_count));

  const std::string summary = prepared->summary.value_or("");
  db::chat::StoredThread child;
  child.title = "Summary (" + std::to_string(prepared->summarized_message_count) + " \u2192 " +
                std::to_string(prepared->kept_messages.size()) + ")";
  child.messages.push_back(
      text_message("user", "Previous conversation summary:\n" + summary + "\n\n---\nRecent messages follow:"));
  child.messages.push_back(
      text_message("assistant", "I understand. I'll continue our conversation with this context in mind."));
  child.messages.insert(child.messages.end(), prepared->kept_messages.begin(), prepared->kept_messages.end());
  child.settings = prepared->thread_settings;
  child.model_settings = parent.model_settings;
  child.original_agent_id = parent.original_agent_id;
  if (auto workspace = args.get<std::optional<std::string>>("workspaceId")) {
    child.workspace_id = db::parse_record_id(*workspace, "workspace");
  }
  child.parent_thread_id = parent_id;

  auto created = thread_store::create_and_read_back(session, std::move(child),
                                                    {.create_error = "create summarized subthread error: ",
                                                     .select_error = "select created summarized subthread error: ",
                                                     .missing = "failed to create subthread"});
  if (!created) return fail(std::move(created.error()));

  return json::to_ordered(SummarizationResult{.was_summarized = true,
                                              .subthread_id = (*created)["id"].get<std::string>(),
                                              .original_message_count = prepared->original_message_count,
                                              .summarized_message_count = prepared->summarized_message_count,
                                              .summary_text = prepared->summary});
}

}  // namespace olv::commands

#include <span>

#include "platform/log/log.h"
#include "src/commands/chat_document_context.h"
#include "src/commands/chat_fit.h"
#include "src/commands/model_engine_commands.h"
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

constexpr std::string_view kSummaryLog = "commands::create_summarized_subthread";

db::chat::Message text_message(std::string role, std::string text) {
  db::chat::Message message;
  message.role = std::move(role);
  message.content.push_back(db::chat::Text{std::move(text)});
  return message;
}

SummarizationResult not_summarized(std::uint64_t original_message_count) {
  return {.was_summarized = false, .original_message_count = original_message_count};
}

// The parent's documents as a chat on it lists them for its system prompt.
// Not waited for: the chat may hold the store while a tool waits for the
// database this command holds; a busy store counts no chunks.
std::vector<DocumentInfo> parent_documents(const state::VectorDbSlot& slot, const std::vector<std::string>& files) {
  if (!slot) return build_document_list(files, nullptr);
  auto store = slot->try_read();
  if (!store || !(*store)->has_value()) return build_document_list(files, nullptr);
  const auto documents = vector_store_documents((*store)->value());
  return build_document_list(files, documents.get());
}

}  // namespace

db::chat::StoredThread summarised_child(const db::chat::StoredThread& parent,
                                        const context_summarizer::PreparedThread& prepared) {
  db::chat::StoredThread child;
  child.title = "Summary (" + std::to_string(prepared.summarized_message_count) + " \u2192 " +
                std::to_string(prepared.kept_messages.size()) + ")";
  child.messages.push_back(text_message(
      "user", "Previous conversation summary:\n" + prepared.summary.value_or("") + "\n\n---\nRecent messages follow:"));
  child.messages.push_back(
      text_message("assistant", "I understand. I'll continue our conversation with this context in mind."));
  child.messages.insert(child.messages.end(), prepared.kept_messages.begin(), prepared.kept_messages.end());
  child.settings = prepared.thread_settings;
  child.model_settings = parent.model_settings;
  child.original_agent_id = parent.original_agent_id;
  return child;
}

OLV_JSON_FIELDS_IO(SummarizationResult)

namespace {

// Stores the child of `prepared`, or answers that nothing was summarised.
command_bindings::Answer store_child(const command_bindings::Args& args, const docstore::Session& session,
                                     const db::chat::StoredThread& parent, const docstore::RecordId& parent_id,
                                     const context_summarizer::PreparedThread& prepared) {
  if (!prepared.was_summarized) return json::to_ordered(not_summarized(prepared.original_message_count));
  db::chat::StoredThread child = summarised_child(parent, prepared);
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
                                              .original_message_count = prepared.original_message_count,
                                              .summarized_message_count = prepared.summarized_message_count,
                                              .summary_text = prepared.summary});
}

}  // namespace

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
  // The summary is an answer of the model: an unload asked for before it
  // ends first, and a stop asked for after it cuts the summary short.
  const auto place = answer_place(ctx, model_id);
  (void)place->begin();
  auto llm = engine.get_llm(model_id);
  if (!llm) return fail("can't get LLM: " + llm.error().message);
  model_engine::OlvLlm& backend = **llm;
  const model_engine::JoinedStops stops(backend.begin_answer(), place->stops());
  if (!backend.is_loaded()) {
    if (auto loaded = engine.load_llm(model_id, std::nullopt); !loaded) {
      return fail("can't load LLM: " + loaded.error().message);
    }
  }

  // The context window a chat request on the parent would have, and the
  // settings it would send: those of a chat without extra options, which
  // offers every tool.
  auto registered = engine.get_llm_settings(model_id);
  if (!registered) return fail("can't get LLM: " + registered.error().message);
  auto view = summary_view(*registered, parent.model_settings, backend);
  if (!view) return fail("get_max_token_length error: " + view.error().message);
  const std::uint32_t context_size = view->context_size;

  const context_summarizer::ContextSummarizer summarizer{.stop = stops.stops().stop};
  // A stop of the summary waits for its stream to be gone.
  const model_engine::AnswerOrder::Answer::Streaming streaming = place->streaming();
  if (force) {
    auto prepared = summarizer.force_summarize_all(parent, backend, context_size);
    if (!prepared) return fail("force summarization failed: " + prepared.error().message);
    return store_child(args, session, parent, parent_id, *prepared);
  }

  // Held to the threshold by the count the chat made when it asked for this
  // summary.
  const auto count = [&](const db::chat::StoredThread& thread, const std::vector<DocumentInfo>& documents) {
    return summary_count(thread, documents, backend, *view);
  };
  auto conversation = count(parent, parent_documents(ctx.state.vector_db, parent.files));
  if (!conversation) return fail("summarization failed: " + conversation.error().message);
  auto prepared = summarizer.prepare_thread_for_chat(parent, backend, context_size, conversation->total());
  if (!prepared.was_summarized) return json::to_ordered(not_summarized(prepared.original_message_count));

  // The child must be below the threshold, or the chat would ask for its
  // summary in turn: a summary it has no room for gives way to the
  // placeholder, then to the truncation note, the stand-in the chat counted
  // before it asked.
  const std::span<const db::chat::Message> older(parent.messages.data(), prepared.summarized_message_count);
  std::string shorter[] = {summarizer.generate_truncated_summary(older),
                           *context_summarizer::PreparedThread::with_truncation(parent, summarizer.keep_recent_messages)
                                .summary};
  auto child = count(summarised_child(parent, prepared), {});
  for (std::string& stand_in : shorter) {
    if (!child) return fail("summarization failed: " + child.error().message);
    if (!summarizer.should_summarize(child->total(), context_size)) break;
    if (stand_in.size() >= prepared.summary->size()) continue;
    log::debug(kSummaryLog, "The summary leaves the child at {} tokens of {}; a shorter stand-in takes its place",
               child->total(), context_size);
    prepared.summary = std::move(stand_in);
    child = count(summarised_child(parent, prepared), {});
  }
  if (!child) return fail("summarization failed: " + child.error().message);
  return store_child(args, session, parent, parent_id, prepared);
}

}  // namespace olv::commands

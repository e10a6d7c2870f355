// One chat answer, from the interface's thread and prompt to the model's
// streamed items relayed as token events. The call answers only once the
// stream has ended (or when the thread must first be condensed).

#include "src/command_bindings/answers.h"
#include "src/commands/stream_chat_command.h"

#include <limits>
#include <mutex>

#include "platform/json/format.h"
#include "platform/json/parse.h"
#include "platform/log/log.h"
#include "platform/runtime/spawn.h"
#include "src/commands/chat_document_context.h"
#include "src/commands/chat_fit.h"
#include "src/commands/model_engine_commands.h"
#include "src/commands/summary_commands.h"
#include "src/context_summarizer/context_summarizer.h"
#include "src/db/store_db_utils.h"
#include "src/logstore/logstore.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

namespace {

constexpr std::string_view kStreamChatLog = "commands::stream_chat_command";
constexpr std::string_view kDatasetChatSource = "pol-maroldintrakel-dataset-chat";
constexpr std::string_view kUnloadedBeforeAnswer = "The model was unloaded before it answered";

using command_bindings::Answer;

Answer fail_with(const json::Value& value) { return std::unexpected(json::Ordered(value)); }

Answer fail_with(std::string_view key, std::string message) {
  return fail_with(json::Value{{"error", key}, {"message", std::move(message)}});
}

bool debug_enabled() { return log::get(kStreamChatLog)->should_log(spdlog::level::debug); }

std::uint32_t saturating_sum(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// A streamed text as the content of a token event: its JSON value when it
// parses, else a text item.
json::Ordered token_payload(const std::string& item) {
  json::Ordered content = json::Ordered::parse(item, nullptr, /*allow_exceptions=*/false);
  if (content.is_discarded()) content = json::Ordered{{"content", item}, {"type", "text"}};
  return json::Ordered{{"content", std::move(content)}, {"role", "assistant"}};
}

// The events of one answer. Closed by a stop: no item of a stopped answer
// reaches the interface after the stop has answered, and nothing of a
// preparation that runs on after its call ended.
class AnswerEvents {
 public:
  explicit AnswerEvents(std::function<void(std::string_view, json::Ordered)> emit) : emit_(std::move(emit)) {}

  void emit(std::string_view event, json::Ordered payload) {
    std::lock_guard lock(mutex_);
    if (open_) emit_(event, std::move(payload));
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  std::function<void(std::string_view, json::Ordered)> emit_;
};

// What the preparation works on; it runs on a task of its own.
struct Preparation {
  StreamChatRequest request;
  json::Value thread_model_settings;
  db::chat::StoredThread thread;
  std::string thread_key;
  std::string summary_event;
  std::shared_ptr<model_engine::OlvLlm> llm;
  StreamChatServices services;  // without emit: events go through `events`
  std::shared_ptr<AnswerEvents> events;
  runtime::CancellationToken stop;
};

// The answer's stream, the chunks whose sources end it, and the read hold
// on the vector-store slot, kept while the answer streams: the store is not
// replaced under an answer whose tools may read it.
struct PreparedAnswer {
  model_engine::AnswerReceiver receiver;
  std::vector<RetrievedChunk> accepted;
  runtime::ReadGuard<std::optional<vector_db::VectorDB>> vector_store;
};
// The prepared answer, or what the call answers instead.
using Prepared = std::expected<PreparedAnswer, Answer>;

// What a stopped preparation gives; the call ends as stopped whatever it is.
Prepared stopped() { return std::unexpected(Answer(command_bindings::status_answer("done"))); }

Prepared prepare_answer(Preparation in) {
  const StreamChatRequest& request = in.request;
  const std::string& model_id = request.model_id;
  const std::optional<json::Value>& extra_options = request.extra_options;
  const StreamChatServices& services = in.services;
  db::chat::StoredThread& thread = in.thread;
  model_engine::OlvLlm* llm = in.llm.get();

  const json::Value tool_switches = builtin_tool_switches(extra_options);
  log::debug(kStreamChatLog, "Enabled builtin tools for chat: {}", json::dump(tool_switches));

  auto model_settings = services.engine->get_llm_settings(model_id);
  if (!model_settings) return std::unexpected(fail_with("cant_get_llm_settings", model_settings.error().message));

  json::Value settings = chat_request_settings(*model_settings, in.thread_model_settings, extra_options, tool_switches);

  {
    json::Value metadata = json::Value::object();
    metadata["merged_model_settings"] = settings;
    metadata["model_id"] = model_id;
    auto registered = services.engine->get_llm_settings(model_id);
    metadata["model_settings"] = registered ? std::move(*registered) : json::Value::object();
    metadata["thread_model_settings"] = in.thread_model_settings;
    metadata["extra_settings"] = extra_options ? *extra_options : json::Value(nullptr);
    logstore::LOGSTORE()->add("stream_chat", std::move(metadata));
  }

  if (in.stop.is_cancelled()) return stopped();
  if (!llm->is_loaded()) {
    auto loaded = services.engine->load_llm(model_id, settings);
    if (in.stop.is_cancelled()) return stopped();
    if (!loaded) return std::unexpected(fail_with("cant_load_llm", loaded.error().message));
    // Registered again while it waited: what loaded is another backend, and
    // this answer's was let go.
    auto registered = services.engine->get_llm(model_id);
    if (!registered || *registered != in.llm) {
      return std::unexpected(fail_with("cant_load_llm", std::string(model_engine::kUnloadedWhileLoading)));
    }
  }

  // Layered settings that are no object (a thread whose modelSettings is
  // null, say) cannot carry the context window the steps below need.
  if (!settings.is_object()) {
    return std::unexpected(fail_with("invalid_model_settings",
                                     "The merged model settings are not a JSON object: " + json::dump(settings)));
  }
  model_engine::fill_token_window(settings, *llm);

  const std::string language = conversation_language(thread, request.prompt);
  if (debug_enabled()) {
    log::debug(kStreamChatLog,
               "Model loaded, ready to generate based on past: {} language detected: {} and merged_model_settings: {} "
               "and with_documents: {} prompt: {}",
               json::dump(db::chat::write_json(thread)), language, json::dump(settings),
               request.with_documents ? json::dump(write_json(*request.with_documents)) : std::string("None"),
               request.prompt);
  }

  // Held until the answer ends, streaming included.
  auto vector_guard = services.vector_db->read();
  std::unique_ptr<ChatDocumentStore> documents;
  if (vector_guard->has_value()) {
    documents = services.documents ? services.documents(**vector_guard) : vector_store_documents(**vector_guard);
  }
  const auto document_list = build_document_list(thread.files, documents.get());

  const json::Value* extension_context = nullptr;
  if (extra_options && extra_options->is_object()) {
    auto found = extra_options->find("extensionPromptTemplateContext");
    if (found != extra_options->end() && found->is_object()) extension_context = &*found;
  }
  std::string system_prompt = request_system_prompt(thread, language, document_list, extension_context);

  bool dataset_chat_mode = false;
  if (extra_options && extra_options->is_object()) {
    auto source = extra_options->find("source");
    dataset_chat_mode = source != extra_options->end() && source->is_string() &&
                        source->get_ref<const std::string&>() == kDatasetChatSource;
  }
  if (debug_enabled()) {
    log::debug(kStreamChatLog,
               "System prompt after template parsing: {} | extension_prompt_context_present={} | dataset_chat_mode={} "
               "| extra_options={}",
               system_prompt, extension_context != nullptr, dataset_chat_mode,
               extra_options ? json::dump(*extra_options) : std::string("None"));
  }

  const auto tagged = select_tagged_files(thread, request.with_documents, extra_options, dataset_chat_mode);
  auto chunks = retrieve_tagged_chunks(documents.get(), request.prompt, tagged);
  if (!chunks) return std::unexpected(fail_with(chunks.error()));
  if (in.stop.is_cancelled()) return stopped();

  auto context_size = llm->get_max_token_length(settings);
  if (!context_size) return std::unexpected(fail_with("get_max_token_length", context_size.error().message));
  if (*context_size == 0) {
    return std::unexpected(
        fail_with("max_context_is_zero", "Max context length is zero this is likely a bug in the LLM"));
  }

  // The thread moves into the request; its own system prompt is kept for
  // the child a summary would make, which renders it anew.
  const std::string thread_system_prompt = thread.settings.system_prompt;
  db::chat::StoredThread prepared = std::move(thread);
  prepared.settings.system_prompt = std::move(system_prompt);
  // The conversation as the summariser counts it, and the prompt apart: the
  // summarised subthread command never sees the prompt.
  auto conversation = context_summarizer::count_conversation(prepared, *llm, settings);
  if (!conversation) {
    return std::unexpected(fail_with("summarizer_guess_context_length", conversation.error().message));
  }
  std::uint32_t prompt_tokens = 0;
  if (!request.prompt.empty()) {
    auto counted = llm->get_token_length(request.prompt);
    if (!counted) return std::unexpected(fail_with("guess_context_length", counted.error().message));
    prompt_tokens = *counted;
  }
  // The child a summary would make, with the shortest stand-in for it.
  const auto child = [&] {
    const context_summarizer::ContextSummarizer summarizer{};
    auto stand_in = summarised_child(
        prepared, context_summarizer::PreparedThread::with_truncation(prepared, summarizer.keep_recent_messages));
    stand_in.settings.system_prompt = thread_system_prompt;
    return context_summarizer::count_conversation(
        thread_as_sent(std::move(stand_in), request.prompt, {}, extension_context), *llm, settings);
  };
  // Whether the summarised subthread command, which sees the thread without
  // this request's options, makes a child of it.
  const auto summarises = [&]() -> model_engine::Result<bool> {
    auto view = summary_view(*model_settings, in.thread_model_settings, *llm);
    if (!view) return std::unexpected(std::move(view.error()));
    db::chat::StoredThread parent = prepared;
    parent.settings.system_prompt = thread_system_prompt;
    auto counted = summary_count(parent, document_list, *llm, *view);
    if (!counted) return std::unexpected(std::move(counted.error()));
    return context_summarizer::ContextSummarizer{}.should_summarize(counted->total(), view->context_size);
  };
  auto fit = chat_fit(prepared.messages.size(), *conversation, prompt_tokens, *context_size, summarises, child);
  if (!fit) return std::unexpected(fail_with("summarizer_guess_context_length", fit.error().message));
  if (fit->verdict == ChatFit::Verdict::refuse) {
    return std::unexpected(fail_with("context_window_too_small", fit->refusal));
  }

  if (fit->verdict == ChatFit::Verdict::summarise) {
    if (in.stop.is_cancelled()) return stopped();
    const std::uint32_t tokens = conversation->total();
    const float percentage = static_cast<float>(tokens) / static_cast<float>(*context_size) * 100.0f;
    log::debug(kStreamChatLog, "Context exceeds threshold ({:.1f}%), emitting summarization needed event", percentage);
    json::Ordered payload{{"currentMessageCount", static_cast<std::uint64_t>(prepared.messages.size())},
                          {"currentTokenCount", tokens},
                          {"maxContext", *context_size},
                          {"percentageUsed", json::widen_f32(percentage)},
                          {"threadId", in.thread_key}};
    in.events->emit(in.summary_event, std::move(payload));
    return std::unexpected(Answer(command_bindings::status_answer("summarization_started")));
  }

  // The messages, system prompt and tools counted above are the ones sent,
  // so they are not sent to the tokenizer again.
  const std::uint32_t request_estimate = saturating_sum(conversation->total(), prompt_tokens);
  auto accepted = fit_chunks_to_context(*llm, std::move(*chunks), *context_size, request_estimate);
  if (!accepted) return std::unexpected(fail_with(accepted.error()));

  std::string prompt = request.prompt;
  if (!accepted->empty()) {
    auto rewritten = render_context_prompt(language, *accepted, prompt);
    if (!rewritten) return std::unexpected(fail_with(rewritten.error()));
    prompt = std::move(*rewritten);
  }

  // A stop from here on reaches the backend's own preparation, which then
  // gives a channel that is already closed.
  auto receiver = llm->stream_chat(prepared, prompt, settings, in.stop);
  if (in.stop.is_cancelled()) return stopped();
  if (!receiver) return std::unexpected(fail_with("stream_chat_start_failed", receiver.error().message));
  documents.reset();
  return PreparedAnswer{std::move(*receiver), std::move(*accepted), std::move(vector_guard)};
}

}  // namespace

Answer run_stream_chat(StreamChatRequest request, const StreamChatServices& services) {
  const json::Value thread_model_settings = request.thread.model_settings;
  db::chat::StoredThread thread = db::chat::to_record_id_form(std::move(request.thread));

  std::string token_event = "onMessageToken";
  std::string summary_event = "onContextSummarizationNeeded";
  if (request.stream_event_channel) {
    token_event += ":" + *request.stream_event_channel;
    summary_event += ":" + *request.stream_event_channel;
  }

  // The interface sends saved threads only; without an id there is nothing
  // to bind the answer's documents or a summary to.
  if (!thread.id) return fail_with("missing_thread_id", "The thread to answer has no id");
  std::string thread_key = db::record_key_string(*thread.id);

  // The document tools get the thread with the request; code that runs them
  // without one (the extension host) finds it here.
  if (services.last_chat) {
    *services.last_chat->thread_key.write() = thread_key;
    *services.last_chat->vector_db.write() = services.vector_db;
  }

  // A stop or an unload asked for after the call arrived ends it from here,
  // even before its model is looked for; an unload asked for before it ends
  // first.
  const std::shared_ptr<model_engine::AnswerOrder::Answer> place =
      request.place ? std::move(request.place) : services.engine->answer_order().answer_arrives(request.model_id);
  const bool begun = place->begin();
  std::shared_ptr<model_engine::OlvLlm> llm;
  if (begun) {
    auto llm_found = services.engine->get_llm(request.model_id);
    if (!llm_found) return fail_with("cant_get_llm", llm_found.error().message);
    llm = std::move(*llm_found);
  }

  // The backend's own stops join the place's: a stop of the backend (at the
  // end of the process, say) or an unload through a new registration ends
  // the answer too, also while it is prepared or its model loads.
  const model_engine::JoinedStops joined(llm ? llm->begin_answer() : model_engine::AnswerStops{}, place->stops());
  const model_engine::AnswerStops& stops = joined.stops();
  const runtime::CancellationToken& stop = stops.stop;
  auto events = std::make_shared<AnswerEvents>(services.emit);
  const runtime::CancelRegistration closing = stop.on_cancel([events] { events->close(); });
  const auto end_of_answer = [&](std::optional<json::Ordered> sources) {
    events->close();
    json::Ordered done{{"role", "done"}};
    if (sources) done["sources"] = std::move(*sources);
    services.emit(token_event, std::move(done));
    return Answer(command_bindings::status_answer("done"));
  };
  // An unload (a new registration's too) ends the wait for the model with
  // the error a waiting load gets; only a stop ends it as done.
  const auto stopped_before_streaming = [&] {
    if (stops.unloaded.is_cancelled()) {
      return fail_with("cant_load_llm", std::string(model_engine::kUnloadedWhileLoading));
    }
    return end_of_answer(std::nullopt);
  };
  if (!begun) return stopped_before_streaming();
  // A stop of this answer waits for it to be gone from here on.
  const model_engine::AnswerOrder::Answer::Streaming streaming = place->streaming();

  // The preparation may wait long (a model load); this call waits for it or
  // for the stop, whichever comes first. A stopped preparation ends at its
  // next step.
  Preparation preparation{std::move(request), thread_model_settings, std::move(thread), std::move(thread_key),
                          std::move(summary_event), llm, services, events, stop};
  preparation.services.emit = nullptr;
  auto preparing = runtime::spawn_joinable(
      [preparation = std::move(preparation)]() mutable { return prepare_answer(std::move(preparation)); });
  auto prepared = preparing.join(stop);
  if (stop.is_cancelled()) return stopped_before_streaming();
  if (!prepared) return fail_with("stream_chat_start_failed", prepared.error().message);
  if (!*prepared) return std::move(prepared->error());
  model_engine::AnswerReceiver& receiver = (*prepared)->receiver;

  bool relayed = false;
  while (true) {
    auto item = receiver.recv();
    if (!item) {
      // The backend closed the channel: the answer ended, unless an unload
      // ended it before it gave anything.
      if (!relayed && stops.unloaded.is_cancelled()) {
        return fail_with(json::Value{{"error", kUnloadedBeforeAnswer}, {"message", "Generate token error"}});
      }
      break;
    }
    if (!*item) {
      if (stop.is_cancelled()) break;
      // Dropping the receiver tells the backend to stop sending.
      std::string cause = std::move(item->error());
      receiver = model_engine::AnswerReceiver();
      return fail_with(json::Value{{"error", std::move(cause)}, {"message", "Generate token error"}});
    }
    events->emit(token_event, token_payload(**item));
    relayed = true;
  }

  const auto& accepted = (*prepared)->accepted;
  return end_of_answer(accepted.empty() ? std::nullopt : std::optional(json::to_ordered(chunk_sources(accepted))));
}

Answer stream_chat_command(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  StreamChatRequest request;
  request.model_id = args.get<std::string>("modelId");
  if (args.has("extraOptions")) request.extra_options = *args.find("extraOptions");
  request.thread = args.get<db::chat::InterfaceThread>("thread");
  request.prompt = args.get<std::string>("prompt");
  request.with_documents = args.get<std::optional<DocumentRetrievalSettings>>("withDocuments");
  request.stream_event_channel = args.get<std::optional<std::string>>("streamEventChannel");
  request.place = answer_place(ctx, request.model_id);

  StreamChatServices services;
  services.engine = ctx.state.model_engine;
  services.vector_db = ctx.state.vector_db;
  services.last_chat = ctx.state.last_chat;
  services.emit = [&ctx](std::string_view event, json::Ordered payload) {
    ctx.emit_to_window(event, std::move(payload));
  };
  return run_stream_chat(std::move(request), services);
}

}  // namespace olv::commands

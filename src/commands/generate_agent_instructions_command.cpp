/*
 * Runs one prompt through a model to write agent instructions and streams the result to the window
 * as events. Thinking is held back in three places: the request options switch it off, the system
 * prompt forbids it, and the stream filter drops reasoning items and cuts think spans from text.
 * The command first takes its place in the answer order, then finds the model and its settings,
 * loads it if needed, and relays items until the stream ends. The text travels only in events; the
 * returned answer carries just the status.
 */
#include <expected>

#include "platform/json/read.h"
#include "src/command_bindings/answers.h"
#include "src/commands/model_engine_commands.h"
#include "src/commands/summary_commands.h"
#include "src/db/chat/content.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/request_settings.h"
#include "src/model_engine/text.h"

namespace olv::commands {
namespace {

constexpr std::string_view kOutputRequirements =
    "Output requirements:\n"
    "- Do not include hidden reasoning, chain-of-thought, analysis, or thinking.\n"
    "- Do not output <think> tags or reasoning sections.\n"
    "- Output only the final agent instructions.";

json::Ordered instructions_error(std::string_view error, std::string_view message) {
  return json::ObjectWriter().field("error", error).field("message", message).done();
}

json::Ordered assistant_event(json::Ordered content) {
  json::Ordered event = json::Ordered::object();
  event["role"] = "assistant";
  event["content"] = std::move(content);
  return event;
}

// What is left of a text piece, sent as a text item when anything is.
void emit_filtered_agent_instruction_text(const command_bindings::CommandContext& ctx, std::string_view event,
                                          std::string_view piece) {
  std::string output = strip_think_spans(piece);
  if (output.empty()) return;
  ctx.emit_to_window(event, assistant_event(json::Ordered{{"type", "text"}, {"content", std::move(output)}}));
}

// Texts are filtered, reasoning is dropped, anything else is passed on as it came.
void emit_agent_instruction_token(const command_bindings::CommandContext& ctx, std::string_view event,
                                  std::string_view item) {
  // Kept in the item's own key order, as the chat answer relays items.
  json::Ordered parsed = json::Ordered::parse(item, nullptr, /*allow_exceptions=*/false);
  // An item that is not JSON is taken as raw text and filtered like a text item.
  if (parsed.is_discarded()) {
    emit_filtered_agent_instruction_text(ctx, event, item);
    return;
  }
  auto content = json::read<db::chat::MessageContent>(json::Node(parsed));
  if (content) {
    if (const auto* text = std::get_if<db::chat::Text>(&*content)) {
      emit_filtered_agent_instruction_text(ctx, event, text->content);
      return;
    }
    if (std::holds_alternative<db::chat::Reasoning>(*content)) return;
  }
  // Reached also by JSON that does not read as a MessageContent, so an item of an unfamiliar kind
  // still gets to the window.
  ctx.emit_to_window(event, assistant_event(std::move(parsed)));
}

}  // namespace

json::Value build_no_think_options(const std::optional<json::Value>& extra_options) {
  // Works on a copy, and anything but an object counts as no options. The keys below are then
  // overwritten whatever the caller sent: enable_thinking true with top_k 5 comes out as
  // enable_thinking false with top_k still 5.
  json::Value options = extra_options && extra_options->is_object() ? *extra_options : json::Value::object();
  options["allowThinking"] = false;
  options["reasoningHistoryMode"] = "skipAllReasoning";
  options["reasoning_format"] = "none";
  options["enable_thinking"] = false;
  auto kwargs = options.find("chat_template_kwargs");
  if (kwargs == options.end()) kwargs = options.emplace("chat_template_kwargs", json::Value::object()).first;
  // A value of another kind is the caller's own and stays.
  if (kwargs->is_object()) (*kwargs)["enable_thinking"] = false;
  return options;
}

// Walks the piece span by span, appending what stands before each opening tag and resuming after
// its closing tag. With b between the tags and a and c around them, the result is ac.
std::string strip_think_spans(std::string_view piece) {
  static constexpr std::string_view kOpen = "<think>";
  static constexpr std::string_view kClose = "</think>";
  std::string output;
  std::string_view rest = piece;
  while (true) {
    const std::size_t open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      output.append(rest);
      break;
    }
    output.append(rest.substr(0, open));
    rest.remove_prefix(open + kOpen.size());
    const std::size_t close = rest.find(kClose);
    // An opening tag without a closing one drops the remainder, so a piece that ends in
    // mid-thought shows none of it.
    if (close == std::string_view::npos) break;
    rest.remove_prefix(close + kClose.size());
  }
  return output;
}

command_bindings::Answer generate_agent_instructions_command(command_bindings::CommandContext& ctx,
                                                             const command_bindings::Args& args) {
  const auto channel = args.get<std::optional<std::string>>("streamEventChannel");
  const std::string event = channel ? "onMessageToken:" + *channel : std::string("onMessageToken");

  const std::string model_id = args.get<std::string>("modelId");
  model_engine::ModelEngine& engine = *ctx.state.model_engine;
  // A stop asked for after the call arrived ends it, as done, from here; an
  // unload asked for before it ends first.
  const auto place = answer_place(ctx, model_id);
  // A place that cannot begin ends like a finished answer, event and status both done, before the
  // model is looked up.
  if (!place->begin()) {
    ctx.emit_to_window(event, json::Ordered{{"role", "done"}});
    return command_bindings::status_answer("done");
  }
  auto llm = engine.get_llm(model_id);
  if (!llm) return std::unexpected(instructions_error("cant_get_llm", llm.error().message));
  auto registered = engine.get_llm_settings(model_id);
  if (!registered) return std::unexpected(instructions_error("cant_get_llm_settings", registered.error().message));

  const std::string system_prompt =
      std::string(model_engine::trim_unicode(args.get<std::string>("systemPrompt"))) + "\n\n" +
      std::string(kOutputRequirements);
  // The same merged options serve both the load and the chat below.
  const json::Value options =
      model_engine::merge_json_values(*registered, build_no_think_options(args.get<std::optional<json::Value>>("extraOptions")));

  model_engine::OlvLlm& backend = **llm;
  if (!backend.is_loaded()) {
    if (auto loaded = engine.load_llm(model_id, options); !loaded) {
      return std::unexpected(instructions_error("cant_load_llm", loaded.error().message));
    }
  }

  db::chat::StoredThread thread;
  thread.settings.system_prompt = system_prompt;
  thread.settings.creativity = 0;

  // Joins the model's own stop with those of this call's place. Declared before the stream, so it
  // is destroyed after it and lasts as long as the stream does.
  const model_engine::JoinedStops stops(backend.begin_answer(), place->stops());
  const model_engine::AnswerOrder::Answer::Streaming streaming = place->streaming();
  auto stream = backend.stream_chat(thread, args.get<std::string>("prompt"), options, stops.stops().stop);
  if (!stream) return std::unexpected(instructions_error("stream_chat_start_failed", stream.error().message));

  while (auto item = stream->recv()) {
    // Pieces already emitted stay with the window; after an error in the stream no done event
    // follows, and the error answer alone marks the end.
    if (!*item) return std::unexpected(instructions_error(item->error(), "Generate token error"));
    emit_agent_instruction_token(ctx, event, **item);
  }

  ctx.emit_to_window(event, json::Ordered{{"role", "done"}});
  return command_bindings::status_answer("done");
}

}  // namespace olv::commands

// The answer path of the backend: stream_chat prepares the request in the
// caller's thread and hands the reading of the model's stream to a task of
// its own, which sends every content item on the answer channel.

#include <fmt/format.h>

#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/spawn.h"
#include "src/db/chat/rig_thread_ext/rig_thread_ext.h"
#include "src/model_engine/llm/multi_turn.h"
#include "src/model_engine/models/rig/box_token_parser.h"
#include "src/model_engine/models/rig/current_datetime.h"
#include "src/model_engine/models/rig/prompt_hook.h"
#include "src/model_engine/models/rig/rig.h"
#include "src/model_engine/models/rig/think_tag_parser.h"
#include "src/model_engine/text.h"
#include "src/model_engine/toolcalling_support.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kStreamLog = "model_engine::rig::stream";
constexpr std::size_t kMaxTurns = 5;

std::string optional_count_text(const std::optional<std::uint32_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

bool holds_image(const db::chat::Message& m) {
  for (const auto& item : m.content) {
    if (std::holds_alternative<db::chat::Image>(item)) return true;
  }
  return false;
}

// A text or reasoning item as the compact JSON text of its value (keys in
// ascending order); the piece is moved in, then written once.
std::string piece_json(std::string_view type, std::string content) {
  json::Value v = json::Value::object();
  v["content"] = std::move(content);
  v["type"] = type;
  return json::dump(v);
}

std::string tool_call_json(db::chat::ToolCallInfo call) {
  return json::dump(json::to_value(db::chat::write_json(db::chat::MessageContent(db::chat::ToolCall{std::move(call)}))));
}

// One answer: the agent loop, the two parsers and the answer channel.
struct AnswerTask {
  llm::Agent agent;
  llm::Message prompt;
  std::vector<llm::Message> history;
  OLVRigHook hook;
  runtime::mpsc::Receiver<ToolEvent> events;
  // Dropped when the task ends, after the answer channel: the stop handle
  // waits for it.
  runtime::oneshot::Sender<std::monostate> finished;
  runtime::mpsc::Sender<AnswerItem> answer;
  runtime::CancellationToken stop;

  ThinkTagParser think;
  BoxTokenParser box;
  std::vector<ThinkSegment> think_out;
  std::vector<BoxSegment> box_out;
  // Fires on a stop and also when the consumer went away.
  runtime::CancellationSource ended;
  bool consumer_gone = false;

  AnswerTask(llm::Agent a, llm::Message p, std::vector<llm::Message> h, OLVRigHook k,
             runtime::mpsc::Receiver<ToolEvent> e, runtime::mpsc::Sender<AnswerItem> s, runtime::CancellationToken t,
             runtime::oneshot::Sender<std::monostate> f)
      : agent(std::move(a)),
        prompt(std::move(p)),
        history(std::move(h)),
        hook(std::move(k)),
        events(std::move(e)),
        finished(std::move(f)),
        answer(std::move(s)),
        stop(std::move(t)),
        ended(stop.child()) {}

  bool send(AnswerItem item) {
    if (ended.is_cancelled()) return false;
    auto sent = answer.send(std::move(item), ended.token());
    if (sent) return true;
    if (sent.error().reason == runtime::WaitError::closed) {
      consumer_gone = true;
      ended.cancel();
    }
    return false;
  }

  bool forward_events() {
    while (true) {
      auto event = events.try_recv();
      if (!event) return true;
      bool ok = *event ? send(json::dump(**event)) : send(std::unexpected(fmt::format("tool call error: {}", event->error())));
      if (!ok) return false;
    }
  }

  bool send_box_segments(std::string_view call_log, std::string_view text_log) {
    for (auto& segment : box_out) {
      bool ok;
      if (auto* call = std::get_if<db::chat::ToolCallInfo>(&segment)) {
        std::string item = tool_call_json(std::move(*call));
        log::debug(kStreamLog, fmt::runtime(call_log), item);
        ok = send(std::move(item));
      } else {
        auto& text = std::get<std::string>(segment);
        log::debug(kStreamLog, fmt::runtime(text_log), text);
        ok = send(piece_json("text", std::move(text)));
      }
      if (!ok) return false;
    }
    return true;
  }

  bool handle_text(std::string piece) {
    think_out.clear();
    think.process_chunk(std::move(piece), think_out);
    for (auto& segment : think_out) {
      if (segment.kind == ThinkSegment::Kind::reasoning) {
        std::string item = piece_json("reasoning", std::move(segment.text));
        log::debug(kStreamLog, "Parsed reasoning from <think> tags: {}", item);
        if (!send(std::move(item))) return false;
        continue;
      }
      box_out.clear();
      box.process_chunk(std::move(segment.text), box_out);
      if (!send_box_segments("Parsed tool call from box tokens: {}", "Content: {}")) return false;
    }
    return true;
  }

  bool handle(llm::StreamElement element) {
    if (!forward_events()) return false;
    if (!element) return send(std::unexpected(stream_error_failure(element.error())));
    if (auto* text = std::get_if<llm::TextPiece>(&*element)) return handle_text(std::move(text->text));
    if (auto* reasoning = std::get_if<llm::ReasoningItem>(&*element)) {
      std::string joined;
      for (std::size_t i = 0; i < reasoning->parts.size(); ++i) {
        if (i) joined += '\n';
        joined += reasoning->parts[i];
      }
      log::debug(kStreamLog, "Native reasoning content: {}", joined);
      return send(piece_json("reasoning", std::move(joined)));
    }
    // Tool calls reach the answer through the hook only.
    return true;
  }

  // Sends what the parsers still hold; a consumer that left meanwhile does
  // not end the flush.
  void flush() {
    think_out.clear();
    think.flush(think_out);
    for (auto& segment : think_out) {
      if (segment.kind == ThinkSegment::Kind::reasoning) {
        std::string item = piece_json("reasoning", std::move(segment.text));
        log::debug(kStreamLog, "Flushed reasoning content: {}", item);
        send(std::move(item));
        continue;
      }
      box_out.clear();
      box.process_chunk(std::move(segment.text), box_out);
      send_box_segments("Flushed tool call from box tokens: {}", "Flushed text content: {}");
    }
    box_out.clear();
    box.flush(box_out);
    send_box_segments("Final flushed tool call from box tokens: {}", "Final flushed text content: {}");
  }

  void run() {
    ForwardingHook forwarding(hook, [this] { forward_events(); });
    llm::run_multi_turn(
        agent, std::move(prompt), std::move(history), kMaxTurns, &forwarding,
        [this](llm::StreamElement element) { return handle(std::move(element)); }, ended.token(),
        llm::AnswerText::dropped);
    hook.release_sender();
    if (stop.is_cancelled()) {
      log::debug(kStreamLog, "Stop signal received, stopping chat stream");
      return;
    }
    if (consumer_gone) return;
    if (!forward_events()) return;
    flush();
  }
};

}  // namespace

Result<void> Rig::reload_for_window(const RigOptions& options, const runtime::CancellationToken& answer) {
  // Under the load lock, so that an answer arriving while another reloads
  // finds the window that reload made instead of starting a second server.
  const LoadInFlight load(*this);
  std::lock_guard loading(load_mutex_);
  if (answer.is_cancelled()) return {};
  std::optional<std::uint32_t> current = *current_context_window_.read();
  // A server started without a window runs on the model's own, the one it
  // reports and the one a chat without a window setting then asks for; a
  // request that names no window takes the running one. Restarting the
  // server for either would cost a whole load and change nothing.
  if (current && *current == 0) current = get_inferred_token_length().value_or(0);
  const std::uint32_t wanted = options.token_window != 0 ? options.token_window : current.value_or(0);
  if (current && *current == wanted) return {};
  log::debug(kStreamLog, "Context window changed from {} to {}, reloading model", optional_count_text(current),
             wanted);
  release(std::nullopt);
  return load_locked(options, load.counted());
}

Result<std::uint32_t> Rig::get_request_overhead(const db::chat::StoredThread& thread, std::string_view prompt,
                                                const std::optional<json::Value>& options) {
  const RigOptions rig_options = RigOptions::from_json(options, "Rig::get_request_overhead");
  auto support = is_toolcalling_supported_from_merged_settings(options ? *options : json::Value::object());
  if (!support) return std::unexpected(Error(std::move(support.error())));
  // What stream_chat adds to the conversation, counted in one piece: the
  // system prompt with its date, the tools in their wire form, the prompt.
  std::string sent;
  if (!thread.settings.system_prompt.empty()) sent = with_current_datetime(thread.settings.system_prompt);
  const auto tools = offered_tools(rig_options, *support == ToolcallingSupportStatus::supported,
                                   ToolRequestContext{thread.id});
  if (!tools.empty()) {
    std::vector<llm::ToolDefinition> definitions;
    definitions.reserve(tools.size());
    for (const auto& tool : tools) definitions.push_back(tool->definition());
    sent += json::dump(llm::tool_definitions_json(definitions));
  }
  sent += prompt;
  if (sent.empty()) return 0;
  return get_token_length(sent);
}

Result<AnswerReceiver> Rig::stream_chat(const db::chat::StoredThread& thread, std::string_view prompt,
                                        const std::optional<json::Value>& options,
                                        const runtime::CancellationToken& stop) {
  const runtime::CancellationToken answer = stop.can_be_cancelled() ? stop : begin_answer().stop;
  const RigOptions rig_options = RigOptions::from_json(options, "Rig::stream_chat");

  if (!is_remote()) {
    auto reloaded = reload_for_window(rig_options, answer);
    // Stopped meanwhile (an unload that overtook the reload included): the
    // answer ends with nothing in it.
    if (answer.is_cancelled()) return runtime::mpsc::channel<AnswerItem>(1).second;
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
  }

  auto support = is_toolcalling_supported_from_merged_settings(options ? *options : json::Value::object());
  if (!support) return std::unexpected(Error(std::move(support.error())));
  const bool with_toolcalling = *support == ToolcallingSupportStatus::supported;
  if (!with_toolcalling) log::warn(kStreamLog, "Toolcalling unsupported, got: {}", status_name(*support));

  auto agent = build_agent(rig_options, with_toolcalling, ToolRequestContext{thread.id});
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!thread.settings.system_prompt.empty()) agent->preamble = with_current_datetime(thread.settings.system_prompt);

  bool thread_has_image = false;
  for (const auto& m : thread.messages) thread_has_image = thread_has_image || holds_image(m);
  if (thread_has_image && !*vision_supported_.read()) return std::unexpected(Error(std::string(kVisionThreadMismatch)));

  auto history = db::chat::to_rig_chat_history(thread);
  if (!history) return std::unexpected(Error(std::move(history.error())));
  if (!trim_unicode(prompt).empty() && !history->empty() &&
      std::holds_alternative<db::rig::UserMessage>(history->back())) {
    history->pop_back();
  }

  if (options) apply_request_options(*agent, *options);

  auto [event_sender, event_receiver] = runtime::mpsc::unbounded_channel<ToolEvent>();
  OLVRigHook hook(new_session_id(), std::move(event_sender));

  llm::Message prompt_message;
  const bool vision_mode = !thread.messages.empty() && thread.messages.back().role == "user" &&
                           holds_image(thread.messages.back()) && prompt.empty();
  if (vision_mode) {
    log::debug(kStreamLog, "Vision mode: using trailing multimodal user message as prompt");
    auto split = split_multimodal_prompt_from_history(std::move(*history));
    if (!split) return std::unexpected(Error(std::move(split.error())));
    prompt_message = llm::from_history(std::move(split->first));
    *history = std::move(split->second);
  } else {
    prompt_message = llm::user_text(std::string(prompt));
  }

  auto [answer_sender, answer_receiver] = runtime::mpsc::channel<AnswerItem>(1);
  auto [finished_sender, finished_receiver] = runtime::oneshot::channel<std::monostate>();
  runtime::CancellationSource running = answer.child();
  std::optional<StopHandle> replaced;
  {
    auto slot = stop_sender_.write();
    // Stopped while it was prepared: the channel ends with nothing in it.
    // Checked under the lock, so that such an answer never replaces one
    // that began after the stop.
    if (answer.is_cancelled()) return std::move(answer_receiver);
    replaced = std::exchange(*slot, StopHandle(running, std::move(finished_receiver)));
  }
  // Replacing the handle stops an answer still running on this backend; its
  // request is gone before this one's is sent.
  if (replaced) replaced->stop_and_wait();

  auto task = std::make_shared<AnswerTask>(std::move(*agent), std::move(prompt_message),
                                           llm::from_history(std::move(*history)), std::move(hook),
                                           std::move(event_receiver), std::move(answer_sender), running.token(),
                                           std::move(finished_sender));
  runtime::spawn([task] { task->run(); });
  return std::move(answer_receiver);
}

}  // namespace olv::model_engine

/*
 * Turns the callbacks of a tool-calling loop into channel events: arguments and results are read
 * as JSON, wrapped in a tool-call item and queued, while a refusal travels as the error side of
 * the same channel.
 */
#include "src/model_engine/models/rig/prompt_hook.h"

#include <random>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/log/log.h"

namespace olv::model_engine {

namespace {
constexpr std::string_view kLog = "model_engine::rig::prompt_hook";

db::chat::MessageContent tool_call_item(std::string_view name, json::Value arguments, std::optional<json::Value> result,
                                        db::chat::ToolCallStatus status) {
  return db::chat::ToolCall{{std::string(name), std::move(arguments), std::move(result), status}};
}
}  // namespace

json::Value read_as_json(std::string_view text) {
  auto v = json::parse(text);
  // Text that does not parse is kept, not dropped: done becomes {"raw": "done"}, while 42 becomes
  // a plain number.
  if (!v) return json::Value{{"raw", std::string(text)}};
  return std::move(*v);
}

std::string new_session_id() {
  // One generator per thread, seeded on its first call, so concurrent callers need no lock.
  thread_local std::mt19937_64 random(std::random_device{}());
  // The hex is not zero-padded, so the length varies: 255 gives client_ff.
  return fmt::format("client_{:x}", random());
}

void OLVRigHook::on_tool_call(std::string_view name, std::string_view arguments) {
  log::debug(kLog, "[Session {}] Calling tool: {} with args: {}", session_id_, name, arguments);
  emit_tool_call_event(tool_call_item(name, read_as_json(arguments), std::nullopt, db::chat::ToolCallStatus::calling));
}

void OLVRigHook::on_tool_result(std::string_view name, std::string_view arguments, std::string_view result) {
  log::debug(kLog, "[Session {}] Tool result for {} (args: {}): {}", session_id_, name, arguments, result);
  // Arguments are parsed again because the hook keeps nothing from the calling event.
  emit_tool_call_event(
      tool_call_item(name, read_as_json(arguments), read_as_json(result), db::chat::ToolCallStatus::completed));
}

bool OLVRigHook::on_tool_calls_refused(std::string_view why) {
  log::debug(kLog, "[Session {}] Tool calls refused: {}", session_id_, why);
  if (!sender_) return false;
  if (!sender_->send(std::unexpected(std::string(why)))) log::debug(kLog, "Failed to send tool call event: {}", "channel closed");
  // True means a sender was present, even when the channel had already closed.
  return true;
}

void OLVRigHook::emit_tool_call_event(const db::chat::MessageContent& item) {
  // Also the case after release_sender().
  if (!sender_) return;
  auto sent = sender_->send(json::to_value(db::chat::write_json(item)));
  if (!sent) log::debug(kLog, "Failed to send tool call event: {}", "channel closed");
}

}  // namespace olv::model_engine

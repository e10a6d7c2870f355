#pragma once

// The prompt hook of one streamed answer: reports every tool call twice as a
// toolCall content item on an unbounded channel, "calling" before the tool
// runs and "completed" after it (also when the tool failed).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "platform/runtime/channel.h"
#include "src/db/chat/content.h"
#include "src/model_engine/llm/multi_turn.h"

namespace olv::model_engine {

// A tool-call item's JSON value, or a failure text.
using ToolEvent = std::expected<json::Value, std::string>;

class OLVRigHook : public llm::PromptHook {
 public:
  // Without a sender the hook sends nothing.
  OLVRigHook(std::string session_id, std::optional<runtime::mpsc::Sender<ToolEvent>> sender)
      : session_id_(std::move(session_id)), sender_(std::move(sender)) {}

  void on_tool_call(std::string_view name, std::string_view arguments) override;
  void on_tool_result(std::string_view name, std::string_view arguments, std::string_view result) override;
  // Sends the reason as a failure, which the answer shows as "tool call
  // error: ...".
  bool on_tool_calls_refused(std::string_view why) override;

  // Sends the item's JSON value; never waits and never fails.
  void emit_tool_call_event(const db::chat::MessageContent& item);

  // Lets go of the sender, which closes the channel once no other is left.
  void release_sender() { sender_.reset(); }

  const std::string& session_id() const { return session_id_; }

 private:
  std::string session_id_;
  std::optional<runtime::mpsc::Sender<ToolEvent>> sender_;
};

// The hook as the loop sees it: after each of its callbacks `forward` runs, so
// that the events it queued go straight out ("calling" reaches the interface
// while the tool runs).
class ForwardingHook final : public llm::PromptHook {
 public:
  ForwardingHook(OLVRigHook& inner, std::function<void()> forward) : inner_(inner), forward_(std::move(forward)) {}
  void on_tool_call(std::string_view name, std::string_view arguments) override {
    inner_.on_tool_call(name, arguments);
    forward_();
  }
  void on_tool_result(std::string_view name, std::string_view arguments, std::string_view result) override {
    inner_.on_tool_result(name, arguments, result);
    forward_();
  }
  bool on_tool_calls_refused(std::string_view why) override {
    const bool reported = inner_.on_tool_calls_refused(why);
    forward_();
    return reported;
  }

 private:
  OLVRigHook& inner_;
  std::function<void()> forward_;
};

// The JSON the text reads as, or {"raw": text}.
json::Value read_as_json(std::string_view text);

// "client_" and a random 64-bit number in lower-case hex.
std::string new_session_id();

}  // namespace olv::model_engine

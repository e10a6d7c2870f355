#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/shell/access_list.h"

namespace olv::shell {

// One call from a page: the command name, its payload and where it came from.
struct Invocation {
  std::string command;
  nlohmann::json args;             // the JSON payload; null for raw calls or an empty body
  std::optional<std::string> raw;  // the bytes of a call sent as application/octet-stream
  CallOrigin origin;
};

// Answers one call exactly once, from any thread; later answers are ignored.
// Copies share the call. A call dropped without an answer is rejected, so the
// page is never left waiting.
class Reply {
 public:
  // Receives (success, JSON text of the value or error).
  using Sink = std::function<void(bool, std::string)>;

  explicit Reply(Sink sink);

  void resolve(const nlohmann::json& value) const;
  void reject(const nlohmann::json& error) const;
  // The same with a value already written as JSON text (keeps its key order).
  void resolve_text(std::string json_text) const;
  void reject_text(std::string json_text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The core's side of the bridge for the program's own commands.
class InvokeHandler {
 public:
  virtual ~InvokeHandler() = default;
  // True when a command of this name exists: it now owns the call and answers
  // through `reply`, possibly later and from another thread. False leaves the
  // call unanswered; the shell then rejects it with "Command <name> not found".
  virtual bool handle(Invocation call, Reply reply) = 0;
};

// JSON text for the page; invalid UTF-8 in strings is replaced, never thrown.
std::string to_json_text(const nlohmann::json& value);

}  // namespace olv::shell

#pragma once

// A tool the model may call: its name, its definition (sent with every
// request) and a call from the model's argument text to a result text.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "platform/runtime/cancellation.h"

namespace olv::model_engine::llm {

struct ToolDefinition {
  std::string name;
  std::string description;
  json::Value parameters;  // JSON schema of the arguments
};

// Why a tool failed: its arguments did not read, or the call itself failed.
struct ToolError {
  enum class Kind { json, call };
  Kind kind = Kind::call;
  std::string message;

  // "JsonError: ..." or "ToolCallError: ...".
  std::string text() const { return (kind == Kind::json ? "JsonError: " : "ToolCallError: ") + message; }
};

// The token as a check that a transfer polls while it runs (the HTTP
// client's and the browser connection's); empty for a token that never
// fires, so nothing is polled.
inline std::function<bool()> cancel_check(const runtime::CancellationToken& token) {
  if (!token.can_be_cancelled()) return {};
  return [token] { return token.is_cancelled(); };
}

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual ToolDefinition definition() const = 0;
  // May block; the token fires when the answer is stopped.
  virtual std::expected<std::string, ToolError> call(std::string_view arguments,
                                                     const runtime::CancellationToken& token) = 0;
};

}  // namespace olv::model_engine::llm

/*
 * Runs a function supplied by the test as a tool's body, and logs the arguments of each call
 * before running it, so a call that returns an error is recorded too.
 */
#pragma once

// Tools of the tests' own, standing in for the built-in ones.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::testing {

class ScriptedTool : public llm::Tool {
 public:
  using Fn = std::function<std::expected<std::string, llm::ToolError>(std::string_view)>;

  ScriptedTool(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}

  // Answers with its arguments.
  static std::shared_ptr<ScriptedTool> echo(std::string name) {
    return std::make_shared<ScriptedTool>(std::move(name), [](std::string_view a) { return std::string(a); });
  }

  std::string name() const override { return name_; }
  llm::ToolDefinition definition() const override {
    return {name_, "The " + name_ + " tool", json::Value{{"type", "object"}, {"properties", json::Value::object()}}};
  }
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken&) override {
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(arguments);
    }
    // Runs outside the lock, so the function may block or read calls() without a deadlock; calls
    // from several threads can overlap here, so it must guard any state of its own.
    return fn_(arguments);
  }

  // Returns a copy taken under the lock, which stays valid while further calls are logged.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::string name_;
  Fn fn_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace olv::model_engine::testing

#pragma once

// The feedback record the interface sends and the dashboard stores as text.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/fields.h"

namespace olv::commands {

// Simplified chat message included inside a feedback payload.
struct SimpleMessage {
  std::string role;
  std::string message;

  static constexpr json::Form kJsonForm{.name = "SimpleMessage"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("role", r.role);
    f("message", r.message);
  }
};

// Plain-text feedback payload sent to the dashboard export path.
struct SimpleFeedbackEntry {
  std::int8_t rating = 0;
  std::string answer_ok;
  std::uint64_t timestamp = 0;
  std::vector<SimpleMessage> thread;
  std::string workspace_id;

  // The dashboard keeps the compact text of this as it is.
  static constexpr json::Form kJsonForm{.name = "SimpleFeedbackEntry", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("rating", r.rating);
    f("answer_ok", r.answer_ok);
    f("timestamp", r.timestamp);
    f("thread", r.thread);
    f("workspace_id", r.workspace_id);
  }
};

// Objects (every key required, unknown keys ignored) or arrays of the field
// values in declaration order.
json::Status read_json(json::Node n, SimpleMessage& out);
json::Status read_json(json::Node n, SimpleFeedbackEntry& out);
json::Ordered write_json(const SimpleMessage& message);
json::Ordered write_json(const SimpleFeedbackEntry& entry);

}  // namespace olv::commands

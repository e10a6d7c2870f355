#pragma once

// Per-thread model settings: a creativity level and the system prompt, which
// is a template when it holds both "{{" and "}}".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/fields.h"

namespace olv::db::chat {

// The system prompt of a new thread: a template over current_date,
// conversation_started_date, detected_language and documents.
extern const std::string_view builtin_system_prompt;

// Per-thread model settings and prompt defaults. Both fields are required
// when read; the defaults come with a new thread.
struct ThreadSettings {
  std::uint8_t creativity = 10;
  std::string system_prompt = std::string(builtin_system_prompt);

  static constexpr json::Form kJsonForm{.name = "ThreadSettings", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("creativity", r.creativity);
    f("system_prompt", r.system_prompt);
  }

  friend bool operator==(const ThreadSettings&, const ThreadSettings&) = default;
};

json::Status read_json(json::Node n, ThreadSettings& out);
json::Ordered write_json(const ThreadSettings& settings);

}  // namespace olv::db::chat

#pragma once

// Per-thread model settings: a creativity level and the system prompt, which
// is a template when it holds both "{{" and "}}".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::db::chat {

// The system prompt of a new thread: a template over current_date,
// conversation_started_date, detected_language and documents.
extern const std::string_view builtin_system_prompt;

struct ThreadSettings {
  std::uint8_t creativity = 10;
  std::string system_prompt = std::string(builtin_system_prompt);

  friend bool operator==(const ThreadSettings&, const ThreadSettings&) = default;
};

// Both fields are required when read; the defaults above come with a new thread.
json::Status read_json(json::Node n, ThreadSettings& out);
json::Ordered write_json(const ThreadSettings& settings);

}  // namespace olv::db::chat

#pragma once

// The estimated token count of a whole thread for one model.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "src/db/chat/thread_data.h"

namespace olv::db::chat {

// Tokens an image counts for, whatever its size.
inline constexpr std::uint32_t image_token_estimate = 1024;

// Sums `count_tokens(text)` (giving std::expected<std::uint32_t, E>) over the
// text, reasoning and tool calls ("name: {arguments}") of every message, one
// call after another, plus a fixed count per image. Roles, names, ratings and
// sources count nothing. The first failed count is the result.
template <class CountTokens>
auto guess_context_length(const StoredThread& thread, CountTokens&& count_tokens)
    -> std::expected<std::uint32_t, typename std::invoke_result_t<CountTokens&, std::string_view>::error_type> {
  std::uint32_t total = 0;
  for (const Message& message : thread.messages) {
    for (const MessageContent& item : message.content) {
      std::string tool_text;
      std::string_view text;
      if (const auto* t = std::get_if<Text>(&item)) {
        text = t->content;
      } else if (const auto* r = std::get_if<Reasoning>(&item)) {
        text = r->content;
      } else if (const auto* call = std::get_if<ToolCall>(&item)) {
        tool_text = call->tool_call.name + ": " + json::dump(call->tool_call.arguments);
        text = tool_text;
      } else {
        total += image_token_estimate;
        continue;
      }
      auto counted = count_tokens(text);
      if (!counted) return std::unexpected(std::move(counted.error()));
      total += *counted;
    }
  }
  return total;
}

}  // namespace olv::db::chat

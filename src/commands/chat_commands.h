#pragma once

// Bodies of the thread commands and the small chat commands; register.cpp
// binds them in the command table.

#include <optional>
#include <string>
#include <string_view>

#include "src/command_bindings/command.h"
#include "src/db/chat/message.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// Threads
Answer new_thread(CommandContext& ctx, const Args& args);
Answer get_thread_list(CommandContext& ctx, const Args& args);
Answer get_full_thread_object(CommandContext& ctx, const Args& args);
Answer update_thread(CommandContext& ctx, const Args& args);
Answer delete_thread(CommandContext& ctx, const Args& args);
Answer create_subthread_from_messages(CommandContext& ctx, const Args& args);
Answer create_text_only_conversation_copy(CommandContext& ctx, const Args& args);

// Small chat commands
Answer create_feedback_entry(CommandContext& ctx, const Args& args);
Answer set_builtin_tool_enabled(CommandContext& ctx, const Args& args);
Answer read_file_as_base64(CommandContext& ctx, const Args& args);
// "supported", "unsupported_too_small_token_window" or "unsupported_llm".
Answer is_toolcalling_supported(CommandContext& ctx, const Args& args);

// Rules of the thread commands, exposed for their tests.

// Adjacent text items become one text item, adjacent reasoning items one
// reasoning item; nothing else changes.
void normalize_message_content(db::chat::Message& message);

// The title of a subthread that ends with `message`.
std::string extract_title_from_message(const db::chat::Message& message);

// Takes the images out; a message left without text gets a placeholder text.
void strip_images_from_message(db::chat::Message& message);

// Whether the search text matches the title: its characters appear in the
// title in the same order, ignoring case (an empty text matches every title).
bool fuzzy_title_match(std::string_view title, std::string_view search);

}  // namespace olv::commands

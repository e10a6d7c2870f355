#pragma once

// The rules of the extension thread commands that do not touch the store,
// exposed for their tests.

#include <expected>
#include <string>

#include "platform/json/node.h"
#include "src/db/chat/thread_data.h"

namespace olv::extensions::host {

// The thread's interface form with every id as its key, plus "threadId"
// (the id's key, or "" without id); keys in byte order.
json::Value serialize_thread_with_flat_id(const db::chat::StoredThread& thread);

// Every "text" item trimmed of Unicode white space at both ends.
db::chat::StoredThread strip_text_message_whitespace(db::chat::StoredThread thread);

// Both the thread's context and the filter are objects, and every key of the
// filter is in the context with an equal value (numbers equal only within
// one kind: 1 is not 1.0).
bool thread_matches_extension_context(const db::chat::StoredThread& thread, const json::Value& filter);

// Checks extensionId, appName, threadKind, entityType and entityId (text, not
// blank) and writes them back trimmed, with hiddenFromMainThreadList a
// boolean (true unless it was the boolean false). Unchanged on failure.
std::expected<void, std::string> ensure_extension_thread_context_defaults(json::Value& context);
std::expected<json::Value, std::string> normalize_extension_thread_context(const json::Value& context);

}  // namespace olv::extensions::host

#pragma once

// A stored thread as a language model's chat history, and images prepared for
// a model: at most 1024x1024 pixels, WebP re-encoded as PNG.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/chat/rig_thread_ext/rig_message.h"
#include "src/db/chat/thread_data.h"

namespace olv::db::chat {

// Only the two most recent images travel with a request; older ones become
// "[Previous image: name]". User messages give text and images, assistant
// messages their text; system messages nothing. Neighbours of the same kind
// are merged. Any other role fails with "Unknown role: <role>". An image that
// cannot be prepared is sent as it is, with a warning.
std::expected<std::vector<rig::Message>, std::string> to_rig_chat_history(const StoredThread& thread);

// Decodes the image to learn its size; an image within 1024x1024 that is not
// WebP keeps its data and media type, others are scaled to fit (Lanczos, window
// 3) and re-encoded as PNG. Fails with the base64, decoding or encoding error.
std::expected<rig::Image, std::string> image_content_to_rig_user_content(std::string_view base64_data,
                                                                        std::string_view media_type);

// "image/jpeg" (or "image/jpg"), "image/png", "image/gif", "image/webp", exactly.
std::optional<rig::ImageMediaType> rig_image_media_type(std::string_view media_type);

}  // namespace olv::db::chat

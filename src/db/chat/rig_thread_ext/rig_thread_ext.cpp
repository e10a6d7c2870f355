/*
 * Builds a model's chat history from a stored thread in two passes. The first counts the images of
 * the whole thread to learn how many must give way to placeholder text; the second walks the
 * messages in order and uses that number up on the first user images it meets. Each message yields
 * at most one entry, which joins the entry before it when both are of one kind. An image that
 * cannot be prepared is passed on unchanged, so an unknown role is what makes the conversion fail.
 */
#include "src/db/chat/rig_thread_ext/rig_thread_ext.h"

#include <algorithm>
#include <cmath>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/image/codec.h"

namespace olv::db::chat {
namespace {

constexpr std::string_view log_target = "db::chat::rig_thread_ext";
constexpr std::size_t images_kept = 2;
constexpr std::uint32_t image_bound = 1024;

// Does no decoding, so it cannot fail on damaged data. An unrecognized media type becomes an empty
// optional.
rig::Image image_as_given(const Image& image) {
  return rig::Image{image.base64_data, rig_image_media_type(image.media_type), rig::ImageDetail::automatic};
}

// A user message's items, or none when nothing of it is sent.
std::optional<rig::Message> user_message(const Message& message, std::size_t& placeholders) {
  rig::UserMessage out;
  for (const MessageContent& item : message.content) {
    if (const auto* text = std::get_if<Text>(&item)) {
      out.content.push_back(rig::Text{text->content});
    } else if (const auto* image = std::get_if<Image>(&item)) {
      // The counter is a reference shared by the calls for all messages, so the oldest images are
      // replaced first. With five images, all from the user, it starts at 3: three become text and
      // the last two are prepared.
      if (placeholders > 0) {
        std::string placeholder = "[Previous image: " + image->file_name.value_or("attached image") + "]";
        log::debug(log_target, "Replacing old image with placeholder: {}", placeholder);
        out.content.push_back(rig::Text{std::move(placeholder)});
        --placeholders;
        // A replaced image is never decoded, so a damaged old one causes no warning.
        continue;
      }
      auto prepared = image_content_to_rig_user_content(image->base64_data, image->media_type);
      if (prepared) {
        out.content.push_back(std::move(*prepared));
      } else {
        log::warn(log_target, "Failed to process image, using original: {}", prepared.error());
        out.content.push_back(image_as_given(*image));
      }
    }
  }
  // A message without usable items adds no entry, so assistant messages on either side of it end
  // up merged. An empty text still counts as an item.
  if (out.content.empty()) return std::nullopt;
  return out;
}

std::optional<rig::Message> assistant_message(const Message& message) {
  rig::AssistantMessage out;
  for (const MessageContent& item : message.content) {
    if (const auto* text = std::get_if<Text>(&item)) out.content.push_back(rig::Text{text->content});
  }
  if (out.content.empty()) return std::nullopt;
  return out;
}

// Appends `next` to the history, merged into the last message when both are of
// the same kind.
void append_merged(std::vector<rig::Message>& history, rig::Message next) {
  // The variant index tells user from assistant entries, so a run of one kind folds into its first
  // entry.
  if (!history.empty() && history.back().index() == next.index()) {
    if (auto* user = std::get_if<rig::UserMessage>(&history.back())) {
      auto& items = std::get<rig::UserMessage>(next).content;
      std::move(items.begin(), items.end(), std::back_inserter(user->content));
    } else {
      // Only the content is carried over. The id of `next` is dropped, which loses nothing here
      // because assistant_message leaves it unset.
      auto& assistant = std::get<rig::AssistantMessage>(history.back());
      auto& items = std::get<rig::AssistantMessage>(next).content;
      std::move(items.begin(), items.end(), std::back_inserter(assistant.content));
    }
    return;
  }
  history.push_back(std::move(next));
}

// The lower limit matters for thin images: 4000x1 has the factor 0.256, and its height would
// otherwise round to 0.
std::uint32_t scaled(std::uint32_t side, double factor) {
  // Rounded half away from zero, never below one pixel.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * factor)));
}

}  // namespace

std::optional<rig::ImageMediaType> rig_image_media_type(std::string_view media_type) {
  if (media_type == "image/jpeg" || media_type == "image/jpg") return rig::ImageMediaType::jpeg;
  if (media_type == "image/png") return rig::ImageMediaType::png;
  if (media_type == "image/gif") return rig::ImageMediaType::gif;
  if (media_type == "image/webp") return rig::ImageMediaType::webp;
  return std::nullopt;
}

std::expected<rig::Image, std::string> image_content_to_rig_user_content(std::string_view base64_data,
                                                                        std::string_view media_type) {
  auto bytes = crypto::base64_decode(base64_data);
  if (!bytes) return std::unexpected(bytes.error());
  auto image = olv::image::decode_image(*bytes);
  if (!image) return std::unexpected(image.error());

  // A side of exactly 1024 still fits.
  const bool too_large = image->width > image_bound || image->height > image_bound;
  const bool webp = media_type == "image/webp";
  if (!too_large && !webp) {
    // The caller's base64 text is kept, so the image is not encoded a second time. The media type
    // comes from the argument, not from the decoded bytes.
    return rig::Image{std::string(base64_data), rig_image_media_type(media_type), rig::ImageDetail::automatic};
  }
  if (too_large) {
    log::debug(log_target, "Resizing image from {}x{} to fit within {}x{}", image->width, image->height, image_bound,
               image_bound);
    // The smaller ratio makes both sides fit and keeps the proportions. For 2048x1536 the ratios
    // are 0.5 and about 0.67; 0.5 gives 1024x768, while the other would leave the width at 1365.
    const double factor = std::min(static_cast<double>(image_bound) / image->width,
                                   static_cast<double>(image_bound) / image->height);
    *image = olv::image::resize_lanczos3(*image, scaled(image->width, factor), scaled(image->height, factor));
  }
  auto png = olv::image::encode_png(*image);
  if (!png) return std::unexpected(png.error());
  if (webp) log::debug(log_target, "Converted WebP image to PNG format");
  // The type is PNG whatever came in, so a large JPEG also leaves as PNG.
  return rig::Image{crypto::base64_encode(*png), rig::ImageMediaType::png, rig::ImageDetail::automatic};
}

std::expected<std::vector<rig::Message>, std::string> to_rig_chat_history(const StoredThread& thread) {
  std::size_t images = 0;
  for (const Message& message : thread.messages) {
    images += static_cast<std::size_t>(std::count_if(message.content.begin(), message.content.end(),
                                                     [](const MessageContent& c) { return std::holds_alternative<Image>(c); }));
  }
  // Assistant and system images count here but are never sent, so fewer than
  // two user images may remain.
  std::size_t placeholders = 0;
  // The comparison also protects the unsigned subtraction, which would wrap around with fewer than
  // two images.
  if (images > images_kept) {
    placeholders = images - images_kept;
    log::debug(log_target, "Image history optimization: {} images found, keeping {} most recent", images, images_kept);
  }

  std::vector<rig::Message> history;
  for (const Message& message : thread.messages) {
    std::optional<rig::Message> built;
    if (message.role == "user") {
      built = user_message(message, placeholders);
    } else if (message.role == "assistant") {
      built = assistant_message(message);
    } else if (message.role != "system") {
      // The history gathered so far is discarded. System messages pass this branch with `built`
      // empty, so messages on both sides of one can still merge.
      return std::unexpected("Unknown role: " + message.role);
    }
    if (built) append_merged(history, std::move(*built));
  }
  return history;
}

}  // namespace olv::db::chat

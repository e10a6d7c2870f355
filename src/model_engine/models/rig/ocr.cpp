// Page reading: every image is read to text by the vision model, one request
// per image, in input order.

#include <fmt/format.h>

#include "src/db/chat/rig_thread_ext/rig_thread_ext.h"
#include "src/model_engine/models/rig/ocr_image.h"
#include "src/model_engine/models/rig/rig.h"

namespace olv::model_engine {

// Gives one text per image, with texts[i] belonging to images[i]. The first failure ends the run,
// and the texts read so far are dropped with it. An empty list still loads the model and checks
// for vision before it returns no texts.
Result<std::vector<std::string>> Rig::ocr_images(std::string_view prompt, std::vector<OcrImageInput> images,
                                                 const std::optional<json::Value>& options) {
  // A model that is already loaded is kept; the options then count only for the agent below.
  if (!is_loaded()) {
    if (auto loaded = load(options); !loaded) return std::unexpected(std::move(loaded.error()));
  }
  // Checked ahead of the agent and the images, so a model without vision fails before any request
  // is made.
  if (!*vision_supported_.read()) return std::unexpected(Error("Current model does not support vision/image input"));

  // One agent serves all images, while each prompt call below is handed a single new message.
  auto agent = build_agent(RigOptions::from_json(options, "Rig::ocr_images"), false);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (options) apply_request_options(*agent, *options);

  std::vector<std::string> texts;
  texts.reserve(images.size());
  for (const auto& image : images) {
    auto normalized = normalize_ocr_image(image);
    if (!normalized) {
      Error failure = image.page_number ? Error(fmt::format("Failed to prepare OCR image for page {}", *image.page_number))
                                        : Error("Failed to prepare OCR image");
      // Flattens the inner error into one list, message first. Undecodable base64 on page 3 gives
      // "Failed to prepare OCR image for page 3", then "Failed to decode OCR image", then the
      // decoder's text.
      failure.causes.push_back(normalized.error().message);
      for (auto& c : normalized.error().causes) failure.causes.push_back(std::move(c));
      return std::unexpected(std::move(failure));
    }
    auto content = db::chat::image_content_to_rig_user_content(normalized->base64_data, normalized->media_type);
    if (!content) return std::unexpected(Error(std::move(content.error())));

    llm::UserMessage message;
    // The prompt comes before the image; an empty one is left out, so the message then holds the
    // image alone.
    if (!prompt.empty()) message.content.emplace_back(llm::Text{std::string(prompt)});
    message.content.emplace_back(std::move(*content));
    auto reply = agent->prompt(std::move(message));
    if (!reply) {
      const std::string_view provided = prompt.empty() ? "false" : "true";
      if (image.page_number) {
        return std::unexpected(Error(fmt::format("OCR inference failed for page {} (media type: {}, prompt provided: {}): {}",
                                                 *image.page_number, normalized->media_type, provided, reply.error())));
      }
      return std::unexpected(Error(fmt::format("OCR inference failed for image input (media type: {}, prompt provided: {}): {}",
                                               normalized->media_type, provided, reply.error())));
    }
    texts.push_back(std::move(*reply));
  }
  return texts;
}

}  // namespace olv::model_engine

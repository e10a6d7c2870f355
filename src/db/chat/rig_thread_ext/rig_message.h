#pragma once

// The chat history handed to the language-model client: user messages of text
// and images, assistant messages of text.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace olv::db::rig {

enum class ImageMediaType { jpeg, png, gif, webp };
enum class ImageDetail { low, high, automatic };

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};

struct Image {
  std::string data;  // base64
  std::optional<ImageMediaType> media_type;
  ImageDetail detail = ImageDetail::automatic;
  friend bool operator==(const Image&, const Image&) = default;
};

using UserContent = std::variant<Text, Image>;

struct UserMessage {
  std::vector<UserContent> content;
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

struct AssistantMessage {
  std::optional<std::string> id;
  std::vector<Text> content;
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

using Message = std::variant<UserMessage, AssistantMessage>;

}  // namespace olv::db::rig

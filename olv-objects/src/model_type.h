#pragma once

// The category of a model. JSON and text form: its word ("chatLlm", ...);
// database form: a one-member object named by the declared name with an
// empty object as its value ({"ChatLlm": {}}).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "olv-objects/src/db_value.h"
#include "platform/json/fields.h"

namespace olv::objects {

enum class ModelType { ChatLlm, Text2Video, Text2Image, TextEmbedding, Other };
constexpr json::Words<5> json_words(const ModelType*) {
  return {"ModelType", {"chatLlm", "text2Video", "text2Image", "textEmbedding", "other"}};
}

// "ChatLlm", "Text2Video", "Text2Image", "TextEmbedding", "Other".
std::string_view db_key(ModelType type);

json::Status read_json(json::Node n, ModelType& out);
json::Ordered write_json(const ModelType& type);

// The module of the model records and ModelType's documentation in the
// command table's type metadata.
inline constexpr std::string_view kModelModule = "olv_objects::model";
inline constexpr std::string_view kModelTypeDoc = " High-level model category used throughout the UI and dashboard APIs.";

json::Value to_db_value(ModelType type);
// The first of the five keys present, in declaration order, decides; the
// value under it and other members are not looked at.
DbResult<ModelType> model_type_from_db_value(const json::Value& value);

json::Value to_db_value(const std::vector<ModelType>& types);
DbResult<std::vector<ModelType>> model_types_from_db_value(const json::Value& value);

}  // namespace olv::objects

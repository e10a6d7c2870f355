#pragma once

// The category of a model. JSON and text form: its word ("chatLlm", ...);
// database form: a one-member object named by the declared name with an
// empty object as its value ({"ChatLlm": {}}).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "olv-objects/src/db_value.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::objects {

enum class ModelType { ChatLlm, Text2Video, Text2Image, TextEmbedding, Other };

// "chatLlm", "text2Video", "text2Image", "textEmbedding", "other".
std::string_view word(ModelType type);
// "ChatLlm", "Text2Video", "Text2Image", "TextEmbedding", "Other".
std::string_view db_key(ModelType type);

json::Status read_json(json::Node n, ModelType& out);
json::Ordered write_json(ModelType type);
// Its name in the command table's type metadata.
constexpr std::string_view json_type_name(const ModelType*) { return "ModelType"; }

json::Value to_db_value(ModelType type);
// The first of the five keys present, in declaration order, decides; the
// value under it and other members are not looked at.
DbResult<ModelType> model_type_from_db_value(const json::Value& value);

json::Value to_db_value(const std::vector<ModelType>& types);
DbResult<std::vector<ModelType>> model_types_from_db_value(const json::Value& value);

}  // namespace olv::objects

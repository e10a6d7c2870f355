#include "olv-objects/src/model_type.h"

#include <array>

namespace olv::objects {
namespace {

constexpr std::array<ModelType, 5> kAll = {ModelType::ChatLlm, ModelType::Text2Video, ModelType::Text2Image,
                                           ModelType::TextEmbedding, ModelType::Other};
constexpr std::array<std::string_view, 5> kDbKeys = {"ChatLlm", "Text2Video", "Text2Image", "TextEmbedding",
                                                     "Other"};

// How the list's expected kind is named in conversion errors.
constexpr std::string_view kDbKindText =
    "array<{ ChatLlm: {} } | { Text2Video: {} } | { Text2Image: {} } | { TextEmbedding: {} } | { Other: {} }>";
constexpr std::string_view kDbElementKindText =
    "{ ChatLlm: {} } | { Text2Video: {} } | { Text2Image: {} } | { TextEmbedding: {} } | { Other: {} }";

}  // namespace

std::string_view db_key(ModelType type) { return kDbKeys[static_cast<std::size_t>(type)]; }

OLV_JSON_FIELDS_IO(ModelType)

json::Value to_db_value(ModelType type) {
  json::Value out = json::Value::object();
  out[std::string(db_key(type))] = json::Value::object();
  return out;
}

DbResult<ModelType> model_type_from_db_value(const json::Value& value) {
  if (value.is_object()) {
    for (std::size_t i = 0; i < kAll.size(); ++i) {
      if (value.contains(kDbKeys[i])) return kAll[i];
    }
  }
  return std::unexpected(DbError{DbError::Kind::internal, "Failed to decode ModelType, no variants matched"});
}

json::Value to_db_value(const std::vector<ModelType>& types) {
  json::Value out = json::Value::array();
  for (ModelType t : types) out.push_back(to_db_value(t));
  return out;
}

DbResult<std::vector<ModelType>> model_types_from_db_value(const json::Value& value) {
  if (!value.is_array()) {
    return std::unexpected(DbError{DbError::Kind::conversion,
                                   "Expected a " + std::string(kDbKindText) + " but found " +
                                       std::string(value.type_name())});
  }
  std::vector<ModelType> out;
  for (const json::Value& element : value) {
    auto type = model_type_from_db_value(element);
    if (!type) {
      return std::unexpected(DbError{DbError::Kind::internal, "Failed to convert to " +
                                                                  std::string(kDbElementKindText) + ": " +
                                                                  type.error().message});
    }
    out.push_back(*type);
  }
  return out;
}

}  // namespace olv::objects

/*
 * Supplies the display words, the capability test and the JSON readers of the catalogue records;
 * the readers of the two large records reset their target, then let read_fields walk the type's
 * own field list.
 */
#include "kavlo-core/src/models/records.h"

#include <algorithm>

namespace olv::kavlo::models {

std::string_view to_string(UseCase use_case) {
  switch (use_case) {
    case UseCase::General: return "General";
    case UseCase::Coding: return "Coding";
    case UseCase::Reasoning: return "Reasoning";
    case UseCase::Chat: return "Chat";
    case UseCase::Multimodal: return "Multimodal";
    case UseCase::Embedding: return "Embedding";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "General";
}

bool LlmModel::has(Capability c) const {
  return std::find(capabilities.begin(), capabilities.end(), c) != capabilities.end();
}

OLV_JSON_FIELDS_IO(ModelFormat)
OLV_JSON_FIELDS_IO(Capability)
OLV_JSON_FIELDS_IO(GgufSource)
OLV_JSON_FIELDS_IO(RecommendedSettings)
OLV_JSON_FIELDS_IO(AttentionLayout)

// Every read starts from a fresh record, whatever `out` held.
json::Status read_json(json::Node n, HfModelEntry& out) {
  out = HfModelEntry{};
  return json::read_fields(n, out);
}

json::Status read_json(json::Node n, LlmModel& out) {
  out = LlmModel{};
  return json::read_fields(n, out);
}

}  // namespace olv::kavlo::models

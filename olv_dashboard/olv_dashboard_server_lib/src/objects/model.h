#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// The kind of a model, in declaration order.
enum class ModelType { ChatLlm, Text2Video, Text2Image, TextEmbedding, Other };
// Where a model runs.
enum class ModelLocation { Local, PrivateServer, Cloud };
enum class ModelSafetyLevel { High, Medium, Low };

// Request texts, compared exactly: "local"/"Local", "private_server"/
// "privateServer"/"PrivateServer", "cloud"/"Cloud"; anything else is none.
std::optional<ModelLocation> parse_model_location(std::string_view text);
// "Local", "private_server", "Cloud".
std::string_view model_location_text(ModelLocation location);
// "high"/"High", "medium"/"Medium", "low"/"Low".
std::optional<ModelSafetyLevel> parse_model_safety_level(std::string_view text);
// "High", "Medium", "Low".
std::string_view model_safety_level_text(ModelSafetyLevel level);

// A model of a workspace, table "model".
struct Model {
  static constexpr std::string_view kTypeName = "Model";
  static constexpr std::string_view kTable = "model";

  std::optional<RecordId> id;
  std::string name;
  std::vector<ModelType> model_type;
  // The download entry in its JSON form ({"normalHttp": {...}} and so on); the
  // "apiKey" of an "openAICompatibleAPI" entry is stored sealed.
  database::Value entry;
  ModelLocation location = ModelLocation::Local;
  ModelSafetyLevel safety_level = ModelSafetyLevel::High;
  database::Value extra_settings;  // any JSON; null when missing

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("model_type", r.model_type);
    f("entry", database::json_form(r.entry, "model.entry.apiKey", "openAICompatibleAPI", "apiKey"));
    f("location", r.location);
    f("safety_level", r.safety_level);
    f("extra_settings", database::any_json(r.extra_settings));
  }
  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace olv::dashboard_server::objects

namespace olv::dashboard_server::database {

template <>
struct UnitEnum<objects::ModelType> {
  static constexpr std::string_view kName = "ModelType";
  static constexpr std::array<std::string_view, 5> kVariants{"ChatLlm", "Text2Video", "Text2Image", "TextEmbedding",
                                                             "Other"};
};
template <>
struct UnitEnum<objects::ModelLocation> {
  static constexpr std::string_view kName = "ModelLocation";
  static constexpr std::array<std::string_view, 3> kVariants{"Local", "PrivateServer", "Cloud"};
};
template <>
struct UnitEnum<objects::ModelSafetyLevel> {
  static constexpr std::string_view kName = "ModelSafetyLevel";
  static constexpr std::array<std::string_view, 3> kVariants{"High", "Medium", "Low"};
};

}  // namespace olv::dashboard_server::database

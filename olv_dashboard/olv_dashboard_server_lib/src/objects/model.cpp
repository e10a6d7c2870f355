#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"

namespace olv::dashboard_server::objects {

std::optional<ModelLocation> parse_model_location(std::string_view text) {
  if (text == "local" || text == "Local") return ModelLocation::Local;
  if (text == "private_server" || text == "privateServer" || text == "PrivateServer") return ModelLocation::PrivateServer;
  if (text == "cloud" || text == "Cloud") return ModelLocation::Cloud;
  return std::nullopt;
}

std::string_view model_location_text(ModelLocation location) {
  switch (location) {
    case ModelLocation::Local: return "Local";
    case ModelLocation::PrivateServer: return "private_server";
    case ModelLocation::Cloud: return "Cloud";
  }
  return "Local";
}

std::optional<ModelSafetyLevel> parse_model_safety_level(std::string_view text) {
  if (text == "high" || text == "High") return ModelSafetyLevel::High;
  if (text == "medium" || text == "Medium") return ModelSafetyLevel::Medium;
  if (text == "low" || text == "Low") return ModelSafetyLevel::Low;
  return std::nullopt;
}

std::string_view model_safety_level_text(ModelSafetyLevel level) {
  switch (level) {
    case ModelSafetyLevel::High: return "High";
    case ModelSafetyLevel::Medium: return "Medium";
    case ModelSafetyLevel::Low: return "Low";
  }
  return "High";
}

}  // namespace olv::dashboard_server::objects

#pragma once

// The interface's JSON forms of listed artifacts and storage endpoints.

#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/node.h"

namespace olv::dashboard_admin_commands {

// Sixteen keys each, in field order; unset optionals as null, the metadata
// map as an object.
std::vector<json::Ordered> artifacts_to_json_values(std::vector<olv_dashboard::ArtifactObject> artifacts);

// Fifteen keys each; an endpoint carries no key material, only whether each
// key is stored.
std::vector<json::Ordered> endpoints_to_json_values(std::vector<olv_dashboard::ArtifactEndpointObject> endpoints);

}  // namespace olv::dashboard_admin_commands

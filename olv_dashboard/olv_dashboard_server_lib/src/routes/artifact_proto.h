#pragma once

#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

// The outward form of an artifact with the name of the endpoint that holds it;
// the upload ids, public URL and stored parts stay inside.
olv_dashboard::ArtifactObject artifact_to_proto(objects::Artifact artifact, std::string endpoint_name);

}  // namespace olv::dashboard_server::routes

/*
 * Gives the high-level view types their JSON functions, generated for the listed types from their
 * fields. UserInfoHighLevel is the exception: it gets a writer alone, which hands the value
 * straight to json::write_fields.
 */
#include "src/high_level_objects/views.h"

namespace olv::high_level_objects {

OLV_JSON_FIELDS_IO(ModelHighLevel)
OLV_JSON_FIELDS_IO(AgentHighLevel)
OLV_JSON_FIELDS_IO(ToolHighLevel)
OLV_JSON_FIELDS_IO(ServerHighLevel)
OLV_JSON_FIELDS_IO(ExtensionHighLevel)
OLV_JSON_FIELDS_IO(ArtifactHighLevel)
OLV_JSON_FIELDS_IO(RoleHighLevel)
OLV_JSON_FIELDS_IO(PermissionDefinitionHighLevel)
OLV_JSON_FIELDS_IO(GroupMemberPermissionsHighLevel)
OLV_JSON_FIELDS_IO(MemberHighLevel)
OLV_JSON_FIELDS_IO(PendingInviteHighLevel)
OLV_JSON_FIELDS_IO(GroupHighLevel)
OLV_JSON_FIELDS_IO(WorkspaceHighLevel)
OLV_JSON_FIELDS_IO(GetAvailableResourcesReplyHighLevel)

json::Ordered write_json(const UserInfoHighLevel& v) { return json::write_fields(v); }

}  // namespace olv::high_level_objects

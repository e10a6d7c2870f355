/*
 * Checks the embedded descriptor set against a reference file and against facts written out here.
 * For each test the fixture parses the set and builds its single file in a fresh descriptor pool,
 * so the tests can walk messages, fields, comments and the service through the Protobuf library.
 * One test compares raw bytes; the others pin names, counts and comments, and hold the operation
 * table to the service definition. When the schema changes, the order list and the totals here
 * have to change with it.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <type_traits>

#include "olv_dashboard/proto/descriptor_set.h"
#include "olv_dashboard/proto/operations.h"

namespace olv_dashboard {
namespace {

namespace pb = google::protobuf;

// Position matters: entry i is compared with message i of the file, so a new message goes in at
// the place where it is declared, and the count of 128 changes too.
const char* const kDeclarationOrder[] = {
    "EchoObj", "LeaveWorkspaceObj", "SearchUserByUsernameObj", "UserResult", "UsersList",
    "InviteUserObj", "GetAvailableResourcesObj", "PendingInvite", "GetAvailableResourcesReply",
    "Member", "Group", "GroupMemberPermissions", "Role", "PermissionDefinition", "Workspace",
    "AddWorkspaceObj", "AddGroupObj", "AddRoleObj", "UpdateRoleObj", "DeleteRoleObj",
    "AssignRoleToUserObj", "RemoveRoleFromUserObj", "SetGroupMemberPermissionsObj", "AddModelObj",
    "ModelObject", "LoginReply", "LoginObj", "RegisterUserObj", "DeleteModelObj",
    "UpdateModelObj", "DeleteWorkspaceObj", "DeleteGroupObj", "RenameGroupObj",
    "UpdateGroupSettingsObj", "RenameWorkspaceObj", "RemoveUserFromGroupObj", "AddUserToGroupObj",
    "LinkModelObj", "UnlinkModelObj", "RemoveUserFromWorkspaceObj", "StandardReply",
    "ObjectAddedReply", "AcceptInviteObj", "DeleteUserObj", "RejectInviteObj", "DeleteInviteObj",
    "ForgotPasswordObj", "SendExtensionEmailObj", "ResendActivationEmailObj", "AgentObject",
    "AddAgentObj", "DeleteAgentObj", "LinkAgentObj", "UnlinkAgentObj", "UpdateAgentObj",
    "GetInfoObj", "Info", "GetInfoReply", "GetUserInfoObj", "UserInfo", "GetUserInfoReply",
    "ToolObject", "AddToolObj", "UpdateToolObj", "DeleteToolObj", "LinkToolObj", "UnlinkToolObj",
    "ExtensionObject", "AddExtensionObj", "UpdateExtensionObj", "DeleteExtensionObj",
    "LinkExtensionObj", "UnlinkExtensionObj", "AddFeedbackEntryObj",
    "GetLastFeedbackTimestampObj", "GetLastFeedbackTimestampReply", "FeedbackEntry",
    "GetFeedbackEntriesObj", "GetFeedbackEntriesReply", "DeleteFeedbackEntryObj",
    "ChangePasswordObj", "ServerObject", "AddServerObj", "UpdateServerObj", "DeleteServerObj",
    "UploadFileObj", "UploadFileReply", "InitUploadObj", "InitUploadReply", "UploadChunkObj",
    "UploadChunkReply", "CreateArtifactDownloadLinkObj", "CreateArtifactDownloadLinkReply",
    "ArtifactObject", "ListArtifactsObj", "ListArtifactsReply", "DeleteArtifactObj",
    "WorkspaceFileObject", "ListWorkspaceFilesObj", "ListWorkspaceFilesReply",
    "CountWorkspaceFilesReply", "CreateWorkspaceFolderObj", "InitWorkspaceFileUploadObj",
    "InitWorkspaceFileReplacementObj", "CreateWorkspaceFileDownloadLinkObj",
    "RenameWorkspaceFileObj", "MoveWorkspaceFileObj", "UpdateWorkspaceFilePermissionsObj",
    "DeleteWorkspaceFileObj", "LinkWorkspaceFolderToGroupObj",
    "UnlinkWorkspaceFolderFromGroupObj", "ListDirObj", "CreateFolderObj",
    "CreateFileDownloadLinkObj", "DeleteFileObj", "FilesystemSandboxGrantObject",
    "ListFilesystemSandboxGrantsObj", "ListFilesystemSandboxGrantsReply",
    "AddFilesystemSandboxGrantObj", "UpdateFilesystemSandboxGrantObj",
    "DeleteFilesystemSandboxGrantObj", "ArtifactEndpointObject", "ListArtifactEndpointsObj",
    "ListArtifactEndpointsReply", "CreateArtifactEndpointObj", "UpdateArtifactEndpointObj",
    "DeleteArtifactEndpointObj", "SetActiveArtifactEndpointObj",
};

// Each underscore dropped and the letter after it capitalised.
std::string lower_camel(const std::string& name) {
  // For "payload_sha256" the underscore is dropped and sets `up`, the "s" becomes "S", and the
  // result is "payloadSha256". Letters that do not follow an underscore are copied unchanged, so
  // capitals already in a name survive. A digit after an underscore stays as it is and clears
  // `up`.
  std::string out;
  bool up = false;
  for (char c : name) {
    if (c == '_') {
      up = true;
    } else {
      // The cast to unsigned char is required because std::toupper is undefined for negative
      // values, which a plain char can hold.
      out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
  }
  return out;
}

class DashboardProtoDescriptor : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests may use `file_`
  // without checking it.
  void SetUp() override {
    const auto bytes = file_descriptor_set();
    ASSERT_TRUE(set_.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    ASSERT_EQ(set_.file_size(), 1);
    // BuildFile returns null when the definition is not valid, for example when a field names an
    // unknown type. The file has no imports, so nothing has to be added to the pool before it.
    file_ = pool_.BuildFile(set_.file(0));
    ASSERT_NE(file_, nullptr);
  }

  // Kept after the pool is built because the comment count reads the source info straight from the
  // parsed set.
  pb::FileDescriptorSet set_;
  pb::DescriptorPool pool_;
  // Owned by `pool_`, and valid only as long as the pool lives.
  const pb::FileDescriptor* file_ = nullptr;
};

// Byte equality is stricter than equal content: the order of the fields and the source info must
// match as well.
TEST_F(DashboardProtoDescriptor, SameBytesAsProtocWritesWithSourceInfo) {
  std::ifstream in(OLV_DASHBOARD_REFERENCE_DIR "/olv_dashboard.desc", std::ios::binary);
  // Stops here when the reference file can't be opened, instead of reporting a mismatch against an
  // empty string.
  ASSERT_TRUE(in.good());
  const std::string protoc_set{std::istreambuf_iterator<char>(in), {}};
  const auto ours = file_descriptor_set();
  // The length is passed along because the bytes may include zeros, at which a C string would end.
  EXPECT_EQ(protoc_set, std::string(reinterpret_cast<const char*>(ours.data()), ours.size()));
}

TEST_F(DashboardProtoDescriptor, Catalogue) {
  EXPECT_EQ(file_->name(), "olv_dashboard.proto");
  EXPECT_EQ(file_->package(), "olv_dashboard");
  EXPECT_EQ(file_->dependency_count(), 0);
  EXPECT_EQ(file_->enum_type_count(), 0);
  // The ASSERT guards the loop below, which indexes both the file and the name list up to 127.
  ASSERT_EQ(file_->message_type_count(), 128);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(file_->message_type(i)->name(), kDeclarationOrder[i]) << i;

  int fields = 0, optionals = 0, repeated = 0, maps = 0, messages = 0, bytes = 0, camel = 0;
  std::set<std::string> entries;
  for (int i = 0; i < file_->message_type_count(); ++i) {
    const pb::Descriptor& m = *file_->message_type(i);
    // Counts only oneofs written in the schema. Each proto3 optional field also creates a
    // synthetic one, which this call leaves out.
    EXPECT_EQ(m.real_oneof_decl_count(), 0) << m.name();
    for (int j = 0; j < m.field_count(); ++j) {
      const pb::FieldDescriptor& f = *m.field(j);
      ++fields;
      // Field numbers run from 1 without gaps in declaration order: the field at index 0 has
      // number 1.
      EXPECT_EQ(f.number(), j + 1) << m.name() << "." << f.name();
      if (f.name().find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) ++camel;
      EXPECT_EQ(f.json_name(), lower_camel(f.name())) << m.name() << "." << f.name();
      if (f.has_optional_keyword()) {
        ++optionals;
        // The synthetic oneof of an optional field is named after it with a leading underscore.
        EXPECT_EQ(f.containing_oneof()->name(), "_" + f.name());
      }
      // Maps must be tested first. In a descriptor a map is a repeated field of entry messages, so
      // the next branch would count it as well.
      if (f.is_map()) {
        ++maps;
        entries.insert(m.name() + "." + f.message_type()->name());
        EXPECT_TRUE(f.message_type()->options().map_entry());
      } else if (f.is_repeated()) {
        ++repeated;
      } else if (f.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
        ++messages;
      }
      // Stands outside the chain above, so a bytes field is counted here whatever its label.
      if (f.type() == pb::FieldDescriptor::TYPE_BYTES) ++bytes;
    }
  }
  // The repeated, map and single message fields make up 36 + 10 + 12 = 58 of the 463; the other
  // 405 are single scalars. Optional, bytes and capitalised names are counted across these groups,
  // so the totals are not meant to add up.
  EXPECT_EQ(fields, 463);
  EXPECT_EQ(optionals, 56);
  EXPECT_EQ(repeated, 36);
  EXPECT_EQ(maps, 10);
  EXPECT_EQ(messages, 12);
  EXPECT_EQ(bytes, 3);
  EXPECT_EQ(camel, 13);
  EXPECT_EQ(entries, (std::set<std::string>{
                         "GetAvailableResourcesReply.MemberIdMappingEntry",
                         "GetAvailableResourcesReply.ModelIdMappingEntry",
                         "GetAvailableResourcesReply.AgentIdMappingEntry",
                         "GetAvailableResourcesReply.ToolIdMappingEntry",
                         "GetAvailableResourcesReply.ServerIdMappingEntry",
                         "GetAvailableResourcesReply.ExtensionIdMappingEntry",
                         "InitUploadObj.MetadataEntry", "ArtifactObject.MetadataEntry",
                         "InitWorkspaceFileUploadObj.MetadataEntry",
                         "InitWorkspaceFileReplacementObj.MetadataEntry"}));

  // field(3) is an index, so this is the field numbered 4. Both names are spelled out as literals,
  // which checks the JSON names without relying on lower_camel.
  const pb::Descriptor& model = *pool_.FindMessageTypeByName("olv_dashboard.ModelObject");
  EXPECT_EQ(model.field(3)->json_name(), "extraSettingsJSON");
  const pb::FieldDescriptor& sha = *pool_.FindFieldByName("olv_dashboard.ExtensionObject.payload_sha256");
  EXPECT_EQ(sha.json_name(), "payloadSha256");
}

TEST_F(DashboardProtoDescriptor, Comments) {
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. The lookup
  // succeeds only if the set carries source info.
  const auto comments = [&](const char* name) {
    pb::SourceLocation loc;
    EXPECT_TRUE(pool_.FindMessageTypeByName(std::string("olv_dashboard.") + name)->GetSourceLocation(&loc));
    return loc;
  };
  const pb::SourceLocation feedback = comments("GetFeedbackEntriesObj");
  // The parser removes the slashes but keeps the space after them and the line's newline.
  EXPECT_EQ(feedback.leading_comments, " Request to get feedback entries for a workspace\n");
  EXPECT_TRUE(feedback.leading_detached_comments.empty());
  const pb::SourceLocation upload = comments("InitUploadObj");
  EXPECT_EQ(upload.leading_comments, " Request to initialize an upload - gets a unique ID for the upload\n");
  // A comment set off from the message by a blank line is reported as detached, apart from the one
  // directly above it.
  EXPECT_EQ(upload.leading_detached_comments,
            std::vector<std::string>{" Artifact upload - chunked upload for large files\n"});

  int commented = 0;
  for (const auto& loc : set_.file(0).source_code_info().location()) {
    // A location counts once, however many kinds of comment it has.
    if (loc.has_leading_comments() || loc.leading_detached_comments_size() || loc.has_trailing_comments())
      ++commented;
  }
  EXPECT_EQ(commented, 7);
}

TEST_F(DashboardProtoDescriptor, OperationTableFollowsTheService) {
  const pb::ServiceDescriptor& service = *file_->service(0);
  EXPECT_EQ(service.full_name(), kServiceName);
  // The counts must agree before the loop, which uses one index for both the service and the
  // table.
  ASSERT_EQ(service.method_count(), static_cast<int>(kOperationCount));
  for (int k = 0; k < service.method_count(); ++k) {
    const pb::MethodDescriptor& m = *service.method(k);
    const Operation& op = kOperations[k];
    EXPECT_EQ(op.index, static_cast<std::size_t>(k));
    EXPECT_EQ(op.name, m.name());
    // The path is the one gRPC uses, "/package.Service/Method", so a wrong entry would send a call
    // to another operation or to none.
    EXPECT_EQ(op.path, "/olv_dashboard.Dashboard/" + m.name());
    EXPECT_EQ(op.request, m.input_type()->name());
    EXPECT_EQ(op.reply, m.output_type()->name());
    // All operations are unary: one request and one reply.
    EXPECT_FALSE(m.client_streaming() || m.server_streaming());
  }
  // Fixed positions are checked against literals, so a shift in the numbering shows up even if
  // table and service move together.
  EXPECT_EQ(kOperations[15].method, "get_available_resources");
  EXPECT_EQ(kOperations[66].name, "CountWorkspaceFiles");
  // Checked at compile time, since Op<k> maps an index to C++ types. Operation 66 takes the same
  // request type as listing files but has a reply type of its own.
  static_assert(std::is_same_v<Op<66>::Request, ListWorkspaceFilesObj>);
  static_assert(std::is_same_v<Op<66>::Reply, CountWorkspaceFilesReply>);
  static_assert(std::is_same_v<Op<90>::Request, SetActiveArtifactEndpointObj>);
  EXPECT_EQ(Op<0>::info.path, "/olv_dashboard.Dashboard/RegisterUser");

  int standard = 0, added = 0;
  for (const Operation& op : kOperations) {
    // The comparison gives a bool, which adds 1 for a match and 0 otherwise.
    standard += op.reply == "StandardReply";
    added += op.reply == "ObjectAddedReply";
  }
  EXPECT_EQ(standard, 58);
  EXPECT_EQ(added, 12);
}

}  // namespace
}  // namespace olv_dashboard

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"

namespace olv::dashboard_server::objects {

std::string_view subject_type_text(FilesystemSandboxSubjectType type) {
  switch (type) {
    case FilesystemSandboxSubjectType::User: return "user";
    case FilesystemSandboxSubjectType::Group: return "group";
    case FilesystemSandboxSubjectType::Extension: return "extension";
  }
  return "user";
}

std::string_view access_text(FilesystemSandboxAccess access) {
  return access == FilesystemSandboxAccess::ReadWrite ? "read_write" : "read";
}

}  // namespace olv::dashboard_server::objects

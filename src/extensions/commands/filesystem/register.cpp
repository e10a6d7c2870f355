/*
 * Binds extension command names to the workspace file and mail bodies. Each handler turns the
 * router's HostRequest into a filesystem::HostCall through workspace_call; the upload also gets a
 * callback for its window events.
 */
#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/commands/filesystem/filesystem.h"

namespace olv::extensions::host {

namespace {

filesystem::HostCall workspace_call(const HostRequest& r) {
  return filesystem::HostCall{std::string(r.extension_id), r.args, r.dashboard_token, r.ctx.state.dashboard_client,
                              r.ctx.state.app_db, r.ctx.state.picked_files};
}

// The body is a template argument, not a captured value, so each instantiation is an ordinary
// function with the same signature as upload_file.
template <filesystem::HostAnswer (*Body)(const filesystem::HostCall&)>
HostAnswer workspace_body(const HostRequest& r) {
  return Body(workspace_call(r));
}

HostAnswer upload_file(const HostRequest& r) {
  // The callback holds r.ctx by reference, so it must not be kept or called after the request is
  // gone.
  return filesystem::extension_filesystem_upload_file(
      workspace_call(r), [&ctx = r.ctx](std::string_view event, json::Ordered payload) {
        return ctx.emit_to_window(event, std::move(payload));
      });
}

}  // namespace

void register_filesystem_host_commands(HostCommandTable& t) {
  t.bind("filesystem_get_file", workspace_body<filesystem::extension_filesystem_get_file>);
  t.bind("filesystem_list_dir", workspace_body<filesystem::extension_filesystem_list_dir>);
  t.bind("filesystem_get_download_link_file", workspace_body<filesystem::extension_filesystem_get_download_link_file>);
  t.bind("filesystem_delete_file", workspace_body<filesystem::extension_filesystem_delete_file>);
  t.bind("filesystem_upload_file", upload_file);
  t.bind("send_email", workspace_body<filesystem::extension_send_email>);
}

}  // namespace olv::extensions::host

#pragma once

// The host commands that reach the extension's folder of a dashboard
// workspace, and e-mail sent through the dashboard. Each body gets what the
// extension router hands it and answers a JSON value or one error text.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "src/state/slots.h"

namespace olv::extensions::filesystem {

// Objects are json::Value, whose keys leave in ascending byte order.
using HostAnswer = std::expected<json::Value, std::string>;

struct HostCall {
  std::string extension_id;  // the caller, as the router found it
  json::Value args;
  std::optional<std::string> dashboard_token;
  state::DashboardClientSlot dashboard_client;
  // Where the dashboard's synchronised snapshot is kept; may be null.
  state::AppDbSlot app_db;
  // The files the user picked for the extensions; null: none was picked.
  std::shared_ptr<const host::PickedFiles> picked_files;
};

// An event to the window that invoked the command; the error when it cannot
// be delivered.
using WindowEmitter = std::function<std::expected<void, std::string>(std::string_view event, json::Ordered payload)>;

HostAnswer extension_filesystem_get_file(const HostCall& call);
HostAnswer extension_filesystem_get_download_link_file(const HostCall& call);
HostAnswer extension_filesystem_list_dir(const HostCall& call);
HostAnswer extension_filesystem_delete_file(const HostCall& call);
HostAnswer extension_filesystem_upload_file(const HostCall& call, const WindowEmitter& emit);
HostAnswer extension_send_email(const HostCall& call);

}  // namespace olv::extensions::filesystem

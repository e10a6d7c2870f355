#pragma once

// One workspace of a synchronised dashboard, as get_cross_dashboard_workspaces
// lists it.

#include <string>

#include "platform/json/fields.h"

namespace olv::commands {

struct CrossDashboardWorkspace {
  std::string dashboard_url;
  std::string dashboard_name;
  std::string username;  // the login's, or "user" on the local dashboard
  std::string workspace_id;
  std::string workspace_name;

  static constexpr json::Form kJsonForm{.name = "CrossDashboardWorkspace", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("dashboard_url", r.dashboard_url);
    f("dashboard_name", r.dashboard_name);
    f("username", r.username);
    f("workspace_id", r.workspace_id);
    f("workspace_name", r.workspace_name);
  }
};
json::Status read_json(json::Node n, CrossDashboardWorkspace& out);
json::Ordered write_json(const CrossDashboardWorkspace& workspace);

}  // namespace olv::commands

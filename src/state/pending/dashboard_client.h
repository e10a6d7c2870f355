#pragma once

// Stand-in for the dashboard connection until its module lands; that module
// then defines olv::dashboard_client::DashboardClientHolder and slots.h
// includes its header instead.

namespace olv::dashboard_client {

class DashboardClientHolder {};

}  // namespace olv::dashboard_client

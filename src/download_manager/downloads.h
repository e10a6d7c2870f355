#pragma once

// The download sessions of one application and the files they are
// transferring: the registry the interface watches and the manager that
// stops transfers. The application state holds them, so the sessions of two
// applications in one process never meet.

#include <memory>

#include "src/download_manager/download_events.h"
#include "src/download_manager/download_manager.h"

namespace olv::download_manager {

struct Downloads {
  std::shared_ptr<DownloadEventRegistry> registry = std::make_shared<DownloadEventRegistry>();
  std::shared_ptr<DownloadManager> manager = std::make_shared<DownloadManager>();
};

}  // namespace olv::download_manager

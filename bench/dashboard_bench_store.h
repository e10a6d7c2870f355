#pragma once

// What the dashboard server benchmarks share: a fresh store under its own
// folder, with the default server settings (adjusted by the caller) made
// global and a new database key.

#include <cstdio>
#include <filesystem>
#include <functional>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "platform/crypto/random.h"

namespace bench {

inline bool open_dashboard_store(
    const std::filesystem::path& dir,
    const std::function<void(olv::dashboard_server::objects::ServerConfig&)>& adjust = {}) {
  namespace ds = olv::dashboard_server;
  std::filesystem::remove_all(dir);
  auto config = ds::objects::ServerConfig::default_config();
  if (adjust) adjust(config);
  if (!config.init_templates() || !ds::objects::load_global(std::move(config))) return false;
  olv::crypto::AeadKey db_key{};
  olv::crypto::random_bytes(db_key);
  if (auto opened = ds::database::init_local_file_db(dir, db_key); !opened) {
    std::fprintf(stderr, "database: %s\n", opened.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace bench

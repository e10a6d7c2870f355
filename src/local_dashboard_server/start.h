// Starting the local dashboard inside the application: the dashboard server
// on 127.0.0.1 with a database of its own, its address published for the
// alias "local-dashboard://default".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "olv_dashboard/transport/server.h"
#include "platform/crypto/aead.h"

namespace olv::local_dashboard_server {

// Installs the server configuration with `jwt_key` as its signing key, opens
// the database in `store_folder` (DIR/store_db_local_dashboard; its sealing
// key lives beside it in DIR), activates the local account, binds 127.0.0.1
// on a free port, publishes the address and serves. Each step's failure ends
// the sequence with its text; the cells filled before stay filled, so it
// succeeds at most once per process.
std::expected<std::unique_ptr<olv_dashboard::transport::Server>, std::string> start_local_dashboard_server(
    const std::filesystem::path& store_folder, const crypto::AeadKey& jwt_key);

// Runs the start as a task of the shared runtime and returns at once; the
// server then serves for the life of the process. A failure goes to standard
// error and to `failed`. The signing key is read from (or made in)
// `data_dir`. The process has one local dashboard: a later call starts
// nothing and shares the first one (its failure included).
void start_local_dashboard_task(std::filesystem::path store_folder, std::filesystem::path data_dir,
                                std::function<void(std::string)> failed);

// The data folder of the process's local dashboard, where its secrets lie;
// none before the first start.
std::optional<std::filesystem::path> local_dashboard_data_dir();

// The local account ("user") marked activated when older data left it
// unactivated, so the clean-up of never-activated accounts cannot take it.
// Runs on the installed database; an account that does not exist is no error.
std::expected<void, std::string> activate_local_account();

inline constexpr std::string_view kLocalUsername = "user";

}  // namespace olv::local_dashboard_server

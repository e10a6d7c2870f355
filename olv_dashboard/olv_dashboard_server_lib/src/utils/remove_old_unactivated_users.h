#pragma once

namespace olv::dashboard_server::utils {

// Deletes the accounts never activated within 604800 seconds of their
// creation. Failures become log lines; the caller goes on whatever happened.
void remove_old_unactivated_users();

}  // namespace olv::dashboard_server::utils

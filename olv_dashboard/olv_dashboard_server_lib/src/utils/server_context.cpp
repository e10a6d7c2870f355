/*
 * Keeps the current context in a thread-local pointer; each scope saves the pointer it finds and
 * puts it back, so scopes must end in reverse order.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"

namespace olv::dashboard_server {

namespace {

thread_local const ServerContext* current = nullptr;

}  // namespace

const ServerContext* current_server() { return current; }

ServerScope::ServerScope(const ServerContext* context) : outer_(current), entered_(context != nullptr) {
  if (entered_) current = context;
}

ServerScope::~ServerScope() {
  if (entered_) current = outer_;
}

}  // namespace olv::dashboard_server

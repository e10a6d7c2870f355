#pragma once

// What one dashboard server serves with: its database, its settings and who
// sees its mails. A server built with a context of its own (serve() in
// src/routes/olv_dashboard_routes.h) runs each call inside a ServerScope of it,
// so two servers in one process keep apart. Code that runs outside any scope
// (the local dashboard, its background tasks, direct calls in tests) works
// with the local dashboard's: the process-wide cells DATABASE and
// SERVER_CONFIG and the mail observer.

#include <functional>
#include <memory>

namespace olv::dashboard_server {

namespace database {
class Database;
}
namespace objects {
struct ServerConfig;
}
namespace utils {
struct OutgoingMail;
}

struct ServerContext {
  std::shared_ptr<const database::Database> database;
  std::shared_ptr<const objects::ServerConfig> config;
  // Sees each mail besides its log event; unset, nobody does.
  std::function<void(const utils::OutgoingMail&)> mail_observer;
};

// The context of the server whose call runs on this thread; null outside any.
const ServerContext* current_server();

// Makes `context` the current one on this thread until the scope ends; the
// outer one comes back then. A null context leaves the current one as it is.
class ServerScope {
 public:
  explicit ServerScope(const ServerContext* context);
  ~ServerScope();
  ServerScope(const ServerScope&) = delete;
  ServerScope& operator=(const ServerScope&) = delete;

 private:
  const ServerContext* outer_;
  bool entered_;
};

}  // namespace olv::dashboard_server

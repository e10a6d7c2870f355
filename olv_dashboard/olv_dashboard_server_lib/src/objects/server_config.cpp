#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"
#include "platform/crypto/random.h"

namespace olv::dashboard_server::objects {

utils::OnceCell<std::shared_ptr<const ServerConfig>> SERVER_CONFIG;

ServerConfig ServerConfig::default_config() {
  ServerConfig config;
  config.jwt_key = crypto::random_bytes(32);
  config.invite_email_template = builtin_invite_email_template();
  config.forgot_password_template = builtin_forgot_password_template();
  config.activation_email_template = builtin_activation_email_template();
  return config;
}

std::expected<void, templating::Error> ServerConfig::init_templates() {
  if (auto r = template_env.add_template("invite_email", invite_email_template); !r) return r;
  if (auto r = template_env.add_template("forgot_password", forgot_password_template); !r) return r;
  return template_env.add_template("activation_email", activation_email_template);
}

std::expected<void, std::string> load_global(ServerConfig config) {
  auto shared = std::make_shared<const ServerConfig>(std::move(config));
  if (!SERVER_CONFIG.set(std::move(shared))) return std::unexpected("set global error");
  return {};
}

std::expected<std::shared_ptr<const ServerConfig>, std::string> server_config() {
  if (const ServerContext* server = current_server()) {
    if (!server->config) return std::unexpected("server config not initialized");
    return server->config;
  }
  const auto* installed = SERVER_CONFIG.get();
  if (!installed) return std::unexpected("server config not initialized");
  return *installed;
}

}  // namespace olv::dashboard_server::objects

#pragma once

// The dashboard server's settings, installed once before it serves: the key of
// login tokens, the display name, the three mail templates and their
// environment, the mail settings, the addresses that mails link to and the
// lifetime of login tokens.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/once_cell.h"
#include "platform/crypto/bytes.h"
#include "platform/templating/environment.h"

namespace olv::dashboard_server::objects {

// Outgoing mail settings; the mailer of this server does not use them.
struct SMTPCredentials {
  std::string username = "smtp-user";
  std::string password;
  std::string host = "smtp.invalid";
  std::string from = "noreply@olvtramel.com";
  std::uint16_t port = 587;
};

// Non-secret deployment settings.
inline constexpr std::string_view kDefaultBaseUrl = "https://olvtramel.com/";
inline constexpr std::string_view kDefaultDownloadUrl = "https://olvtramel.com/download";

struct ServerConfig {
  crypto::Bytes jwt_key;  // 32 fresh random bytes by default
  std::string name = "Private dashboard";
  std::string invite_email_template;
  std::string forgot_password_template;
  std::string activation_email_template;
  SMTPCredentials smtp_credentials;
  templating::Environment template_env{templating::Options{.autoescape_html = true}};
  std::string base_url{kDefaultBaseUrl};
  std::string download_url{kDefaultDownloadUrl};
  std::uint64_t token_lifetime_secs = 604800;
  // Activated users whose address lies in this lower-case domain also see the
  // public workspace; unset, nobody does.
  std::optional<std::string> public_workspace_email_domain;
  // An absolute URL ending in "/models/" from which the built-in public model
  // is downloaded; unset, there is no public model (nor public workspace).
  std::optional<std::string> public_model_base_url;
  // Four characters that stand in for a credential an artifact storage
  // endpoint does not hold (a store open to anyone still wants a signature).
  std::string artifact_placeholder_credential = "none";

  // The defaults above with the built-in templates and a new random key.
  static ServerConfig default_config();

  // Registers "invite_email", "forgot_password" and "activation_email", in that
  // order; the first that does not parse ends the call with the engine's error.
  std::expected<void, templating::Error> init_templates();
};

// The built-in template sources.
std::string_view builtin_invite_email_template();
std::string_view builtin_forgot_password_template();
std::string_view builtin_activation_email_template();

// The local dashboard's configuration.
extern utils::OnceCell<std::shared_ptr<const ServerConfig>> SERVER_CONFIG;

// Installs the configuration; "set global error" when one is installed already
// (the given one is dropped).
std::expected<void, std::string> load_global(ServerConfig config);

// The configuration of the server whose call runs on this thread (outside any,
// the one in SERVER_CONFIG), or the start-up fault "server config not initialized".
std::expected<std::shared_ptr<const ServerConfig>, std::string> server_config();

}  // namespace olv::dashboard_server::objects

/*
 * Turns an extension's send_email arguments into one SendExtensionEmail request to the dashboard.
 * SendEmailArgs describes the JSON, the body trims and checks what was read, and call_with_token
 * sends it with the caller's token. Each step that fails returns its error text at once, so a
 * request goes out only when the arguments, the token, the three required texts and a connected
 * client are all there.
 */
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/transport/status_headers.h"
#include "platform/log/log.h"
#include "platform/url/utf8.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/file_args.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

namespace {

constexpr std::string_view kLog = "extensions::send_email";

struct SendEmailArgs {
  std::string to;
  std::vector<std::string> cc;
  std::string subject;
  std::string html;
  bool cc_authenticated_user = true;
  bool reply_to_authenticated_user = true;
  bool from_authenticated_user = false;

  static constexpr json::Form kJsonForm{.name = "ExtensionSendEmailArgs", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("to", r.to);
    // A defaulted field may be left out of the payload, and the member's initialiser then stands:
    // a mail without ccAuthenticatedUser still copies the signed-in user. The fields without this
    // mark must be present.
    f("cc", r.cc, json::defaulted);
    f("subject", r.subject);
    f("html", r.html);
    f("cc_authenticated_user", r.cc_authenticated_user, json::defaulted);
    f("reply_to_authenticated_user", r.reply_to_authenticated_user, json::defaulted);
    f("from_authenticated_user", r.from_authenticated_user, json::defaulted);
  }
};

json::Status read_json(json::Node n, SendEmailArgs& out) { return json::read_fields(n, out); }

std::string trimmed(std::string_view text) { return std::string(url::trim_white_space(text)); }

}  // namespace

HostAnswer extension_send_email(const HostCall& call) {
  log::info(kLog, "extension send_email requested");
  auto args = read_args<SendEmailArgs>(call.args, "send_email");
  if (!args) return std::unexpected(std::move(args.error()));
  olv_dashboard::SendExtensionEmailObj message;
  message.to = trimmed(args->to);
  message.subject = trimmed(args->subject);
  message.html = trimmed(args->html);
  // The token is asked for before the empty-text checks below, so a call that lacks both a token
  // and a recipient reports the token.
  auto token = require_dashboard_token(call.dashboard_token, "send_email");
  if (!token) return std::unexpected(std::move(token.error()));
  for (const auto& entry : args->cc) {
    // Blank entries are dropped, not refused: " a " and " " leave the single entry "a".
    if (auto cc = trimmed(entry); !cc.empty()) message.cc.push_back(std::move(cc));
  }
  // These checks see the trimmed text, so a subject made of spaces counts as empty.
  if (message.to.empty()) return std::unexpected("send_email requires a recipient email address");
  if (message.subject.empty()) return std::unexpected("send_email requires a subject");
  if (message.html.empty()) return std::unexpected("send_email requires html content");
  message.cc_authenticated_user = args->cc_authenticated_user;
  message.reply_to_authenticated_user = args->reply_to_authenticated_user;
  message.from_authenticated_user = args->from_authenticated_user;

  // The guard lives to the end of the function, so the client is used under it for the whole
  // request.
  auto guard = call.dashboard_client->write();
  if (!guard->has_value()) return std::unexpected("Dashboard Client needs to be initialized!");
  // The body itself is never logged.
  log::info(kLog, "forwarding extension email through dashboard client dashboard_url={} to={} cc_count={} subject={} html_len={}",
            dashboard_client::loggable_address((*guard)->address()), message.to, message.cc.size(), message.subject,
            message.html.size());
  // The message is moved away here, so the log line that reads its fields has to come first.
  auto reply = call_with_token<op_index("SendExtensionEmail")>((*guard)->client(), *token, std::move(message));
  if (!reply) {
    // The caller and the log get the same detail, for example "code=PermissionDenied; message=no".
    const std::string detail = "code=" + std::string(olv_dashboard::transport::code_name(reply.error().code)) +
                               "; message=" + reply.error().message;
    log::error(kLog, "dashboard request for extension email failed detail={}", detail);
    return std::unexpected("send_email dashboard request failed: " + detail);
  }
  log::info(kLog, "extension email dashboard request succeeded status={} result={}", reply->status, reply->result);
  return json::Value({{"result", reply->result}, {"status", reply->status}});
}

}  // namespace olv::extensions::filesystem

/*
 * Turns each mail into a debug log line and, where an observer is present, hands it a full copy.
 * The short form forwards to the long one, so both take the same path. The observer comes from the
 * current server context or, without such a context, from a process-wide slot that can be filled
 * once.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/once_cell.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"
#include "platform/json/format.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::utils {

namespace {

OnceCell<std::function<void(const OutgoingMail&)>> mail_observer;

}  // namespace

std::string mail_log_line(std::string_view to, const std::vector<std::string>& cc,
                          const std::optional<std::string>& reply_to, std::string_view subject) {
  std::string line = "Would send email to ";
  line += to;
  line += " cc [";
  for (std::size_t i = 0; i < cc.size(); ++i) {
    if (i > 0) line += ", ";
    // Copies and the reply-to address are quoted and escaped; the recipient and the subject go in
    // as they are.
    line += json::debug_quoted(cc[i]);
  }
  line += "] reply_to ";
  line += reply_to ? "Some(" + json::debug_quoted(*reply_to) + ")" : std::string("None");
  line += " subject: ";
  line += subject;
  line += "\nIf not in local dashboard mode!";
  return line;
}

void send_email_with_options(std::string_view to, const std::vector<std::string>& cc, std::string_view subject,
                             const std::optional<std::string>& from, const std::optional<std::string>& reply_to,
                             std::string_view html) {
  log::debug("olv_dashboard_server_lib::mailer", "{}", mail_log_line(to, cc, reply_to, subject));
  const ServerContext* server = current_server();
  // A server context takes precedence even when its observer is empty; the process-wide slot is
  // then not consulted.
  const auto* observer = server ? &server->mail_observer : mail_observer.get();
  // Two cases are skipped: no observer was ever set (null pointer), or the one stored is an empty
  // function, which would throw when called.
  if (observer && *observer) {
    (*observer)(OutgoingMail{std::string(to), cc, std::string(subject), from, reply_to, std::string(html)});
  }
}

bool set_mail_observer(std::function<void(const OutgoingMail&)> observer) {
  // The cell hands a refused observer back as the error value; it is dropped here and only success
  // or failure is reported.
  return mail_observer.set(std::move(observer)).has_value();
}

void send_email(std::string_view to, std::string_view subject, std::string_view html) {
  send_email_with_options(to, {}, subject, std::nullopt, std::nullopt, html);
}

}  // namespace olv::dashboard_server::utils

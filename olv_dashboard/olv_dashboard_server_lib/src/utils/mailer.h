#pragma once

// The mailer: it delivers nothing. Sending writes one debug-level log event
// that names the recipient, the copies, the reply-to address and the subject
// (never the body or the sender override) and succeeds.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olv::dashboard_server::utils {

// "Would send email to <to> cc [\"a\", \"b\"] reply_to None|Some(\"x\") subject: <subject>\n
// If not in local dashboard mode!"
std::string mail_log_line(std::string_view to, const std::vector<std::string>& cc,
                          const std::optional<std::string>& reply_to, std::string_view subject);

void send_email_with_options(std::string_view to, const std::vector<std::string>& cc, std::string_view subject,
                             const std::optional<std::string>& from, const std::optional<std::string>& reply_to,
                             std::string_view html);

void send_email(std::string_view to, std::string_view subject, std::string_view html);

// A mail as it is handed to the mailer.
struct OutgoingMail {
  std::string to;
  std::vector<std::string> cc;
  std::string subject;
  std::optional<std::string> from;
  std::optional<std::string> reply_to;
  std::string html;
};

// Lets a development host see each mail of the local dashboard besides the log
// event (olv-dashboard-dev writes them to a folder for outside checks); a
// server with a context of its own has its observer there. Set at most once,
// before the server takes calls; false when one is set already. Without one,
// nothing but the log event happens.
bool set_mail_observer(std::function<void(const OutgoingMail&)> observer);

}  // namespace olv::dashboard_server::utils

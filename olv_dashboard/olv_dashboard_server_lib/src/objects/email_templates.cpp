// The built-in HTML mails. They share one layout: a light grey page with
// centred 600-pixel cards, the logo card, a title bar in the product gradient,
// the body card with its button, and the footer line.
#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"

namespace olv::dashboard_server::objects {

namespace {

// Leaves three div elements open (wrapper, card and body), which kTail closes again, so a body
// fragment must close every element it opens. The @NAME@ markers are filled once by page(), while
// {{name}} placeholders in the mails stay in the finished template. In these raw literals a
// closing parenthesis directly followed by a double quote ends the string, so such a pair cannot
// appear in the HTML.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>@TITLE@</title>
<style>
  body { margin: 0; padding: 0; background-color: #f4f4f7; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; color: #333333; }
  .wrapper { width: 100%; background-color: #f4f4f7; padding: 24px 0; }
  .card { width: 600px; max-width: 600px; margin: 0 auto 16px auto; background-color: #ffffff; border-radius: 8px; overflow: hidden; }
  .logo { text-align: center; padding: 24px; }
  .logo img { width: 120px; }
  .title { background: linear-gradient(to right, #00A99D, #10B981); padding: 24px; text-align: center; }
  .title h1 { margin: 0; color: #ffffff; font-size: 24px; }
  .title p { margin: 8px 0 0 0; color: #ffffff; font-size: 14px; }
  .body { padding: 24px; line-height: 1.5; font-size: 15px; }
  .step { background-color: #f4f4f7; border-radius: 8px; padding: 12px 16px; margin: 12px 0; }
  .step h3 { margin: 0 0 4px 0; font-size: 15px; }
  .button { display: inline-block; background-color: #00A99D; color: #ffffff; font-weight: bold; text-decoration: none; padding: 12px 24px; border-radius: 8px; }
  .center { text-align: center; margin: 24px 0; }
  .help { font-size: 13px; color: #666666; }
  .footer { width: 600px; margin: 0 auto; text-align: center; font-size: 12px; color: #999999; padding: 8px 0 24px 0; }
</style>
</head>
<body>
<div class="wrapper">
  <div class="card logo"><img src="https://olvtramel.com/logo.png" alt="Olv Tramel Logo"></div>
  <div class="card">
    <div class="title">
      <h1>@HEADING@</h1>@SUBTITLE@
    </div>
    <div class="body">
      <p>Hello,</p>
)";

// Closes the body and the card, adds the footer inside the wrapper, then closes the wrapper. The
// at signs in the mail address are left alone because page() looks for the whole marker @TAGLINE@.
constexpr std::string_view kTail = R"(      <p class="help">Need help or have questions? Check our <a href="https://olvtramel.com/faq">FAQ</a> or email <a href="mailto:support@olvtramel.com">support@olvtramel.com</a>.</p>
      <p class="help">Your data remains secure on your own hardware.</p>
    </div>
  </div>
  <div class="footer">Olv Tramel — @TAGLINE@</div>
</div>
</body>
</html>
)";

// The search resumes after the inserted text, so a replacement that contains the marker is not
// expanded again: "x" to "xx" turns "axb" into "axxb" and stops. The marker must not be empty,
// since an empty one matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Arguments are inserted as raw HTML without escaping, so callers pass ready markup. The body is
// appended after the head's markers are replaced, so its own text is never searched for them.
std::string page(std::string_view title, std::string_view heading, std::string_view subtitle, std::string_view body,
                 std::string_view tagline) {
  std::string head = replace_all(std::string(kHead), "@TITLE@", title);
  head = replace_all(std::move(head), "@HEADING@", heading);
  // An empty subtitle removes the marker and leaves no empty paragraph; otherwise the paragraph
  // starts on its own line below the heading.
  head = replace_all(std::move(head), "@SUBTITLE@",
                     subtitle.empty() ? std::string() : "\n      <p>" + std::string(subtitle) + "</p>");
  return head + std::string(body) + replace_all(std::string(kTail), "@TAGLINE@", tagline);
}

// The download link appears five times here, as link targets and as visible text, so filling the
// template has to replace every occurrence. The number of valid days is a placeholder too, unlike
// the fixed times in the other two mails.
constexpr std::string_view kInviteBody = R"(      <p>You've been invited to join the secured workspace <strong>{{workspace_name}}</strong> on Olv Tramel, the private AI environment for safe collaboration. To get started, please follow these steps:</p>
      <div class="step"><h3>1. Visit download page</h3><p>Go to <a href="{{download_link}}">{{download_link}}</a></p></div>
      <div class="step"><h3>2. Install the app</h3><p>Download and install the Olv Tramel desktop application.</p></div>
      <div class="step"><h3>3. Create your account</h3><p>Sign up using this email address: <strong>{{email}}</strong></p></div>
      <div class="step"><h3>4. Access your AI assistants</h3><p>Once signed in, you’ll immediately see the ready-to-use assistants we’ve prepared. Just pick one to get started, no extra setup required.</p></div>
      <div class="center"><a class="button" href="{{download_link}}">Go to Olv Tramel</a></div>
      <p>No button? Copy and paste this link into your browser:<br><a href="{{download_link}}">{{download_link}}</a></p>
      <p>Invites are valid for {{expiry_days}} days after receiving this email.</p>
)";

// The link is needed twice, as the button's target and as plain text to copy. The one hour is
// fixed wording, so it must be changed by hand if the lifetime of the link changes.
constexpr std::string_view kForgotBody = R"(      <p>We received a request to reset your password. If you made this request, please click the button below to reset your password:</p>
      <div class="center"><a class="button" href="{{reset_link}}">Reset Password</a></div>
      <p>If you're having trouble clicking the button, copy and paste the following link into your browser:</p>
      <p>{{reset_link}}</p>
      <p><strong>This link will expire in 1 hour.</strong></p>
      <p>If you didn't request a password reset, please ignore this email. Your account security hasn't been compromised.</p>
)";

// As in the reset mail, the lifetime of 24 hours is plain text and follows no setting.
constexpr std::string_view kActivationBody = R"(      <p>Thank you for registering with Olv Tramel! To complete your registration and activate your account, please click the button below:</p>
      <div class="center"><a class="button" href="{{activation_link}}">Activate Account</a></div>
      <p>If you're having trouble clicking the button, copy and paste the following link into your browser:</p>
      <p>{{activation_link}}</p>
      <p><strong>This link will expire in 24 hours.</strong></p>
      <p>If you didn't create an account with Olv Tramel, please ignore this email.</p>
)";

}  // namespace

std::string_view builtin_invite_email_template() {
  // Built on the first call and kept until the program ends, so the returned view stays valid and
  // later calls cost nothing; initialisation of a local static is thread-safe. The workspace name
  // is also used in the title and the heading, outside the body fragment.
  static const std::string text =
      page("You're invited to {{workspace_name}}", "You've been invited to join {{workspace_name}}",
           "Secure AI, locally executed", kInviteBody, "Secure AI, locally executed");
  return text;
}

std::string_view builtin_forgot_password_template() {
  static const std::string text =
      page("Password Reset Request", "Password Reset Request", "", kForgotBody, "Secure AI, locally executed");
  return text;
}

std::string_view builtin_activation_email_template() {
  static const std::string text = page("Activate Your Olv Tramel Account", "Activate Your Account", "",
                                       kActivationBody, "Secure AI, local execution");
  return text;
}

}  // namespace olv::dashboard_server::objects

/*
 * Decides which links and paths leave the application for the desktop's default handlers. Requests
 * arrive in two ways: invoke answers commands, and a policy handler that window_created attaches
 * to a webview catches link clicks. URLs from both pass through OpenerPlugin::open_url, which
 * checks the global "opener" scope before it calls the launcher. Folder reveals go from invoke to
 * the launcher directly.
 */
#include "platform/shell/plugins/opener.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include <spdlog/spdlog.h>

#include "platform/shell/app.h"
#include "platform/shell/scheme.h"

namespace olv::shell {

namespace {

class SystemLauncher final : public UrlLauncher {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override { return launch(url); }

  // Opens the folder that holds the item, or the item itself when it is a folder: /a/b.txt opens
  // /a, and the folder /a opens /a.
  std::expected<void, std::string> reveal(const std::string& path) override {
    std::filesystem::path target(path);
    if (!std::filesystem::exists(target)) return std::unexpected("path not found: " + path);
    const auto folder = std::filesystem::is_directory(target) ? target : target.parent_path();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    // g_filename_to_uri needs an absolute path, so a bare file name, whose parent is empty, ends
    // here even when the file exists.
    if (!uri) return std::unexpected("invalid path: " + path);
    auto result = launch(uri);
    g_free(uri);
    return result;
  }

 private:
  static std::expected<void, std::string> launch(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    // The message is copied before g_clear_error frees the GError that owns it.
    std::string text = error ? error->message : "cannot open " + uri;
    g_clear_error(&error);
    return std::unexpected(text);
  }
};

// A scope value may be an object with a "url" glob or a bare glob string. Other shapes match
// nothing, so they neither allow nor deny a URL.
bool value_matches(const nlohmann::json& value, const std::string& url) {
  if (value.is_object()) {
    auto it = value.find("url");
    return it != value.end() && it->is_string() && glob_match(it->get<std::string>(), url);
  }
  return value.is_string() && glob_match(value.get<std::string>(), url);
}

// Returning FALSE leaves the decision to WebKit's default handling; TRUE tells it that the
// decision was settled here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
  const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!link_goes_to_opener(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                           webkit_navigation_action_get_mouse_button(action),
                           webkit_navigation_action_get_modifiers(action), url))
    return FALSE;
  // The navigation is dropped before the scope is checked, so a refused link is not followed in
  // the webview either; the refusal is only logged.
  webkit_policy_decision_ignore(decision);
  auto* binding = static_cast<std::pair<OpenerPlugin*, App*>*>(data);
  if (auto opened = binding->first->open_url(*binding->second, url, false); !opened)
    spdlog::warn("link not opened: {}", opened.error());
  return TRUE;
}

}  // namespace

bool link_goes_to_opener(bool new_window, unsigned button, unsigned modifiers, const std::string& url) {
  const bool control_or_shift = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const bool command_or_option = modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  // Control or Shift is enough with any button and target. Without them, a primary click on a
  // "_blank" link passes, but the same click with Alt held does not.
  if (!control_or_shift && !(new_window && button == 1 && !command_or_option)) return false;
  const std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::shared_ptr<UrlLauncher> system_url_launcher() { return std::make_shared<SystemLauncher>(); }

std::expected<void, std::string> check_open_url(const std::string& url, bool names_application,
                                                const ScopeLists* scope) {
  const std::string refusal = "Not allowed to open url " + url;
  if (names_application || !scope) return std::unexpected(refusal);
  // Deny patterns are tried first, so a URL matched by both lists is refused. An empty allow list
  // refuses every URL.
  for (const auto& value : scope->deny)
    if (value_matches(value, url)) return std::unexpected(refusal);
  for (const auto& value : scope->allow)
    if (value_matches(value, url)) return {};
  return std::unexpected(refusal);
}

OpenerPlugin::OpenerPlugin(std::shared_ptr<UrlLauncher> launcher) : launcher_(std::move(launcher)) {}

std::expected<void, std::string> OpenerPlugin::open_url(App& app, const std::string& url, bool names_application) {
  if (auto allowed = check_open_url(url, names_application, app.context().access.global_scope("opener")); !allowed)
    return allowed;
  return launcher_->open_url(url);
}

// Returns true once the command is recognised, even if it was rejected. For other commands it
// returns false and leaves the reply unanswered.
bool OpenerPlugin::invoke(App& app, const std::string& command, Invocation call, Reply reply) {
  const auto& args = call.args;
  if (command == "open_url") {
    auto url = args.is_object() ? args.find("url") : args.end();
    if (!args.is_object() || url == args.end() || !url->is_string()) {
      reply.reject("invalid args `url` for command `open_url`");
      return true;
    }
    auto with = args.find("with");
    // An explicit null for `with` counts as absent, so it does not cause a refusal.
    const bool names_application = with != args.end() && !with->is_null();
    auto opened = open_url(app, url->get<std::string>(), names_application);
    opened ? reply.resolve(nullptr) : reply.reject(opened.error());
    return true;
  }
  if (command == "reveal_item_in_dir") {
    std::vector<std::string> paths;
    if (args.is_object()) {
      if (auto p = args.find("path"); p != args.end() && p->is_string()) paths.push_back(p->get<std::string>());
      if (auto p = args.find("paths"); p != args.end() && p->is_array())
        for (const auto& item : *p)
          if (item.is_string()) paths.push_back(item.get<std::string>());
    }
    if (paths.empty()) {
      reply.reject("invalid args `path` for command `reveal_item_in_dir`");
      return true;
    }
    // Stops at the first path that fails. Folders opened before it stay open, although the whole
    // command is rejected.
    for (const auto& path : paths) {
      if (auto shown = launcher_->reveal(path); !shown) {
        reply.reject(shown.error());
        return true;
      }
    }
    reply.resolve(nullptr);
    return true;
  }
  return false;
}

void OpenerPlugin::window_created(App& app, Window& window) {
  // Each webview's handler gets its own pair, freed by the closure's destroy callback on
  // disconnection. The pair holds plain pointers, so the plugin and the app must outlive the
  // connection.
  auto* binding = new std::pair<OpenerPlugin*, App*>(this, &app);
  g_signal_connect_data(window.webview(), "decide-policy", G_CALLBACK(on_decide_policy), binding,
                        [](gpointer data, GClosure*) { delete static_cast<std::pair<OpenerPlugin*, App*>*>(data); },
                        GConnectFlags(0));
}

}  // namespace olv::shell

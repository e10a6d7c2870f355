/*
 * Runs a GTK application whose windows each hold a WebKit view, carrying commands from pages to
 * plug-ins or the program's handler, and events back to the pages as scripts. Builder gathers the
 * parts and makes the app; run() then drives the main loop until an exit is requested. Windows and
 * loop state have no lock of their own, so other threads reach them through tasks posted to the
 * loop. Those tasks share an Anchor with the app, which tells them whether it still exists. At the
 * end windows go first, then plug-ins.
 */
#include "platform/shell/app.h"

#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include "platform/shell/ipc_shim.h"
#include "platform/shell/process_info.h"
#include "platform/shell/scheme.h"

namespace olv::shell {

namespace {

// Lets tasks posted from other threads find out whether the application
// still exists when they reach the main thread.
struct Anchor {
  App* app = nullptr;  // read and cleared on the main thread only
  // Guards `accepting`, which posting threads read while run() clears it.
  std::mutex mutex;
  bool accepting = true;  // false once the event loop has ended
};

struct Posted {
  // Shared, so that queued tasks and kept posters can still consult it after the app is gone.
  std::shared_ptr<Anchor> anchor;
  std::function<void(App&)> task;
};

// True means that the task was queued, not that it has run or will run: one still pending when the
// loop ends stays behind.
bool post_task(const std::shared_ptr<Anchor>& anchor, std::function<void(App&)> task) {
  {
    std::lock_guard lock(anchor->mutex);
    if (!anchor->accepting) return false;
  }
  // An idle source, never g_main_context_invoke: that would run the task on
  // the calling thread whenever the loop is not running at that instant.
  GSource* source = g_idle_source_new();
  // Idle sources start out at a lower priority than input and redraws; raised, posted tasks are
  // not held back by a busy interface.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        // Null once the app has been destroyed; the task is then dropped unrun.
        if (posted->anchor->app) posted->task(*posted->anchor->app);
        return G_SOURCE_REMOVE;
      },
      new Posted{anchor, std::move(task)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  // The null context is the default one, which is also the one run() gives its loop.
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

class WindowImpl final : public Window {
 public:
  WindowImpl(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }
  void set_focus() override {
    // Presenting would also reveal a hidden window or restore a minimized one, so focus is only
    // given to a window already on screen.
    if (is_visible() && !is_minimized()) gtk_window_present(GTK_WINDOW(window_));
  }
  void show() override { gtk_widget_show_all(window_); }
  // Acts like the user's close button: a delete-event handler may still keep the window, and its
  // removal from the app follows in on_window_destroyed().
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool is_minimized() const override {
    // Null until the widget is realized; such a window counts as not minimized.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  }
  void evaluate_script(const std::string& script) override {
    // No completion callback is given, so the script's result and its errors go unreported.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  GtkWindow* native_window() override { return GTK_WINDOW(window_); }
  WebKitWebView* webview() override { return view_; }

 private:
  std::string label_;
  // Neither pointer is owned here: GTK keeps the top-level window alive until it is destroyed, and
  // the window holds the view.
  GtkWidget* window_;
  WebKitWebView* view_;
};

// The shell's own commands about the application's identity.
class AppInfoPlugin final : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool invoke(App& app, const std::string& command, Invocation, Reply reply) override {
    const auto& id = app.context().identity;
    const std::string* value = command == "name"         ? &id.product_name
                               : command == "version"    ? &id.version
                               : command == "identifier" ? &id.identifier
                                                         : nullptr;
    // False tells dispatch() that the command is unknown, and it then rejects the call.
    if (!value) return false;
    reply.resolve(*value);
    return true;
  }
};

std::string event_script(const std::string& event, const nlohmann::json& payload) {
  // In a page without the shim the && stops at the missing object, so the event is skipped there
  // instead of raising an error.
  return "window.__OLV_IPC__&&window.__OLV_IPC__.dispatch(" + to_json_text(event) + "," + to_json_text(payload) +
         ");";
}

class AppImpl final : public App, public SchemeHost {
 public:
  AppImpl(Context context, std::vector<std::shared_ptr<Plugin>> plugins, StateRegistry state, SetupHook setup,
          std::shared_ptr<InvokeHandler> handler)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        state_(std::move(state)),
        setup_(std::move(setup)),
        handler_(std::move(handler)),
        anchor_(std::make_shared<Anchor>()) {
    anchor_->app = this;
    web_context_ = webkit_web_context_new();
    // The web process runs in its bubblewrap sandbox; it works for root too.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    register_scheme(web_context_, this);
  }

  ~AppImpl() override {
    // Cleared first, so that tasks still queued find no app. The two teardown calls matter for an
    // app that never ran or whose setup failed; after a normal run they find nothing left to do.
    anchor_->app = nullptr;
    destroy_windows();
    shutdown_plugins();
    if (loop_) g_main_loop_unref(loop_);
    g_object_unref(web_context_);
  }

  // Stops at the first failure. The app is then destroyed, which shuts down every plug-in, so
  // shutdown() must cope with one whose initialize() failed or was not reached.
  std::expected<void, std::string> initialize_plugins() {
    for (const auto& plugin : plugins_) {
      if (auto r = plugin->initialize(*this); !r) return std::unexpected(plugin->name() + ": " + r.error());
    }
    return {};
  }

  // App
  const Context& context() const override { return context_; }
  const StateRegistry& state() const override { return state_; }

  std::expected<Window*, std::string> create_window(const WindowOptions& options) override {
    if (options.label.empty()) return std::unexpected("a window needs a label");
    if (windows_.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string shim(kIpcShimScript);
    // Injected before the page's own scripts run, so they find the shim in place, and into the top
    // frame only: embedded frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Both properties can be set only during construction, hence g_object_new. The view takes its
    // own reference to the content manager, and the local one is dropped below.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r) {
                       spdlog::error("web process ended unexpectedly (reason {})", static_cast<int>(r));
                     }),
                     nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (options.maximized) gtk_window_maximize(GTK_WINDOW(window));

    auto impl = std::make_unique<WindowImpl>(options.label, window, view);
    Window* handle = impl.get();
    windows_.emplace(options.label, std::move(impl));
    // The destroy handler receives just the widget and the app, so the widget carries its own copy
    // of the label, freed along with it.
    g_object_set_data_full(G_OBJECT(window), "olv-label", g_strdup(options.label.c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(&AppImpl::on_window_destroyed), this);

    // An address without a scheme is a path in the program's own interface: "index.html" and
    // "/index.html" both become kPageOrigin + "/index.html".
    std::string url = options.url;
    if (url.find("://") == std::string::npos) {
      while (url.starts_with('/')) url.erase(0, 1);
      url = std::string(kPageOrigin) + "/" + url;
    }
    webkit_web_view_load_uri(view, url.c_str());
    if (options.visible) gtk_widget_show_all(window);
    // Comes last, so that plug-ins find the window already registered under its label.
    for (const auto& plugin : plugins_) plugin->window_created(*this, *handle);
    return handle;
  }

  Window* window(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  bool post(std::function<void(App&)> task) override { return post_task(anchor_, std::move(task)); }

  Poster poster() override {
    // Captures the anchor and not the app, so a poster may be kept longer than the app lives.
    return [anchor = anchor_](std::function<void(App&)> task) { return post_task(anchor, std::move(task)); };
  }

  void emit(std::string event, nlohmann::json payload) override {
    post([event = std::move(event), payload = std::move(payload)](App& app) {
      auto script = event_script(event, payload);
      for (auto& [label, window] : static_cast<AppImpl&>(app).windows_) window->evaluate_script(script);
    });
  }

  void emit_to(std::string label, std::string event, nlohmann::json payload) override {
    post([label = std::move(label), event = std::move(event), payload = std::move(payload)](App& app) {
      // Looked up when the task runs, since the window may have closed in the meantime; the event
      // is then dropped.
      if (Window* w = app.window(label)) w->evaluate_script(event_script(event, payload));
    });
  }

  void exit(int code) override {
    post([code](App& app) { static_cast<AppImpl&>(app).request_exit(code); });
  }

  void restart() override {
    post([](App& app) {
      auto& self = static_cast<AppImpl&>(app);
      self.restart_ = true;
      self.request_exit(0);
    });
  }

  int run(RunEventHandler on_event) override {
    on_event_ = std::move(on_event);
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Setup runs from inside the loop because g_main_loop_quit() has no lasting effect on a loop
    // that is not running yet, and a failed setup has to end it.
    post([](App& app) { static_cast<AppImpl&>(app).ready(); });
    g_main_loop_run(loop_);
    {
      std::lock_guard lock(anchor_->mutex);
      anchor_->accepting = false;
    }
    // No Exit event follows a failed setup; windows and plug-ins are left to the destructor.
    if (setup_failed_) return 101;
    if (on_event_) on_event_(*this, RunEvent{RunEvent::Kind::Exit, std::nullopt});
    destroy_windows();
    shutdown_plugins();
    if (restart_) {
      // execv() discards buffered stdio output along with the process image.
      std::fflush(nullptr);
      auto args = own_arguments();
      // Points into the strings of `args`, which must stay unchanged until execv(); the list has
      // to end with a null pointer.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The new instance starts with its standard streams only: descriptors
      // that libraries opened without close-on-exec (sockets, files) would
      // otherwise live on in it.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      execv("/proc/self/exe", argv.data());
      // Reached only when execv() failed, as it does not return otherwise; the run then ends like
      // an ordinary exit.
      spdlog::error("restart failed: cannot execute /proc/self/exe");
    }
    return exit_code_;
  }

  // SchemeHost
  const AssetTable& assets() const override { return context_.assets; }

  std::string window_label(WebKitWebView* view) const override {
    for (const auto& [label, window] : windows_)
      if (window->webview() == view) return label;
    return {};
  }

  void dispatch(Invocation call, Reply reply) override {
    // Checked before any lookup, so a gated call without a grant gets the same refusal whether or
    // not the command exists.
    if (auto allowed = context_.access.check(call.command, call.origin); !allowed) {
      reply.reject(allowed.error());
      return;
    }
    // Copied because `call` is moved away before the last messages are built.
    const std::string key = call.command;
    if (key.starts_with("plugin:")) {
      // For "plugin:app|version" the bar is at 10, so the name is the 3 characters from 7, "app",
      // and the command is "version". Without a bar the whole rest is the name and the command is
      // empty.
      auto bar = key.find('|');
      std::string plugin_name = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
      std::string command = bar == std::string::npos ? std::string() : key.substr(bar + 1);
      for (const auto& plugin : plugins_) {
        if (plugin->name() != plugin_name) continue;
        // False means an unknown command; answered() prevents a second reply when the plug-in has
        // already sent one.
        if (!plugin->invoke(*this, command, std::move(call), reply) && !reply.answered())
          reply.reject("Command " + command + " not found");
        return;
      }
      reply.reject("plugin " + plugin_name + " not found");
      return;
    }
    if (!handler_ || (!handler_->handle(std::move(call), reply) && !reply.answered()))
      reply.reject("Command " + key + " not found");
  }

  std::function<bool(std::function<void()>)> main_thread_poster() override {
    return [anchor = anchor_](std::function<void()> task) {
      return post_task(anchor, [task = std::move(task)](App&) { task(); });
    };
  }

 private:
  void ready() {
    if (setup_) {
      if (auto r = setup_(*this); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        setup_failed_ = true;
        g_main_loop_quit(loop_);
        return;
      }
    }
    if (on_event_) on_event_(*this, RunEvent{RunEvent::Kind::Ready, std::nullopt});
  }

  void request_exit(std::optional<int> code) {
    // The first request wins. Before run() has made the loop there is nothing to quit, and the
    // request is ignored.
    if (quitting_ || !loop_) return;
    quitting_ = true;
    exit_code_ = code.value_or(0);
    // An empty code tells the handler that the last window closed, as opposed to exit(0); the
    // process ends with 0 in both cases.
    if (on_event_) on_event_(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
    g_main_loop_quit(loop_);
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<AppImpl*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "olv-label"));
    // Destroys the WindowImpl, so pointers obtained from create_window() or window() for this
    // label are invalid from here on.
    if (label) self->windows_.erase(std::string(label));
    // Closing the last window ends the application.
    if (self->windows_.empty() && !self->destroying_) self->request_exit(std::nullopt);
  }

  void shutdown_plugins() {
    if (plugins_shut_down_) return;
    plugins_shut_down_ = true;
    // Reverse order of registration, so a plug-in can still rely on those registered before it
    // while it shuts down.
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->shutdown(*this);
  }

  void destroy_windows() {
    // Each destroy runs on_window_destroyed(), which erases the entry and so lets the loop below
    // end; the flag keeps the emptied map from being taken for the user closing the last window.
    destroying_ = true;
    while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->native_window()));
    destroying_ = false;
  }

  Context context_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  StateRegistry state_;
  SetupHook setup_;
  std::shared_ptr<InvokeHandler> handler_;
  std::shared_ptr<Anchor> anchor_;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows_;
  RunEventHandler on_event_;
  bool quitting_ = false;
  bool destroying_ = false;
  bool setup_failed_ = false;
  bool restart_ = false;
  bool plugins_shut_down_ = false;
  int exit_code_ = 0;
};

}  // namespace

// Registered first, and dispatch() stops at the first match, so a later plug-in named "app" would
// not be called.
Builder::Builder() { plugins_.push_back(std::make_shared<AppInfoPlugin>()); }

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(App::SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(std::shared_ptr<InvokeHandler> handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  // Reports a missing display to the caller, where plain gtk_init() would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open a display (run under xvfb-run -a)");
  auto app = std::make_unique<AppImpl>(std::move(context), plugins_, state_, setup_, handler_);
  if (auto r = app->initialize_plugins(); !r) return std::unexpected(r.error());
  return app;
}

}  // namespace olv::shell

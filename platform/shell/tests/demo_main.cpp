// A small program on the shell, driven by the integration tests: it opens the
// window "main" on the placeholder interface (or on --url), answers the
// placeholder's command with a stub handler, and reports on standard output
// what reached it:
//   ready <window title>        the setup step built the window
//   call <command> <json args>  the page's call reached the handler
//   title <text>                the page changed its document title
//   launch <n windows>          a second launch reached this instance
//   Exit                        the exit event
// Besides the placeholder's commands the stub answers "echo" (its arguments)
// and "raw_echo" (a description of its raw bytes).
// Options: --url U (page to load), --close-after-event (close the window once
// the page has reported the event), --restart (ask the page to restart the
// program through the process plug-in, once), --eval JS (run JS in the page
// after the answer), --screenshot FILE (write the screen as PNG once the
// answer is shown), --fail-setup (the setup step fails with "no window today").

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/shell/app.h"
#include "platform/shell/plugins/opener.h"
#include "platform/shell/plugins/process.h"
#include "platform/shell/single_instance.h"
#include "ui/embedded_assets.h"

namespace shell = olv::shell;

namespace {

struct Options {
  std::string url = "index.html";
  bool close_after_event = false;
  bool restart = false;
  std::string screenshot;
  std::string eval;
  bool fail_setup = false;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void save_screen(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) say("screenshot " + path);
  if (shot) g_object_unref(shot);
}

class StubHandler final : public shell::InvokeHandler {
 public:
  StubHandler(Options options, shell::App::Poster post) : options_(std::move(options)), post_(std::move(post)) {}

  bool handle(shell::Invocation call, shell::Reply reply) override {
    say("call " + call.command + " " + (call.raw ? "raw:" + std::to_string(call.raw->size()) : shell::to_json_text(call.args)));
    if (call.command == "echo") {
      reply.resolve(call.args);
      return true;
    }
    if (call.command == "raw_echo") {
      std::string text = "raw " + std::to_string(call.raw ? call.raw->size() : 0) + " bytes:";
      char hex[4];
      for (unsigned char c : call.raw.value_or("")) {
        std::snprintf(hex, sizeof hex, " %02x", c);
        text += hex;
      }
      reply.resolve(text);
      return true;
    }
    if (call.command == "get_model_unload_time") {
      reply.resolve(3600);
      return true;
    }
    if (call.command != "add_log") return false;
    reply.resolve(nullptr);
    const std::string message = call.args.value("message", "");
    if (message.starts_with("answer ")) after_answer();
    if (message.starts_with("event ") && options_.close_after_event)
      post_([](shell::App& app) {
        if (auto* w = app.window("main")) w->close();
      });
    return true;
  }

 private:
  void after_answer() {
    const Options o = options_;
    post_([o](shell::App& app) {
      auto* main = app.window("main");
      if (!main) return;
      if (o.restart && !std::getenv("OLV_DEMO_RESTARTED")) {
        setenv("OLV_DEMO_RESTARTED", "1", 1);
        main->evaluate_script("window.__OLV_IPC__.invoke('plugin:process|restart')");
        return;
      }
      if (!o.eval.empty()) main->evaluate_script(o.eval);
      app.emit("onModelStatus", {{"status", "loaded"}});
      if (!o.screenshot.empty()) {
        g_timeout_add(
            700,
            [](gpointer data) -> gboolean {
              auto* path = static_cast<std::string*>(data);
              save_screen(*path);
              delete path;
              return G_SOURCE_REMOVE;
            },
            new std::string(o.screenshot));
      }
    });
  }

  Options options_;
  shell::App::Poster post_;
};

// The handler needs the application's poster, which exists only once the
// application is built; calls arrive only after that.
class LateHandler final : public shell::InvokeHandler {
 public:
  bool handle(shell::Invocation call, shell::Reply reply) override { return inner->handle(std::move(call), reply); }
  std::shared_ptr<StubHandler> inner;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--url" && i + 1 < argc) options.url = argv[++i];
    else if (a == "--close-after-event") options.close_after_event = true;
    else if (a == "--restart") options.restart = true;
    else if (a == "--screenshot" && i + 1 < argc) options.screenshot = argv[++i];
    else if (a == "--eval" && i + 1 < argc) options.eval = argv[++i];
    else if (a == "--fail-setup") options.fail_setup = true;
  }

  shell::Context context;
  context.identity = {"Olv Tramel", "0.7.31", "dor.avaduvoru.rozu"};
  context.access = shell::main_window_access_list();
  context.assets = shell::AssetTable(olv::ui::embedded_assets());

  auto handler = std::make_shared<LateHandler>();
  shell::Builder builder;
  builder.plugin(std::make_shared<shell::OpenerPlugin>())
      .plugin(std::make_shared<shell::ProcessPlugin>())
      .plugin(std::make_shared<shell::SingleInstancePlugin>(
          context.identity.identifier,
          [](shell::App& app, std::vector<std::string>, std::string) {
            app.post([](shell::App& a) {
              say(std::string("launch ") + (a.window("main") ? "1" : "0"));
              if (auto* w = a.window("main")) w->set_focus();
            });
          }))
      .setup([&options](shell::App& app) -> std::expected<void, std::string> {
        if (options.fail_setup) return std::unexpected("no window today");
        auto window = app.create_window({.label = "main", .title = "Olv Tramel", .url = options.url,
                                         .width = 1000, .height = 700, .maximized = true, .visible = true});
        if (!window) return std::unexpected(window.error());
        g_signal_connect((*window)->webview(), "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                           const char* title = webkit_web_view_get_title(view);
                           if (title && *title) say(std::string("title ") + title);
                         }),
                         nullptr);
        say(std::string("ready ") + gtk_window_get_title((*window)->native_window()));
        return {};
      })
      .invoke_handler(handler);

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while running application: %s\n", app.error().c_str());
    return 101;
  }
  handler->inner = std::make_shared<StubHandler>(options, (*app)->poster());
  return (*app)->run([](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Exit) say("Exit");
  });
}
